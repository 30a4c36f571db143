"""The first model request's delay: in a fresh interpreter (the HTTPS client
is process-wide), an LLMManager is built as an AgentService builds it, then
sends three requests to a local scripted provider. Each line gives the time
from the send call to the request reaching the server.

Usage: python3 bench/first_request.py [PYROOT] (default build/pyroot, as made
by scripts/test.sh)."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from provider_kit import ProviderServer, Reply, chat_answer  # noqa: E402

TARGET_MS = 50
ROUNDS = 3

SENDER = r"""
import json, sys, time
import Corvane.web.agent_native as an
m = an.LLMManager("groq", "qwen3.8-27b", api_key="sk-bench")
sent = []
for _ in range(int(sys.argv[1])):
    sent.append(time.time())
    m.send_request([{"role": "user", "content": "hi"}])
print(json.dumps(sent))
"""


def main():
    pyroot = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "pyroot")
    arrived = []

    def reply(seen):
        arrived.append(time.time())
        return Reply(status=200, body=chat_answer("ok"))

    with ProviderServer() as server:
        for _ in range(ROUNDS):
            server.push(reply)
        env = dict(os.environ, PYTHONPATH=os.path.abspath(pyroot), CORVANE_LLM_API_URL=server.url())
        out = subprocess.run([sys.executable, "-c", SENDER, str(ROUNDS)], env=env, capture_output=True, text=True,
                             check=True)
        sent = json.loads(out.stdout.strip().splitlines()[-1])
    delays = [(a - s) * 1000 for s, a in zip(sent, arrived)]
    later = ", ".join(f"{d:.1f}" for d in delays[1:])
    print(f"first request: {delays[0]:.1f} ms from the send call to the server (later: {later} ms)"
          f"   (target <= {TARGET_MS} ms)", flush=True)


if __name__ == "__main__":
    main()
