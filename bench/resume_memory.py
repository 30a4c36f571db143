"""Peak memory of resuming a long history: generates a history file of about
50 MB (some 105,000 steps of the shape the agent writes: a reasoning note
and an action per step, a tool result per action), runs the run command
on it against a headless Chromium and a local scripted provider that ends
the run at once, and reports the run's peak resident size (the kernel's
high-water mark) beside the file's size.

Usage: python3 bench/resume_memory.py [PYROOT] [MB] (default build/pyroot, as
made by scripts/test.sh, and 50)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import browser_kit  # noqa: E402
from provider_kit import ProviderServer, chat_answer, json_reply  # noqa: E402

TARGET_TIMES = 8  # peak resident size per byte of history file


def call(call_id, name, **args):
    return {"id": call_id, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}


def step(i):
    """One step's record and tool slot, as the agent stores them."""
    calls = [call(f"n{i}", "reasoning", thinking="", memory=f"Step {i}: results open.", next_goal="next one"),
             call(f"c{i}", "click", id=100 + i % 400, times=1)]
    record = json.dumps({"content": "", "tool_calls": calls}, separators=(",", ":"))
    result = json.dumps({"status": "success", "tool": "click", "message": f"Clicked element {100 + i % 400}"},
                        indent=2)
    slot = json.dumps([{"tool_call_id": f"n{i}", "content": "noted"}, {"tool_call_id": f"c{i}", "content": result}],
                      separators=(",", ":"))
    return record, slot


def write_history(path, megabytes):
    steps, slots, size, i = [], [], 0, 0
    while size < megabytes * 1_000_000:
        record, slot = step(i)
        steps.append(record)
        slots.append(slot)
        size += len(json.dumps(record)) + len(json.dumps(slot)) + 6  # as the file holds them
        i += 1
    with open(path, "w", encoding="ascii") as f:
        json.dump({"task": "read every result", "assistant_messages": steps, "tool_responses": slots}, f, indent=1)
    return i


def peak_of_run(pyroot, web, port, server, history, work):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pyroot), CORVANE_WEB_DIR=web, GROQ_API_KEY="k",
               CORVANE_LLM_API_URL=server.url(), HOME=os.path.join(work, "home"),
               CORVANE_KEY_FILE=os.path.join(work, "none"))
    args = [sys.executable, "-m", "Corvane.run_agent", "go on", "--port", str(port)]
    if history:
        args += ["--history", history]
    server.push(json_reply(chat_answer("", tool_calls=[call("d", "done", value="Done")])))
    with open(os.path.join(work, "out.txt"), "w") as out:
        proc = subprocess.Popen(args, env=env, cwd=work, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        with open(os.path.join(work, "out.txt")) as f:
            sys.exit(f"the run failed ({proc.returncode}):\n{f.read()[-2000:]}")
    return usage.ru_maxrss * 1024  # bytes; Linux reports kilobytes


def main():
    pyroot = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "pyroot")
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory(prefix="an-bench-") as work:
        # The package's assets in a folder of the benchmark's own: the run
        # makes its scratchpad there, not in the build.
        web = os.path.join(work, "assets", "Corvane", "web")
        shutil.copytree(os.path.join(pyroot, "Corvane"), os.path.join(work, "assets", "Corvane"),
                        ignore=shutil.ignore_patterns("*.so", "__pycache__"))
        history = os.path.join(work, "history.json")
        steps = write_history(history, megabytes)
        size = os.path.getsize(history)
        browser = browser_kit.start_chromium(profile=os.path.join(work, "profile"))
        try:
            with ProviderServer() as server:
                bare = peak_of_run(pyroot, web, browser.port, server, None, work)
                peak = peak_of_run(pyroot, web, browser.port, server, history, work)
        finally:
            browser.stop()
    mb = 1_000_000
    print(f"resume {size / mb:.1f} MB history ({steps} steps): peak RSS {peak / mb:.0f} MB = {peak / size:.1f} x the file"
          f" (a run without history: {bare / mb:.0f} MB)   (target < {TARGET_TIMES} x the file)", flush=True)


if __name__ == "__main__":
    main()
