"""What the host's other threads feel of the module's start: `FIRST_MANAGER`
is a script for a fresh interpreter that builds its first LLMManager while a
second thread ticks every millisecond, and prints `[longest gap between two
ticks, seconds the build took]` as JSON on its last line."""

FIRST_MANAGER = r"""
import json, threading, time
import Corvane.web.agent_native as an
longest, last, ticking = 0.0, time.perf_counter(), True
def tick():
    global longest, last
    while ticking:
        time.sleep(0.001)
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
t = threading.Thread(target=tick)
t.start()
time.sleep(0.05)
longest = 0.0
started = time.perf_counter()
an.LLMManager("groq", "qwen3.8-27b", api_key="k")
built = time.perf_counter() - started
ticking = False
t.join()
print(json.dumps([longest, built]))
"""
