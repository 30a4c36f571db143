"""The action controller through `_route_action_debug`. The package
directory is resolved once per process and the debug entry makes its
scratchpad there, so every call runs in a fresh interpreter whose
CORVANE_WEB_DIR is a temporary package copy."""
import json
import os
import time

import pytest

import browser_kit

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

PRELUDE = f"""
import json, sys, time
sys.path.insert(0, {TESTS_DIR!r})
import Corvane.web.agent_native as an
from page_driver import PageDriver, pages
def show(value):
    print(json.dumps(value))
"""


def routed(fresh, web_dir, body):
    """Runs the body after the prelude; every `show(...)` becomes one value."""
    out = fresh(PRELUDE + body, env={"CORVANE_WEB_DIR": web_dir})
    return [json.loads(line) for line in out.stdout.splitlines()]


def test_a_never_scanned_scanner_runs_the_memory_tools(web_dir, fresh):
    port = browser_kit.free_port()  # nobody listens: no browser is needed
    wait, todo, update, batch, done = routed(fresh, web_dir, f"""
s = an.BrowserScanner(port={port})
show(an._route_action_debug(s, {{"type": "wait", "value": " 3 "}}))
show(an._route_action_debug(s, [{{"type": "todo_list", "value": "- [ ] find the form\\nnotes\\n- [x] open"}}]))
show(an._route_action_debug(s, {{"type": "update_todo", "value": "task 1"}}, application_name="shop"))
show(an._route_action_debug(s, [{{"type": "scratchpad", "value": 42}}, {{"type": "wait", "value": 0.3}},
                                {{"type": "update_todo", "value": 9}}, {{"type": "done"}}]))
show(an._route_action_debug(s, {{"type": "done", "value": "all set "}}))
""")
    assert wait == {"status": "success", "tool": "wait", "duration": 3.0, "message": "waiting 3.0s"}
    assert todo == {"status": "success", "action": "todo_created", "tool": "todo_list", "message": "todo list saved"}
    assert update == {"status": "success", "action": "todo_updated", "tool": "update_todo",
                      "message": "task #1 marked complete"}
    assert batch["status"] == "error" and batch["action"] == "multiple"
    assert [r["status"] for r in batch["results"]] == ["success", "success", "error", "not_run"]
    assert batch["results"][3]["message"].startswith("not run - stopped by the failure of action 3 (update_todo).")
    assert done == {"status": "success", "action": "done", "tool": "done", "summary": "all set"}

    scratchpad = web_dir / "scratchpad"
    assert (scratchpad / "todo" / "todo.md").read_text() == "#1. - [x] find the form\nnotes\n#2. - [x] open"
    assert (scratchpad / "milestone" / "milestone.md").read_text() == "1. 42\n"


def test_argument_errors_and_a_poisoned_scanner(web_dir, fresh):
    port = browser_kit.free_port()
    out = routed(fresh, web_dir, f"""
import os
def poison(scanner):
    # A fault inside the scanner lock leaves the state unusable for good.
    os.environ["AN_TEST_SCANNER_FAULT"] = "1"
    try:
        scanner.start()
    except Exception:
        pass
    del os.environ["AN_TEST_SCANNER_FAULT"]
s = an.BrowserScanner(port={port})
calls = (lambda: an._route_action_debug(3, []),
         lambda: an._route_action_debug(s, [], application_name=3),
         lambda: an._route_action_debug(s, [object()]),
         lambda: poison(s) or an._route_action_debug(s, {{"type": "wait"}}))
for call in calls:
    try:
        call()
        show(None)
    except Exception as e:
        show([type(e).__name__, str(e)])
show(issubclass(an.ScannerError, RuntimeError))
""")
    assert out[0] == ["TypeError", "argument 'scanner': expected 'BrowserScanner', got 'int'"]
    assert out[1] == ["TypeError", "argument 'application_name': expected str, got 'int'"]
    assert out[2][0] == "TypeError" and "object" in out[2][1]
    # The same failure as every other entry of a poisoned scanner: one kind
    # (a RuntimeError) and one text.
    assert out[3] == ["ScannerError", "scanner state poisoned by an earlier panic"]
    assert out[4] is True


def test_a_dialog_the_page_opened_is_noted_on_the_next_action(web_dir, fresh, chromium, page_server):
    url = page_server.add("/alert.html", "<!DOCTYPE html><html><body><p>alerting</p></body></html>")
    port = chromium.port
    wait, = routed(fresh, web_dir, f"""
s = an.BrowserScanner(port={port})
s.start()
with PageDriver({port}, pages({port})[0]["id"]) as page:
    page.navigate({url!r})
    s.scan_elements()
    page.eval("setTimeout(function () {{ alert('hi there'); document.title = 'after'; }}, 0)")
    # The scanner's connection answers the dialog once it reads the event.
    deadline = time.monotonic() + 10
    result = an._route_action_debug(s, {{"type": "wait", "value": 2}})
    while "Note:" not in result["message"] and time.monotonic() < deadline:
        time.sleep(0.05)
        result = an._route_action_debug(s, {{"type": "wait", "value": 2}})
    show(result)
s.stop()
""")
    assert wait == {"status": "success", "tool": "wait", "duration": 2.0,
                    "message": 'waiting 2.0s Note: the page opened a JavaScript alert saying "hi there" and it was accepted'}


def test_the_debug_router_waits_for_a_busy_scanner_without_stopping_python(web_dir, fresh):
    # One thread holds the scanner for seconds (a DevTools port that accepts
    # and never answers); a second thread routes an action meanwhile. Its
    # wait for the scanner must let the main thread's Python run on.
    out = routed(fresh, web_dir, """
import socket, threading
quiet = socket.socket()
quiet.bind(("127.0.0.1", 0))
quiet.listen(8)
s = an.BrowserScanner(port=quiet.getsockname()[1])
def hold():
    try:
        s.start()
    except Exception:
        pass
routed_result = []
holder = threading.Thread(target=hold)
holder.start()
time.sleep(0.5)
router = threading.Thread(target=lambda: routed_result.append(an._route_action_debug(s, {"type": "wait", "value": 1})))
router.start()
ticks = [time.monotonic()]
while router.is_alive() and time.monotonic() - ticks[0] < 20:
    time.sleep(0.02)
    ticks.append(time.monotonic())
router.join()
holder.join()
show(max(b - a for a, b in zip(ticks, ticks[1:])))
show(ticks[-1] - ticks[0])
show(routed_result[0]["status"])
""")
    longest_gap, waited, status = out
    assert waited > 2, "the router did not wait for the scanner"
    assert longest_gap < 1.0
    assert status == "success"
