"""Test kit for the agent service end to end.

A run happens in a fresh interpreter (process-wide state: the package
directory, the .env load, the trust store) with its own working directory,
against a headless chromium the test started and the scripted provider of
`provider_kit` reached through CORVANE_LLM_API_URL.

- `tool_call(call_id, name, **args)`: one chat-completions tool call.
- `note(id, goal)`: the quality note call (`reasoning`).
- `answer(*calls, text="")`: a provider reply carrying those calls.
- `run_agent(tmp_path, web_dir, port, server, tasks=[...], **options)`: builds
  an AgentService in a fresh interpreter and runs the tasks; returns a
  `Report` with `results`, `trace` (tool events, callbacks and compression
  controller calls in the order they happened, as lists), the history lists,
  `last_messages`, `stdout`, `stderr`, `returncode` and `cwd`.

Options of `run_agent`: `kwargs` (AgentService arguments beside the
defaults), `prior` (prior history), `host_code` (Python run in the driver
before the service is built: it may define `prior`, a prior history of any
objects, and `hooks["apply_pending"](assistant, tools)`; `lists` holds the
run's two lists as the compression controller last got them, `service` the
service once built), `raise_in` ({callback name: exception
class name}), `stop_on` (set the stop event when this event arrives, or
"received+0.6" to set it 0.6 s later from a timer), `stop_after` (seconds
after the run starts, from a thread; `Report.timing` then holds when the
stop was set and when the last task returned), `kill_on` and `kill_pid` (kill that
process when the event arrives), `env`, `check`.
"""
from __future__ import annotations

import json
import os
import pathlib
import textwrap

from conftest import run_fresh

DRIVER = textwrap.dedent(
    r'''
    import json, os, sys, threading, time
    case = json.loads(os.environ["AN_AGENT_CASE"])
    trace = []

    import Corvane.memory_compression.controller as cc

    class Recorder(cc.CompressionController):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            trace.append(["compression.__init__", type(a[0]).__name__, a[1].__name__,
                          sorted(kw), a[2] is not None, a[3] is not None])
        def reset(self):
            trace.append(["reset"])
        def apply_pending(self, am, tr, x):
            trace.append(["apply_pending", len(am), len(tr), x])
            lists["assistant"], lists["tools"] = am, tr
            hooks.get("apply_pending", lambda am, tr: None)(am, tr)
        def maybe_trigger(self, am, tr, task):
            trace.append(["maybe_trigger", len(am), len(tr), task])
        def finish_run(self):
            trace.append(["finish_run"])

    cc.CompressionController = Recorder
    import Corvane.web.agent_native as an

    stop = threading.Event()
    raise_in = case.get("raise_in", {})
    lists = {}  # the run's lists, as the compression controller last got them
    hooks = {}  # host_code may add "apply_pending": f(assistant, tools)

    def maybe_raise(name):
        kind = raise_in.get(name)
        if kind:
            raise {"ValueError": ValueError, "KeyboardInterrupt": KeyboardInterrupt}[kind](f"{name} failed on purpose")

    def tool_callback(event, payload):
        trace.append(["event", event, payload])
        if case.get("kill_on") == event:  # the browser dies under the run
            import signal
            os.kill(case["kill_pid"], signal.SIGKILL)
        stop_on = case.get("stop_on")
        if stop_on == event:
            stop.set()
        elif stop_on and stop_on.startswith(event + "+"):
            threading.Timer(float(stop_on.split("+")[1]), stop.set).start()
        maybe_raise("tool_callback")

    def text_callback(text):
        trace.append(["text", text])
        maybe_raise("text_callback")

    def token_callback(usage):
        trace.append(["tokens", usage])
        maybe_raise("token_callback")

    def frontend_callback(image):
        trace.append(["frame", len(image) > 100])
        maybe_raise("frontend_callback")

    kwargs = dict(provider="groq", model="qwen3.8-27b", api_key="sk-test", headless=True,
                  tool_callback=tool_callback, text_callback=text_callback,
                  token_callback=token_callback, frontend_callback=frontend_callback, stop_event=stop)
    kwargs.update(case.get("kwargs", {}))
    if "prior" in case:
        kwargs["prior_history"] = case["prior"]
    if "host_code" in case:
        exec(case["host_code"], globals())
        if "prior" in globals():
            kwargs["prior_history"] = prior
    service = an.AgentService(**kwargs)
    timing = {}

    def stop_now():
        timing["stop_set"] = time.monotonic()
        stop.set()

    if case.get("stop_after") is not None:
        threading.Timer(case["stop_after"], stop_now).start()
    results = []
    for task in case["tasks"]:
        try:
            results.append(service.process_request(task))
        except BaseException as e:
            results.append({"raised": type(e).__name__, "text": str(e)})
            break
        finally:
            timing["returned"] = time.monotonic()
    def devtools_sockets(port):
        # Our own established TCP connections to the browser's port.
        mine = set()
        for fd in os.listdir("/proc/self/fd"):
            try:
                link = os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                mine.add(link[8:-1])
        count = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                lines = open(table).read().splitlines()[1:]
            except OSError:
                continue
            for line in lines:
                f = line.split()
                if int(f[2].rsplit(":", 1)[1], 16) == port and f[3] == "01" and f[9] in mine:
                    count += 1
        return count

    last = service.last_messages
    same = service.assistant_messages is service.assistant_messages and service.last_messages is last
    report = dict(results=results, trace=trace, same_objects=same,
                  devtools_sockets=devtools_sockets(kwargs["browser_port"]),
                  assistant_messages=list(service.assistant_messages),
                  tool_responses=list(service.tool_responses),
                  last_messages=last, speed=service.speed, system_prompt=service.system_prompt,
                  timing=timing)
    sys.stdout.flush()
    # Host objects left in the lists are reported by their type name.
    print("\n@@REPORT@@" + json.dumps(report, default=lambda o: f"<{type(o).__name__}>"))
    '''
)


def tool_call(call_id, name, **args):
    return {"id": call_id, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}


def note(id="n1", goal="look at the page", memory="Task start.", thinking=""):
    return tool_call(id, "reasoning", thinking=thinking, memory=memory, next_goal=goal)


def answer(*calls, text=""):
    from provider_kit import chat_answer, json_reply

    body = chat_answer(text, tool_calls=list(calls) if calls else None,
                       usage={"prompt_tokens": 100, "completion_tokens": 20})
    return json_reply(body)


class Report:
    def __init__(self, proc, cwd):
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.returncode = proc.returncode
        self.cwd = pathlib.Path(cwd)
        head, sep, tail = proc.stdout.rpartition("@@REPORT@@")
        data = json.loads(tail) if sep else {}
        self.console = head if sep else proc.stdout
        self.results = data.get("results")
        self.trace = data.get("trace", [])
        self.assistant_messages = data.get("assistant_messages")
        self.tool_responses = data.get("tool_responses")
        self.last_messages = data.get("last_messages")
        self.speed = data.get("speed")
        self.system_prompt = data.get("system_prompt")
        self.same_objects = data.get("same_objects")
        self.devtools_sockets = data.get("devtools_sockets")
        self.timing = data.get("timing", {})  # monotonic stop_set / returned of a stop_after run

    def events(self):
        return [t[1] for t in self.trace if t[0] == "event"]

    def kinds(self):
        return [t[0] if t[0] != "event" else t[1] for t in self.trace]


def run_agent(tmp_path, web_dir, port, server, tasks=("find the answer",), kwargs=None, env=None, check=True,
              timeout=180, **case):
    cwd = tmp_path / "work"
    cwd.mkdir(exist_ok=True)
    case = dict(case, tasks=list(tasks), kwargs=dict(kwargs or {}, browser_port=port))
    full_env = {"AN_AGENT_CASE": json.dumps(case), "CORVANE_WEB_DIR": str(web_dir),
                "CORVANE_LLM_API_URL": server.url(), "HOME": str(tmp_path / "home"),
                "CORVANE_KEY_FILE": str(tmp_path / "no-keys.env")}
    full_env.update(env or {})
    proc = run_fresh(DRIVER, env=full_env, cwd=cwd, timeout=timeout, check=False)
    report = Report(proc, cwd)
    if check and (proc.returncode != 0 or report.results is None):
        raise AssertionError(f"agent run failed ({proc.returncode}):\n--- stdout\n{proc.stdout}\n--- stderr\n{proc.stderr}")
    return report
