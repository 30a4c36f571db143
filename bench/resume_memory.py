"""Peak memory of resuming a long history: generates a history file of about
50 MB (some 80,000 steps of the shape the agent writes: a reasoning note
and an action per step, a tool result per action), resumes a run from it
as the run command does, against a headless Chromium and a local scripted
provider that ends the run at once, and reports the run's peak resident
size (the kernel's high-water mark) beside the file's size, and what the
process still holds after the run.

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


# The host's side of a resumed run, in a fresh interpreter: the history
# file read as the run command reads it, one task, then the kernel's figures.
RUNNER = r"""
import json, os, sys
import Corvane.web.agent_native as an
from Corvane.run_agent import read_history
path, port = sys.argv[1], int(sys.argv[2])
prior = read_history(path) if path else None
service = an.AgentService("groq", "qwen3.8-27b", api_key="k", headless=True, browser_port=port, prior_history=prior)
result = service.process_request("go on")
status = dict(line.split(":", 1) for line in open("/proc/self/status") if line.startswith("Vm"))
kb = lambda key: int(status[key].split()[0]) * 1024
print(json.dumps({"result": result, "peak": kb("VmHWM"), "after": kb("VmRSS")}))
"""


def measure(pyroot, web, port, server, history, work):
    """Peak and after-the-run resident sizes, in bytes, of a run resuming `history` (none: a fresh run)."""
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pyroot), CORVANE_WEB_DIR=web,
               CORVANE_LLM_API_URL=server.url(), HOME=os.path.join(work, "home"),
               CORVANE_KEY_FILE=os.path.join(work, "none"))
    server.push(json_reply(chat_answer("", tool_calls=[call("d", "done", value="Done")])))
    out = subprocess.run([sys.executable, "-c", RUNNER, history or "", str(port)], env=env, cwd=work,
                         capture_output=True, text=True)
    lines = out.stdout.strip().splitlines()
    report = json.loads(lines[-1]) if out.returncode == 0 and lines else None
    if not report or report["result"] != {"status": "success", "message": "Done"}:
        sys.exit(f"the run failed ({out.returncode}):\n{out.stdout[-2000:]}\n{out.stderr[-2000:]}")
    return report["peak"], report["after"]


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
                bare, _ = measure(pyroot, web, browser.port, server, None, work)
                peak, after = measure(pyroot, web, browser.port, server, history, work)
        finally:
            browser.stop()
    mb = 1_000_000
    print(f"resume {size / mb:.1f} MB history ({steps} steps): peak RSS {peak / mb:.0f} MB = {peak / size:.1f} x the file,"
          f" {after / mb:.0f} MB after the run (a run without history: {bare / mb:.0f} MB)"
          f"   (target < {TARGET_TIMES} x the file)", flush=True)


if __name__ == "__main__":
    main()
