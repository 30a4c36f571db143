"""AgentService end to end: a real headless chromium, a local page server
and the scripted chat-completions provider. Every run is a fresh interpreter
with its own working directory (see agent_kit)."""
import json
import os
import pathlib
import re
import stat
import time

import pytest

import browser_kit
from agent_kit import answer, note, run_agent, tool_call
from page_driver import PageDriver, pages
from provider_kit import ProviderServer, Reply, chat_answer, json_reply

FORM = """<!doctype html><html><head><title>Shop</title></head><body>
<h1>Milk shop</h1><p>Whole milk costs 1.29 today.</p>
<form action="/thanks"><input name="q" aria-label="Search"><button>Go</button></form>
</body></html>"""


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    b = browser_kit.start_chromium(profile=tmp_path_factory.mktemp("agent-profile"))
    yield b
    b.stop()


@pytest.fixture
def page(browser):
    """The browser's one tab, blank: the agent adopts it and paints its logo."""
    target = pages(browser.port)[0]["id"]
    with PageDriver(browser.port, target) as d:
        d.navigate("about:blank")
    return target


@pytest.fixture
def server():
    with ProviderServer() as s:
        yield s


def run(tmp_path, web_dir, browser, server, **kw):
    return run_agent(tmp_path, web_dir, browser.port, server, **kw)


def bodies(server):
    return [json.loads(r.body) for r in server.requests]


def test_a_task_runs_to_done(tmp_path, web_dir, browser, page, server):
    server.push(
        answer(note("n1", "write the plan"), tool_call("t1", "todo_list", value="Objective: price\n- [ ] read it")),
        answer(tool_call("d1", "done", value="Milk costs 1.29")),
    )
    r = run(tmp_path, web_dir, browser, server, tasks=["what does milk cost?"])
    assert r.results == [{"status": "success", "message": "Milk costs 1.29"}]

    first, second = bodies(server)
    assert [m["role"] for m in first["messages"]] == ["system", "user"]
    assert first["messages"][0]["content"] == r.system_prompt
    user = first["messages"][1]["content"]
    text = user[0]["text"] if isinstance(user, list) else user
    assert text.startswith("<user_request>\nwhat does milk cost?\n</user_request>\n\n<browser_mode>\nheadless\n</browser_mode>\n\n"
                           "<persistent_memory>\n<todo_list>\nnone\n</todo_list>\n\n<scratchpad>\nnone\n</scratchpad>\n</persistent_memory>\n\n<all_tabs>\n")
    assert "Ready when you are." in text and text.endswith("\n</element_tree>")
    assert isinstance(user, list) and user[1]["type"] == "image_url"  # the screenshot rides along

    roles = [m["role"] for m in second["messages"]]
    assert roles == ["system", "user", "assistant", "tool", "tool", "user"]
    header = second["messages"][1]["content"]
    assert header == ('<updated_user_request no="1">\nwhat does milk cost?\n</updated_user_request no="1">')
    assistant = second["messages"][2]
    assert [c["function"]["name"] for c in assistant["tool_calls"]] == ["reasoning", "todo_list"]
    assert second["messages"][3] == {"role": "tool", "tool_call_id": "n1", "content": "ok"}
    assert second["messages"][4]["tool_call_id"] == "t1"
    assert json.loads(second["messages"][4]["content"])["status"] == "success"
    later = second["messages"][5]["content"]
    later = later[0]["text"] if isinstance(later, list) else later
    assert later.startswith("<user_request>\nwhat does milk cost?\n</user_request>\n\n<persistent_memory>\n<todo_list>\nObjective: price\n")
    assert "read it" in later.split("</todo_list>")[0]
    assert later.endswith("<critical>Pure vision first: decide which element to interact with from the screenshot alone, then refer to <element_tree> for its [id].</critical>")

    assert r.kinds() == [
        "compression.__init__", "reset", "run_start",
        "apply_pending", "turn", "frame", "tokens", "maybe_trigger", "text", "received",
        "apply_pending", "turn", "frame", "tokens", "maybe_trigger", "text", "received",
        "run_end", "finish_run",
    ]
    assert [t for t in r.trace if t[0] == "frame"] == [["frame", True]] * 2
    assert r.same_objects  # the getters hand out the lists themselves
    assert r.trace[0] == ["compression.__init__", "LLMManager", "LLMManager", ["dump_builder", "synthetic_entry"], True, True]
    received = [t[2] for t in r.trace if t[:2] == ["event", "received"]]
    assert received == [{"tools": [{"name": "todo_list"}]}, {"tools": [{"name": "done"}]}]
    assert [t[2] for t in r.trace if t[:2] == ["event", "turn"]] == [{"hasImage": True}] * 2
    tokens = [t[1] for t in r.trace if t[0] == "tokens"][0]
    assert tokens == {"input_tokens": 100, "output_tokens": 20, "total_tokens": 120, "context_tokens": 100}
    texts = [t[1] for t in r.trace if t[0] == "text"]
    assert texts[0].startswith("- \U0001f9e0 Thinking: skipped\n- \U0001f3af Next Goal: write the plan\n- \U0001f4be Memory: Task start.")

    assert len(r.assistant_messages) == 2 and len(r.tool_responses) == 2
    assert json.loads(r.assistant_messages[1])["tool_calls"][0]["function"]["name"] == "done"
    assert r.last_messages[-1]["role"] == "user"
    assert "Processing with qwen3.8-27b" in r.console and "Task Complete: Milk costs 1.29" in r.console


# Puts a link or a FIFO in a memory file's place once the first step's
# answer is in, as any other program may between two steps.
SWAP_MEMORY_FILE = """
shown = kwargs["tool_callback"]
def swapping(event, payload):
    if event == "received" and not os.path.lexists(PLACE):
        os.symlink(OUTSIDE, PLACE) if PUT == "link" else os.mkfifo(PLACE)
    shown(event, payload)
kwargs["tool_callback"] = swapping
"""


@pytest.mark.parametrize("name, put", [("todo", "link"), ("todo", "fifo"), ("milestone", "link"), ("milestone", "fifo")])
def test_a_memory_file_that_is_not_the_runs_own_reads_as_none(tmp_path, web_dir, browser, page, server, name, put):
    outside = tmp_path / "outside.md"
    outside.write_text("#1. - [ ] the outside text\n")
    place = web_dir / "scratchpad" / name / f"{name}.md"
    code = f"PLACE, OUTSIDE, PUT = {str(place)!r}, {str(outside)!r}, {put!r}\n" + SWAP_MEMORY_FILE
    server.push(answer(note(), tool_call("w", "wait", value="1")), answer(tool_call("d", "done", value="ok")))
    # A read that waits on the FIFO would hold the run past this cap.
    r = run(tmp_path, web_dir, browser, server, host_code=code, timeout=90)
    assert r.results == [{"status": "success", "message": "ok"}]
    assert len(server.requests) == 2
    assert "the outside text" not in server.requests[1].body.decode()
    later = r.last_messages[-1]["content"]
    assert "<todo_list>\nnone\n</todo_list>\n\n<scratchpad>\nnone\n</scratchpad>" in later
    assert "Error reading" not in r.console
    assert os.path.lexists(place) and (place.is_symlink() if put == "link" else stat.S_ISFIFO(place.lstat().st_mode))


def test_last_messages_show_each_step_as_sent_during_the_step_and_after_the_run(tmp_path, web_dir, browser, page,
                                                                                 server):
    # Read while the step runs (from the "received" event) and once the run
    # is over: the same list each time it is read, the messages the model got.
    code = """
seen = []
shown = kwargs["tool_callback"]
def reading(event, payload):
    if event == "received":
        last = service.last_messages
        seen.append([last is service.last_messages, json.loads(json.dumps(last))])
    shown(event, payload)
kwargs["tool_callback"] = reading
hooks["apply_pending"] = lambda am, tr: trace.append(["seen", seen[:]]) if seen else None
"""
    server.push(answer(note(), tool_call("s", "scratchpad", value="noted")), answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, host_code=code)
    assert r.results == [{"status": "success", "message": "ok"}]
    during = [t[1] for t in r.trace if t[0] == "seen"][-1]
    assert [same for same, _ in during] == [True]
    sent = bodies(server)
    for messages, body in ((during[0][1], sent[0]), (r.last_messages, sent[1])):
        *earlier, current = body["messages"]
        assert messages[:-1] == earlier
        assert [{"type": "text", "text": messages[-1]["content"]}] == current["content"][:1]  # the screenshot beside it


def slot_messages(slot):
    return json.loads(slot) if slot else slot


@pytest.mark.parametrize(
    "case, replies, options, message, console",
    [
        ("stop seen before acting", [answer(note(), tool_call("w", "wait", value="1"))], dict(stop_on="received"),
         "Stopped by user", "Agent stopped by user (step discarded - no action ran)."),
        ("stop during a delayed reply", [Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=2.0)],
         dict(stop_after=0.8), "Stopped by user", "Agent stopped by user (response discarded)."),
        ("stop during a wait", [answer(note(), tool_call("w", "wait", value="8"))], dict(stop_on="received+0.8"),
         "Stopped by user", "Waiting 8.0s (requested) before next scan..."),
    ],
)
def test_stops(tmp_path, web_dir, browser, page, server, case, replies, options, message, console):
    server.push(*replies)
    started = time.monotonic()
    r = run(tmp_path, web_dir, browser, server, **options)
    assert time.monotonic() - started < 20
    assert r.results == [{"status": "incomplete", "message": message}]
    assert console in r.console
    assert r.events()[-2:] == ["error", "run_end"]
    assert [t for t in r.trace if t[:2] == ["event", "error"]] == [["event", "error", {"text": "agent interrupted"}]]
    assert r.kinds()[-1] == "finish_run"
    if case == "stop during a wait":
        assert "Action executed successfully" in r.console  # the phase finishes its report
        assert "\nAgent stopped by user.\n" in r.console  # and the next step sees the stop
        assert len(r.assistant_messages) == 1
    else:
        assert r.assistant_messages == [] and r.tool_responses == []


def start_run_command(tmp_path, web_dir, browser, server):
    """The run command on "wait for me", once its first model request has
    reached `server`."""
    import subprocess
    import sys

    work = tmp_path / "work"
    work.mkdir()
    env = dict(os.environ, CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"), GROQ_API_KEY="k",
               CORVANE_LLM_API_URL=server.url(), CORVANE_KEY_FILE=str(tmp_path / "none"))
    proc = subprocess.Popen([sys.executable, "-m", "Corvane.run_agent", "wait for me", "--port", str(browser.port)],
                            env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not server.requests and time.monotonic() < deadline:
        time.sleep(0.05)
    return proc


def test_the_run_command_stops_a_stalled_request_on_ctrl_c(tmp_path, web_dir, browser, page, server):
    import signal

    server.push(Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=120.0))
    proc = start_run_command(tmp_path, web_dir, browser, server)
    time.sleep(0.5)
    pressed = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert time.monotonic() - pressed < 3.0  # the process, its browser detach and exit included
    assert proc.returncode == 3, err
    assert json.loads(out.strip().splitlines()[-1]) == {"status": "incomplete", "message": "Stopped by user"}
    assert "request failed" not in out
    assert len(server.requests) == 1


@pytest.mark.parametrize("reply", [Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=120.0),
                                   Reply(raw=b"", delay=120.0, close=True)],
                         ids=["provider stalls", "provider closes late"])
def test_a_stop_ends_a_request_in_flight(tmp_path, web_dir, browser, page, server, reply):
    server.push(reply, answer(tool_call("d", "done", value="never")))
    r = run(tmp_path, web_dir, browser, server, stop_after=2.5)
    assert r.results == [{"status": "incomplete", "message": "Stopped by user"}]
    assert "Agent stopped by user (response discarded)." in r.console
    assert "request failed" not in r.console  # no retry, no fallback
    assert len(server.requests) == 1
    assert r.timing["returned"] - r.timing["stop_set"] < 1.0
    assert [t for t in r.trace if t[:2] == ["event", "error"]] == [["event", "error", {"text": "agent interrupted"}]]


@pytest.mark.parametrize(
    "case, replies, message, recorded, steps",
    [
        ("text only", [answer(text="I think so")] * 3, "Model kept responding without calling any tool (3 consecutive turns)", 2, 3),
        ("empty", [answer()] * 3, "Could not get a valid model response (3 consecutive failures)", 0, 1),
        ("invalid", [answer(tool_call("x", "fly"))] * 3, "Model kept sending invalid tool calls (3 consecutive turns)", 3, 3),
    ],
)
def test_strikes(tmp_path, web_dir, browser, page, server, case, replies, message, recorded, steps):
    server.push(*replies)
    r = run(tmp_path, web_dir, browser, server)
    assert r.results == [{"status": "incomplete", "message": message}]
    assert len(r.assistant_messages) == recorded
    assert max(int(n) for n in re.findall(r"Step (\d+): Scanning", r.console)) == steps
    if case == "invalid":
        assert "invalid tool call 'fly' - error returned to the model" in r.console
        assert "no valid tool call this turn (3/3)" in r.console
        assert slot_messages(r.tool_responses[0])[0]["content"].startswith("error: No tool named 'fly' exists.")
    if case == "text only":
        assert r.tool_responses[0] == '<tool_response>\n{\n  "message": "no tool called"\n}\n</tool_response>'
    if case == "empty":
        assert r.console.count("Step 1: Scanning snapshot.") == 3


def test_note_only_turns_get_nudged(tmp_path, web_dir, browser, page, server):
    server.push(*[answer(note("n%d" % i)) for i in range(3)], answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server)
    assert r.results == [{"status": "success", "message": "ok"}]
    slots = [slot_messages(s) for s in r.tool_responses]
    assert slots[0] == [{"tool_call_id": "n0", "content": "ok"}]
    assert json.loads(slots[2][0]["content"])["message"].startswith("3 steps in a row without an action")
    assert [t[2] for t in r.trace if t[:2] == ["event", "received"]][:3] == [{"tools": []}] * 3


def test_provider_failure_ends_the_run_with_an_error(tmp_path, web_dir, browser, page, server):
    server.push(Reply(status=500, body="down"), Reply(status=500, body="down"), Reply(status=500, body="down"))
    r = run(tmp_path, web_dir, browser, server)
    (result,) = r.results
    assert result["status"] == "error"
    assert "500" in result["message"] and "down" in result["message"]
    assert len(server.requests) == 3
    assert [t for t in r.trace if t[:2] == ["event", "error"]] == [["event", "error", {"text": "llm service not responding"}]]
    assert r.assistant_messages == []
    assert f"Error processing request: {result['message']}" in r.console


CLOSED = '<Step_no=2 />\n{\n  "memory": "done",\n  "next_goal": "Previous run concluded. Waiting.",\n  "action": [{"type": "done"}]\n}'
OLD = '{"content":"","tool_calls":[{"id":"a","type":"function","function":{"name":"wait","arguments":"{\\"value\\":\\"1\\"}"}}]}'


@pytest.mark.parametrize(
    "prior, want_slots",
    [
        ({"assistant_messages": [OLD, CLOSED], "tool_responses": ['[{"tool_call_id":"a","content":"waited"}]', None, "dropped"],
          "task": "the first task"},
         ['[{"tool_call_id":"a","content":"waited"}]', '<updated_user_request no="2">\nand now this\n</updated_user_request no="2">']),
        ({"assistant_messages": [OLD, CLOSED]},
         [None, '<updated_user_request no="2">\nand now this\n</updated_user_request no="2">']),
    ],
    ids=["cut", "padded"],
)
def test_resume_from_prior_history(tmp_path, web_dir, browser, page, server, prior, want_slots):
    server.push(answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, tasks=["and now this"], prior=prior)
    assert r.results == [{"status": "success", "message": "ok"}]
    assert "Resumed memory: 2 prior step(s) loaded" in r.console
    assert r.tool_responses[:2] == want_slots
    (body,) = bodies(server)
    msgs = body["messages"]
    task = prior.get("task", "and now this")
    assert msgs[1] == {"role": "user", "content": f'<updated_user_request no="1">\n{task}\n</updated_user_request no="1">'}
    assert msgs[2]["role"] == "assistant" and msgs[2]["tool_calls"][0]["function"]["name"] == "wait"
    # The legacy entry that closed the run is the last: replayed unchanged.
    legacy = [m for m in msgs if m["role"] == "assistant"][-1]
    assert legacy["content"] == CLOSED
    assert msgs[-2] == {"role": "user", "content": want_slots[1]}
    last = msgs[-1]["content"]
    last = last[0]["text"] if isinstance(last, list) else last
    assert last.startswith("<updated_user_request>\nand now this\n</updated_user_request>\n\n<persistent_memory>")
    assert "<browser_mode>" not in last


def test_the_step_limit(tmp_path, web_dir, browser, page, server):
    server.push(*[answer(note("n%d" % i)) for i in range(100)])
    r = run(tmp_path, web_dir, browser, server, timeout=600)
    assert r.results == [{"status": "incomplete", "message": "Reached the 100-step limit without finishing"}]
    assert len(r.assistant_messages) == 100
    assert r.events().count("turn") == 100
    assert "Max step limit reached (100). Exiting agent loop." in r.console


@pytest.mark.parametrize(
    "raise_in, result",
    [
        ({"tool_callback": "ValueError", "token_callback": "ValueError"}, {"status": "success", "message": "ok"}),
        ({"text_callback": "ValueError"}, {"status": "error", "message": "text_callback failed on purpose"}),
        ({"token_callback": "KeyboardInterrupt"}, {"raised": "KeyboardInterrupt", "text": "token_callback failed on purpose"}),
        ({"tool_callback": "KeyboardInterrupt"}, {"raised": "KeyboardInterrupt", "text": "tool_callback failed on purpose"}),
        ({"frontend_callback": "ValueError"}, {"status": "success", "message": "ok"}),
        ({"frontend_callback": "KeyboardInterrupt"}, {"raised": "KeyboardInterrupt", "text": "frontend_callback failed on purpose"}),
    ],
    ids=["ignored", "text callback fails the step", "ctrl-c in the token callback", "ctrl-c in the tool callback",
         "frontend callback failure ignored", "ctrl-c in the frontend callback"],
)
def test_callbacks_that_raise(tmp_path, web_dir, browser, page, server, raise_in, result):
    server.push(answer(note(), tool_call("s", "scratchpad", value="milestone")), answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, raise_in=raise_in)
    assert r.results == [result]
    if result.get("status") == "error":
        slot = slot_messages(r.tool_responses[0])
        assert slot == [{"tool_call_id": "n1", "content": "ok"},
                        {"tool_call_id": "s", "content": "error: text_callback failed on purpose"}]
    if "raised" in result:
        assert "finish_run" not in r.kinds() and "run_end" not in r.events()
    assert r.devtools_sockets == 0  # the page connection is closed on every way out


@pytest.mark.parametrize("save", [True, False])
def test_conversation_log(tmp_path, web_dir, browser, page, server, save):
    work = tmp_path / "work"
    (work / "debug" / "scans").mkdir(parents=True)
    (work / "debug" / "scans" / "keep.jpg").write_text("x")
    (work / "conversation").mkdir()
    (work / "conversation" / "conversation_7.txt").write_text("an earlier session")
    (work / "conversation" / "notes.txt").write_text("the user's own")
    server.push(answer(note("n1", "plan"), tool_call("t", "todo_list", value="Objective: x\n- [ ] y")),
                answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, kwargs={"save_conversation": save}, env={"TZ": "UTC0"})
    assert r.results == [{"status": "success", "message": "ok"}]
    assert (work / "debug" / "scans" / "keep.jpg").exists()
    assert (work / "conversation" / "notes.txt").read_text() == "the user's own"
    if not save:
        assert (work / "conversation" / "conversation_7.txt").exists()
        assert not (work / "raw_reasoning").exists()
        assert "Memory snapshot saved" not in r.console
        return
    assert not (work / "conversation" / "conversation_7.txt").exists()
    header = (work / "conversation" / "conversation.txt").read_text()
    assert re.match(r"=== CONVERSATION LOG ===\nSession Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nProvider: groq\n"
                    r"Model: qwen3.8-27b\n={60}\n\n=== SYSTEM PROMPT ===\n", header)
    stamp = re.search(r"Session Started: (.*)\n", header).group(1)
    assert abs(time.mktime(time.strptime(stamp + " UTC", "%Y-%m-%d %H:%M:%S %Z")) - time.time()) < 3600 * 24
    snap = (work / "conversation" / "conversation_1.txt").read_text()
    assert "Current Interaction: #1\n" in snap and "--- USER ---\n<user_request>" in snap
    assert "[Screenshot sent with the latest user message]\n\n--- ASSISTANT (response - step 1) ---\n{\n  \"thinking\": \"skipped\"" in snap
    second = (work / "conversation" / "conversation_2.txt").read_text()
    assert '--- ASSISTANT ---\n{\n  "thinking": ""' in second or "--- ASSISTANT ---\n{" in second
    raw = json.loads((work / "raw_reasoning" / "raw_response_1.txt").read_text())
    assert raw["tool_calls"][0]["name"] == "reasoning"
    assert "Memory snapshot saved: conversation_1.txt" in r.console
    for f in [work / "conversation" / "conversation.txt", work / "raw_reasoning" / "raw_response_2.txt"]:
        assert stat.S_IMODE(f.stat().st_mode) == 0o600
    assert stat.S_IMODE((work / "raw_reasoning").stat().st_mode) == 0o700


CONSTRUCT = r'''
import json, os, sys
import Corvane.web.agent_native as an
out = []
for kw in json.loads(os.environ["AN_CASES"]):
    kw = dict(kw)
    if kw.get("browser_port") == "PORT":
        kw["browser_port"] = int(os.environ["AN_PORT"])
    try:
        provider, model = kw.pop("provider", "groq"), kw.pop("model", "qwen3.8-27b")
        s = an.AgentService(provider, model, **kw)
        out.append(["ok", s.speed, s.browser_port, "linux" if "current_os: linux" in s.system_prompt else "?",
                    "<async_tools>" in s.system_prompt])
    except BaseException as e:
        out.append([type(e).__name__, str(e)])
print(json.dumps(out))
'''


def construct(tmp_path, web_dir, browser, cases, env=None, drop_env=()):
    from conftest import run_fresh

    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    full = {"AN_CASES": json.dumps(cases), "AN_PORT": str(browser.port), "CORVANE_WEB_DIR": str(web_dir),
            "HOME": str(tmp_path / "home"), "CORVANE_KEY_FILE": str(tmp_path / "none")}
    full.update(env or {})
    proc = run_fresh(CONSTRUCT, env=full, cwd=work, drop_env=drop_env)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def test_construction(tmp_path, web_dir, browser):
    pad = web_dir / "scratchpad"
    (pad / "old.txt").parent.mkdir(parents=True, exist_ok=True)
    (pad / "old.txt").write_text("stale")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("keep")
    key = {"api_key": "k", "browser_port": "PORT", "headless": True}
    cases = [
        dict(key, session_id="/"),
        dict(key, session_id="../.."),
        dict(key, session_id=str(outside)),
        dict(key, browser_port=70000),
        dict(key, browser_port=-1),
        dict(key, browser_port="9222"),
        dict(key, session_id="   "),
        dict(key, speed="FAST"),
        dict(key, speed=" fast"),
        {"browser_port": "PORT", "headless": True},
        dict(key, save_conversation=None),
        dict(key, provider="openai", model="gpt-6-astra"),
    ]
    got = construct(tmp_path, web_dir, browser, cases, drop_env=["GROQ_API_KEY"])
    bad_id = "ValueError"
    assert [g[0] for g in got[:3]] == [bad_id] * 3
    assert (outside / "precious.txt").exists()
    assert got[3][0] == "OverflowError" and got[4][0] == "OverflowError"
    assert got[5][0] == "TypeError"
    assert got[6][:3] == ["ok", "quality", browser.port]
    assert not (pad / "old.txt").exists()
    assert got[7][:2] == ["ok", "fast"] and got[8][:2] == ["ok", "quality"]
    assert got[6][3] == "linux"  # the prompt names the platform it runs on
    assert got[9] == ["ValueError", "Groq API key not provided and not found in .env file"]
    assert got[10][0] == "TypeError"
    assert got[6][4] is False and got[11][4] is True  # the async-tools rules go to models that need them


def test_construction_errors_without_a_browser(tmp_path, web_dir):
    from conftest import run_fresh

    (web_dir / "agent" / "main_driver" / "system_prompt.md").unlink()
    (web_dir / "agent" / "main_driver" / "fast_system_prompt.md").unlink()
    code = r'''
import json, os
import Corvane.web.agent_native as an
out = []
for provider, kw in [("nobody", {}), ("groq", {"speed": "fast"})]:
    try:
        an.AgentService(provider, "m", api_key="k", browser_port=int(os.environ["AN_PORT"]), headless=True, **kw)
    except BaseException as e:
        out.append([type(e).__name__, str(e)])
print(json.dumps(out))
'''
    b = browser_kit.start_chromium(profile=tmp_path / "p")
    try:
        work = tmp_path / "work"
        work.mkdir()
        proc = run_fresh(code, env={"CORVANE_WEB_DIR": str(web_dir), "AN_PORT": str(b.port)}, cwd=work)
    finally:
        b.stop()
    got = json.loads(proc.stdout.strip().splitlines()[-1])
    assert got[0] == ["ValueError", "Unsupported provider: nobody"]
    assert got[1] == ["FileNotFoundError", "system_prompt.md file not found in the agent directory"]
    assert 'speed="fast" needs fast_system_prompt.md' in proc.stdout


def test_a_service_held_by_its_own_callbacks_is_collected(tmp_path, web_dir, browser):
    from conftest import run_fresh

    code = r'''
import gc, os, weakref
import Corvane.web.agent_native as an

class Host:
    def __init__(self):
        self.service = an.AgentService("groq", "qwen3.8-27b", api_key="k", headless=True,
                                       browser_port=int(os.environ["AN_PORT"]),
                                       tool_callback=self.on_tool, text_callback=self.on_text,
                                       token_callback=self.on_tokens, frontend_callback=self.on_frame)
    def on_tool(self, *a): pass
    def on_text(self, *a): pass
    def on_tokens(self, *a): pass
    def on_frame(self, *a): pass

host = Host()
probe = weakref.ref(host)
del host
gc.collect()
print("freed" if probe() is None else "leaked")
'''
    work = tmp_path / "work"
    work.mkdir()
    proc = run_fresh(code, env={"CORVANE_WEB_DIR": str(web_dir), "AN_PORT": str(browser.port),
                                "HOME": str(tmp_path)}, cwd=work)
    assert proc.stdout.strip().splitlines()[-1] == "freed"


def run_command(tmp_path, web_dir, args, env, drop_env=()):
    import subprocess
    import sys

    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    full = dict(os.environ, CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"),
                CORVANE_KEY_FILE=str(tmp_path / "none"), **env)
    for name in drop_env:
        full.pop(name, None)
    return subprocess.run([sys.executable, "-m", "Corvane.run_agent", *args], env=full, cwd=work,
                          capture_output=True, text=True, timeout=120)


def test_the_run_command(tmp_path, web_dir, browser, page, server):
    server.push(answer(note(), tool_call("s", "scratchpad", value="**Milestone:** looked")),
                answer(tool_call("d", "done", value="All done")))
    history = tmp_path / "history.json"
    proc = run_command(tmp_path, web_dir, ["look around", "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "sk-from-env", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout.strip().splitlines()[-1]) == {"status": "success", "message": "All done"}
    assert "Step 2: Scanning snapshot." in proc.stdout and "Task Complete: All done" in proc.stdout
    assert server.requests[0].header("Authorization") == "Bearer sk-from-env"
    assert server.requests[0].json()["model"] == "qwen/qwen3.8-27b"
    saved = json.loads(history.read_text())
    assert saved["task"] == "look around" and len(saved["assistant_messages"]) == 2
    assert stat.S_IMODE(history.stat().st_mode) == 0o600

    # The saved history resumes the next run.
    server.push(answer(tool_call("d2", "done", value="Again")))
    proc = run_command(tmp_path, web_dir, ["one more", "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "sk-from-env", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 0, proc.stderr
    assert "Resumed memory: 2 prior step(s) loaded" in proc.stdout
    assert len(json.loads(history.read_text())["assistant_messages"]) == 3


@pytest.mark.parametrize("content, fault", [
    ('{"task": "x", ', "is not valid JSON (Expecting property name enclosed in double quotes: line 1 column 15 (char 14))"),
    ("", "is empty; a history file holds a JSON object"),
    (" \n", "is empty; a history file holds a JSON object"),
    ("[1, 2]", "holds a JSON list; a history file holds a JSON object"),
    ('"text"', "holds a JSON string; a history file holds a JSON object"),
    ('{"task": 5}', '"task" is a JSON number, not a string'),
    ('{"assistant_messages": 5}', '"assistant_messages" is a JSON number, not a list of strings'),
    ('{"assistant_messages": ["a", {"x": 1}]}', '"assistant_messages" item 1 is a JSON object, not one of strings'),
    ('{"tool_responses": "abc"}', '"tool_responses" is a JSON string, not a list of strings or nulls'),
    ('{"tool_responses": [null, 3]}', '"tool_responses" item 1 is a JSON number, not one of strings or nulls'),
    (b"\xff\xfe{}", "is not UTF-8 text"),
    ("[" * 100_000 + "]" * 100_000, "is nested too deeply to be read"),
], ids=["broken", "empty", "blank", "list", "string", "task", "steps", "step", "slots", "slot", "bytes", "deep"])
def test_the_run_command_refuses_a_bad_history_file(tmp_path, web_dir, content, fault):
    history = tmp_path / "history.json"
    if isinstance(content, bytes):
        history.write_bytes(content)
    else:
        history.write_text(content)
    port = browser_kit.free_port()
    proc = run_command(tmp_path, web_dir, ["anything", "--port", str(port), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": "http://127.0.0.1:9/"})
    assert proc.returncode == 1
    assert proc.stderr == f"error: {history}: {fault}\n"
    assert proc.stdout == ""
    assert not (tmp_path / "home").exists()  # no browser profile: nothing was started
    assert history.read_bytes() == (content if isinstance(content, bytes) else content.encode())


def history_link(path):
    (path.parent / "elsewhere.json").write_text('{"task": "not this run"}')
    path.symlink_to(path.parent / "elsewhere.json")


@pytest.mark.parametrize("make, kind", [
    (os.mkfifo, "a FIFO"),  # opened as it was, it held the start for good
    (os.mkdir, "a folder"),
    (history_link, "a link"),
    (lambda path: path.symlink_to(path.parent / "nowhere.json"), "a link"),
    (None, "a character device"),
], ids=["fifo", "folder", "link", "dangling link", "device"])
def test_the_run_command_refuses_a_history_path_that_is_not_a_regular_file(tmp_path, web_dir, make, kind):
    history = tmp_path / "history.json"
    if make:
        make(history)
    else:
        history = pathlib.Path(os.devnull)
    proc = run_command(tmp_path, web_dir, ["anything", "--port", str(browser_kit.free_port()), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": "http://127.0.0.1:9/"})
    assert proc.returncode == 1
    assert proc.stderr == f"error: {history}: is {kind}, not a regular file\n"
    assert proc.stdout == ""
    assert not (tmp_path / "home").exists()  # nothing was started
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("history")) == (["history.json"] if make else [])


@pytest.mark.parametrize("field", ["task", "assistant_messages", "tool_responses"])
def test_the_run_command_resumes_a_history_with_a_lone_surrogate_escape(tmp_path, web_dir, browser, page, server,
                                                                        field):
    server.push(answer(tool_call("d", "done", value="Done")))
    prior = {"task": "old task", "assistant_messages": ["a step"], "tool_responses": ["a result"]}
    if field == "task":
        prior["task"] = "caf\udc80"
    else:
        prior[field] = ["caf\udc80"]
    history = tmp_path / "history.json"
    history.write_text(json.dumps(prior, ensure_ascii=True))
    assert "\\udc80" in history.read_text()  # the surrogate stands in the file as an escape
    proc = run_command(tmp_path, web_dir, ["go on", "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout.strip().splitlines()[-1]) == {"status": "success", "message": "Done"}
    assert len(server.requests) == 1
    assert "caf?" in json.dumps(server.requests[0].json(), ensure_ascii=False)  # repaired as every stored text is
    saved = json.loads(history.read_text())[field]
    assert (saved if field == "task" else saved[0]) == "caf\udc80"  # the stored text is kept as it was


def test_the_run_command_keeps_a_task_with_a_lone_surrogate(tmp_path, web_dir, browser, page, server):
    server.push(answer(tool_call("d", "done", value="Done")))
    history = tmp_path / "history.json"
    task = "find caf\udcff"  # a byte that is not UTF-8 on the command line
    proc = run_command(tmp_path, web_dir, [task, "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout.strip().splitlines()[-1]) == {"status": "success", "message": "Done"}
    assert json.loads(history.read_text(encoding="ascii"))["task"] == task
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("history")) == ["history.json"]


def test_the_run_command_prints_the_result_when_the_history_cannot_be_written(tmp_path, web_dir, browser, page,
                                                                               server):
    import shutil

    folder = tmp_path / "saved"
    folder.mkdir()
    history = folder / "history.json"

    def folder_goes(seen):  # writable when the run starts, gone when it ends
        shutil.rmtree(folder)
        return answer(tool_call("d", "done", value="Done"))

    server.push(folder_goes)
    proc = run_command(tmp_path, web_dir, ["look", "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 1
    assert json.loads(proc.stdout.strip().splitlines()[-1]) == {"status": "success", "message": "Done"}
    assert f"error: {history}: the history could not be written: " in proc.stderr
    assert "Traceback" not in proc.stderr
    assert not folder.exists()


@pytest.mark.parametrize("place, fault", [
    ("missing/history.json", "cannot be written: the folder {folder} does not exist"),
    ("a-file/history.json", "cannot be written: {folder} is not a folder"),
], ids=["missing folder", "a file for the folder"])
def test_the_run_command_refuses_a_history_it_could_not_write_before_any_work(tmp_path, web_dir, browser, page,
                                                                            server, place, fault):
    (tmp_path / "a-file").write_text("not a folder")
    history = tmp_path / place
    proc = run_command(tmp_path, web_dir, ["anything", "--port", str(browser.port), "--history", str(history)],
                       {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": server.url()})
    assert proc.returncode == 1
    assert proc.stderr == f"error: {history}: {fault.format(folder=history.parent)}\n"
    assert proc.stdout == ""
    assert server.requests == []  # no model request, and no step


def test_every_save_of_the_history_file_holds_the_whole_history(tmp_path, monkeypatch):
    """A save copies what it shares with the file it replaces: after each kind
    of change the file is what one whole write of the lists gives. Each new
    file reaches the disk before it takes the old one's place, and the
    rename after it (a power cut then leaves one of the two whole)."""
    from Corvane.run_agent import HistoryFile

    calls = []
    fsync, replace = os.fsync, os.replace
    monkeypatch.setattr(os, "fsync", lambda fd: (calls.append("folder flushed" if stat.S_ISDIR(os.fstat(fd).st_mode)
                                                              else "file flushed"), fsync(fd)))
    monkeypatch.setattr(os, "replace", lambda *a: (calls.append("renamed"), replace(*a)))
    path = tmp_path / "history.json"
    history = HistoryFile(str(path), "caf\udc80 task")
    steps, slots = [], []

    def add_step(n):
        steps.append(f"step {n} \u2603"), slots.append(None)

    def answer_step(n):
        slots[-1] = json.dumps([{"tool_call_id": f"c{n}", "content": "x" * n}])

    def hand_off(n):  # a compression: the oldest steps become one entry
        steps[:3], slots[:3] = ["hand-off"], ["note"]

    def replaced_behind(n):
        path.write_text("{}")

    changes = [
        ("empty", lambda n: None),
        ("a step recorded", add_step),
        ("its results", answer_step),
        ("steps added", lambda n: [add_step(n), answer_step(n), add_step(n + 1)]),
        ("a hand-off", hand_off),
        ("the file replaced", replaced_behind),
        ("the last step dropped", lambda n: [steps.pop(), slots.pop()]),
        ("nothing", lambda n: None),
        ("one more", add_step),
    ]
    for n, (name, change) in enumerate(changes):
        change(n)
        calls.clear()
        history.save(steps, slots)
        whole = json.dumps({"task": "caf\udc80 task", "assistant_messages": steps, "tool_responses": slots},
                           ensure_ascii=True, indent=1)
        assert path.read_text() == whole, name
        assert calls == ([] if name == "nothing" else ["file flushed", "renamed", "folder flushed"]), name
    assert sorted(p.name for p in tmp_path.iterdir()) == ["history.json"]


def scratchpad_values(entries):
    """The value of each entry's scratchpad call."""
    values = []
    for entry in entries:
        calls = json.loads(entry)["tool_calls"]
        values += [json.loads(c["function"]["arguments"])["value"] for c in calls
                   if c["function"]["name"] == "scratchpad"]
    return values


def test_a_killed_run_keeps_its_finished_steps_and_the_next_run_resumes_them(tmp_path, web_dir, browser, page,
                                                                             server):
    import signal
    import subprocess
    import sys

    history = tmp_path / "history.json"
    prior = {"task": "note every step", "assistant_messages": [f"earlier step {i}" for i in range(5)],
             "tool_responses": [f"earlier result {i}" for i in range(5)]}
    history.write_text(json.dumps(prior))
    running = []

    def killed(seen):  # the 12th model request: the run is killed in the middle of its step
        running[0].send_signal(signal.SIGKILL)
        return answer(note())

    server.push(*[answer(note(f"n{i}"), tool_call(f"s{i}", "scratchpad", value=f"step {i}")) for i in range(1, 12)],
                killed)
    args = ["--port", str(browser.port), "--history", str(history)]
    env = {"GROQ_API_KEY": "k", "CORVANE_LLM_API_URL": server.url()}
    work = tmp_path / "work"
    work.mkdir()
    running.append(subprocess.Popen([sys.executable, "-m", "Corvane.run_agent", "note every step", *args],
                                    env=dict(os.environ, CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"),
                                             CORVANE_KEY_FILE=str(tmp_path / "none"), **env),
                                    cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    out, err = running[0].communicate(timeout=120)
    assert running[0].returncode == -signal.SIGKILL, err
    assert len(server.requests) == 12
    saved = json.loads(history.read_text())
    assert saved["task"] == "note every step"
    assert saved["assistant_messages"][:5] == prior["assistant_messages"]
    assert scratchpad_values(saved["assistant_messages"][5:]) == [f"step {i}" for i in range(1, 12)]
    assert len(saved["tool_responses"]) == 16 and None not in saved["tool_responses"]  # each with its results

    # What a kill in the middle of a save leaves goes at the next start.
    (tmp_path / "history.json.k1lled_x.tmp").write_text('{"task": ')
    server.push(answer(tool_call("d", "done", value="Resumed")))
    proc = run_command(tmp_path, web_dir, ["go on", *args], env)
    assert proc.returncode == 0, proc.stderr
    assert "Resumed memory: 16 prior step(s) loaded" in proc.stdout
    sent = json.dumps(server.requests[-1].json()["messages"])
    assert all(f'\\"step {i}\\"' in sent for i in range(1, 12))
    resumed = json.loads(history.read_text())
    assert len(resumed["assistant_messages"]) == 17 and resumed["assistant_messages"][:16] == saved["assistant_messages"]
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("history")) == ["history.json"]


def test_the_run_command_without_a_key(tmp_path, web_dir):
    started = time.monotonic()
    proc = run_command(tmp_path, web_dir, ["anything", "--port", str(browser_kit.free_port())], {},
                       drop_env=["GROQ_API_KEY"])
    assert proc.returncode == 1
    assert "error: Groq API key not provided and not found in .env file" in proc.stderr
    assert "Set GROQ_API_KEY in the environment or in a .env file." in proc.stderr
    assert time.monotonic() - started < 30  # no browser was launched


def test_no_profile_from_the_host_means_the_default_profile(tmp_path, web_dir):
    from conftest import run_fresh

    bin_dir = tmp_path / "bin"
    browser_kit.write_chromium_wrapper(bin_dir)
    port = browser_kit.free_port()
    home = tmp_path / "home"
    work = tmp_path / "work"
    work.mkdir()
    code = r'''
import os, Corvane
Corvane.browser_profile_dir = lambda profile: None
import Corvane.web.agent_native as an
an.AgentService("groq", "qwen3.8-27b", api_key="k", headless=True, browser_port=int(os.environ["AN_PORT"]))
print("built")
'''
    profile = home / ".corvane" / f"chrome-{port}"
    try:
        proc = run_fresh(code, env={"CORVANE_WEB_DIR": str(web_dir), "AN_PORT": str(port), "HOME": str(home),
                                    "PATH": f"{bin_dir}:{os.environ['PATH']}"}, cwd=work)
        assert proc.stdout.strip().endswith("built")
        assert profile.is_dir()
        assert not (work / "None").exists()
    finally:
        pid = browser_kit.lock_pid(profile)
        if pid:
            browser_kit.end_process(pid)


@pytest.mark.parametrize("presses, status", [(1, 3), (2, 130)], ids=["first ctrl-c stops", "second abandons"])
def test_the_run_command_on_ctrl_c(tmp_path, web_dir, browser, page, server, presses, status):
    import signal

    if presses == 1:
        server.push(Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=4.0))
    else:
        # A stop during a request is seen at once, so the second press needs
        # a step that does not look at the stop: a script that runs for 6 s.
        busy = "const s = Date.now(); while (Date.now() - s < 6000) {} 'done'"
        server.push(answer(note(), tool_call("r", "run_script", id=1, value=busy)))
    proc = start_run_command(tmp_path, web_dir, browser, server)
    if presses == 2:
        time.sleep(1.5)  # the script is running by now
    for _ in range(presses):
        proc.send_signal(signal.SIGINT)
        time.sleep(0.3)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == status, err
    assert "Stopping after the current action (Ctrl-C again to abandon the run)..." in out
    if presses == 1:
        assert json.loads(out.strip().splitlines()[-1]) == {"status": "incomplete", "message": "Stopped by user"}
        assert "Agent stopped by user (response discarded)." in out
    else:
        assert "Abandoned." in err


def test_a_second_ctrl_c_during_the_history_write_abandons_it_cleanly(tmp_path, web_dir, browser, page, server):
    import signal
    import subprocess
    import sys

    # Enough steps that the write of the history lasts a while after its
    # temporary file appears.
    steps = 60_000
    prior = {"task": "wait for me",
             "assistant_messages": [f"step {i}: clicked the button" for i in range(steps)],
             "tool_responses": [json.dumps([{"tool_call_id": f"c{i}", "content": "ok"}]) for i in range(steps)]}
    history = tmp_path / "history.json"
    work = tmp_path / "work"
    work.mkdir()
    env = dict(os.environ, CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"), GROQ_API_KEY="k",
               CORVANE_LLM_API_URL=server.url(), CORVANE_KEY_FILE=str(tmp_path / "none"))
    # On a busy machine this test may be paused between seeing the write
    # under way and pressing, long enough for the write to end: that press
    # then rightly changes nothing (the whole new history is in place), and
    # the test tries again.
    for attempt in range(5):
        history.write_text(json.dumps(prior))
        old = history.read_bytes()
        server.push(Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=120.0))
        asked = len(server.requests)
        proc = subprocess.Popen([sys.executable, "-m", "Corvane.run_agent", "wait for me", "--port",
                                 str(browser.port), "--history", str(history)],
                                env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            while len(server.requests) == asked and time.monotonic() < deadline:
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)  # the first: the run stops and its history is written
            while not list(tmp_path.glob("history.json.*.tmp")) and proc.poll() is None:
                time.sleep(0.001)
            proc.send_signal(signal.SIGINT)  # the second, while the write is under way
            out, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
        assert "Traceback" not in err, err
        assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("history")) == ["history.json"]
        if proc.returncode == 3:  # pressed once the write had ended
            assert len(json.loads(history.read_text())["assistant_messages"]) >= steps
            continue
        assert proc.returncode == 130, err
        assert err.endswith("Abandoned.\n")
        assert history.read_bytes() == old
        return
    pytest.fail("the second press never came while the history was being written")


def test_fast_single_tab_session(tmp_path, web_dir, browser, page, server):
    server.push(answer(tool_call("m", "memory", next_goal="Memory: Task start. Doing: look."),
                       tool_call("s", "scratchpad", value="noted")),
                answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, kwargs={"speed": "fast", "single_tab": True})
    assert r.results == [{"status": "success", "message": "ok"}]
    assert r.speed == "fast"
    assert "<single_tab_mode>" in r.system_prompt and "<async_tools>" not in r.system_prompt
    assert "Tree only - fast mode sends no screenshot (total time - " in r.console
    first, second = bodies(server)
    assert isinstance(first["messages"][1]["content"], str)  # no screenshot goes along
    names = {t["function"]["name"] for t in first["tools"]}
    assert "memory" in names and "reasoning" not in names and "new_tab" not in names
    later = second["messages"][-1]["content"]
    assert "<image>" not in later and "Pure vision first" not in later
    assert [t[1] for t in r.trace if t[0] == "text"][0] == "- \U0001f3af Next Goal: Memory: Task start. Doing: look."


SHOP = """<!doctype html><html><head><title>Milk shop</title></head><body>
<h1>Milk shop</h1><p>Whole milk costs 1.29 today.</p>
<form action="/thanks" method="get"><input name="q" aria-label="Search"><button type="submit">Go</button></form>
</body></html>"""


def element_id(seen, pattern):
    """The [id] of the first element-tree line of the request's current user
    message that matches `pattern`."""
    content = seen.json()["messages"][-1]["content"]
    text = content[0]["text"] if isinstance(content, list) else content
    tree = text.split("<element_tree>\n", 1)[1]
    for line in tree.splitlines():
        m = re.search(r"\[(\d+)\]", line)
        if m and re.search(pattern, line):
            return int(m.group(1))
    raise AssertionError(f"no element line matches {pattern!r} in:\n{tree}")


def test_a_task_on_a_real_page(tmp_path, web_dir, browser, page, page_server, server):
    shop = page_server.add("/shop", SHOP)
    page_server.add("/thanks", "<!doctype html><title>Thanks</title><p>Searched.</p>")

    def fill_and_submit(seen):
        field, button = element_id(seen, r"Search"), element_id(seen, r"\bGo\b")
        return answer(note("n2", "search for milk"), tool_call("i", "input", id=field, value="milk", enter=False),
                      tool_call("c", "click", id=button, times=1))

    server.push(answer(note("n1", "open the shop"), tool_call("u", "update_tab", value=shop)),
                fill_and_submit,
                answer(tool_call("d", "done", value="Searched the shop for milk")))
    r = run(tmp_path, web_dir, browser, server, tasks=["search the milk shop for milk"])
    if any("is not available in this build yet" in (slot or "") for slot in r.tool_responses):
        pytest.skip("this build lacks a page tool the task needs")
    assert r.results == [{"status": "success", "message": "Searched the shop for milk"}]
    assert ("GET", "/thanks?q=milk") in page_server.requests  # the page saw the submit
    second = bodies(server)[1]["messages"]
    assert "Milk shop" in (second[-1]["content"][0]["text"] if isinstance(second[-1]["content"], list) else second[-1]["content"])
    slot = slot_messages(r.tool_responses[1])
    assert [m["tool_call_id"] for m in slot] == ["n2", "i", "c"]
    assert all(json.loads(m["content"])["status"] == "success" for m in slot[1:])
    assert [t[2] for t in r.trace if t[:2] == ["event", "received"]][1] == {
        "tools": [{"name": "input", "enter": False}, {"name": "click"}]}


def current_input(seen):
    content = seen.json()["messages"][-1]["content"]
    return content[0]["text"] if isinstance(content, list) else content


def test_a_run_through_a_popup_that_submits_and_closes_ends_in_success(tmp_path, web_dir, browser, page, page_server,
                                                                       server):
    for path, html in browser_kit.POPUP_PAGES.items():
        page_server.add(path, html)
    opener = page_server.url("/opener")

    def to_popup(seen):
        tabs = current_input(seen).split("<all_tabs>\n", 1)[1].split("\n</all_tabs>", 1)[0]
        number = next(re.match(r"\[(\d+)\]", l).group(1) for l in tabs.splitlines() if "/popup" in l)
        return answer(note("n3", "fill the popup"), tool_call("s", "switch_tab", id=int(number)))

    def after_save(seen):
        tabs = current_input(seen).split("<all_tabs>\n", 1)[1].split("\n</all_tabs>", 1)[0]
        assert f"] {opener} (current)" in tabs and "/popup" not in tabs, tabs
        return answer(tool_call("d", "done", value="added"))

    server.push(answer(note("n1", "open the form"), tool_call("u", "update_tab", value=opener)),
                lambda seen: answer(note("n2", "add another"),
                                    tool_call("c", "click", id=element_id(seen, "Add another"), times=1)),
                to_popup,
                lambda seen: answer(note("n4", "save"), tool_call("c", "click", id=element_id(seen, r"\bSave\b"), times=1)),
                after_save)
    before = {p["id"] for p in pages(browser.port)}
    r = run(tmp_path, web_dir, browser, server, tasks=["add a related object"])
    assert r.results == [{"status": "success", "message": "added"}], r.stdout
    assert ("POST", "/saved") in page_server.requests
    assert {p["id"] for p in pages(browser.port)} == before  # the popup went, and no tab came


def test_openrouter_steps_mark_the_last_tool_result_for_the_cache(tmp_path, web_dir, browser, page, server):
    server.push(answer(note(), tool_call("s", "scratchpad", value="noted")), answer(tool_call("d", "done", value="ok")))
    r = run(tmp_path, web_dir, browser, server, kwargs={"provider": "OpenRouter", "model": "claude-sonnet-5"})
    assert r.results == [{"status": "success", "message": "ok"}]
    marked = [m for m in r.last_messages if isinstance(m.get("content"), list)]
    assert [(m["role"], m.get("tool_call_id")) for m in marked] == [("tool", "s")]
    assert list(marked[0]["content"][0]) == ["type", "text", "cache_control"]
    assert marked[0]["content"][0]["cache_control"] == {"type": "ephemeral"}
    assert isinstance(r.last_messages[-1]["content"], str)  # the current input is never marked


def test_an_async_tools_model_ends_with_done_alone(tmp_path, web_dir, browser, page, server):
    from provider_kit import output_call, responses_answer

    notes = {"thinking": "", "memory": "Task start.", "next_goal": "note it"}
    server.push(
        json_reply(responses_answer(output_call("reasoning", notes, call_id="n1"),
                                    output_call("scratchpad", {"value": "noted"}, call_id="s1"),
                                    output_call("done", {"value": "too early"}, call_id="d1", is_async=False))),
        json_reply(responses_answer(output_call("done", {"value": "verified"}, call_id="d2", is_async=False))),
    )
    r = run(tmp_path, web_dir, browser, server, kwargs={"provider": "openai", "model": "gpt-6-astra"})
    assert r.results == [{"status": "success", "message": "verified"}]
    assert "<async_tools>" in r.system_prompt
    assert "`done` bundled with other actions: ignored, it must be the only call of its turn" in r.console
    slot = slot_messages(r.tool_responses[0])
    assert [m["tool_call_id"] for m in slot] == ["n1", "d1", "s1"]
    assert slot[1]["content"].startswith("error: done ignored, it must be the only call of its turn.")
    assert json.loads(slot[2]["content"])["status"] == "success"


def test_a_page_that_cannot_be_read_ends_the_run_with_an_error(tmp_path, web_dir, chromium_factory, server):
    doomed = chromium_factory()
    server.push(answer(note(), tool_call("s", "scratchpad", value="noted")))
    r = run_agent(tmp_path, web_dir, doomed.port, server, kill_on="received", kill_pid=doomed.pid)
    (result,) = r.results
    assert result["status"] == "error"
    assert result["message"].startswith("could not read the page: ")
    assert f"Error processing request: {result['message'][len('could not read the page: '):]}" in r.console
    assert [t for t in r.trace if t[:2] == ["event", "error"]] == [["event", "error", {"text": "llm service not responding"}]]
    assert r.events()[-1] == "run_end" and r.kinds()[-1] == "finish_run"


# Host objects that run code of their own while a step reads the history:
# each case ends the way the run's outcome says, and never crashes the
# interpreter (the sanitizer pass sees what a release build would hide).
HOSTILE = """
class ClearsItsList:
    # A slot whose truth test empties the list that holds it.
    def __bool__(self):
        lists.get("tools", []).clear()
        return True
    def __str__(self):
        return "still readable"

class CannotBeRead:
    def __str__(self):
        raise ValueError("this slot has no text")

class ShrinksTheSteps:
    # A step whose str() drops the steps after the first.
    def __str__(self):
        del lists.get("assistant", [])[1:]
        return "first step"

prior = {"assistant_messages": {steps}, "tool_responses": {slots}}
"""


@pytest.mark.parametrize(
    "steps, slots, result",
    [
        ('["a", "b"]', "[ClearsItsList(), None]", {"status": "success", "message": "ok"}),
        ('["a"]', "[CannotBeRead()]", {"raised": "ValueError", "text": "this slot has no text"}),
        ('[ShrinksTheSteps(), "b", "c"]', "[None, None, None]", {"status": "success", "message": "ok"}),
    ],
    ids=["a slot clears its list", "a slot whose str raises", "the steps shrink while read"],
)
def test_hostile_history_objects(tmp_path, web_dir, browser, page, server, steps, slots, result):
    server.push(answer(tool_call("d", "done", value="ok")))
    code = HOSTILE.replace("{steps}", steps).replace("{slots}", slots)
    r = run(tmp_path, web_dir, browser, server, host_code=code, check=False)
    assert r.returncode == 0, r.stderr
    assert r.results == [result]


def test_an_item_released_at_the_end_of_a_run_may_read_the_history(tmp_path, web_dir, browser, page, server):
    # The first run's list is replaced by the second's; the item that only it
    # held reads a history getter from its __del__.
    code = """
class ReadsTheHistory:
    def __str__(self):
        return "a step the host added"
    def __del__(self):
        trace.append(["del", len(service.assistant_messages)])

def add_once(am, tr):
    if not any(t[0] == "added" for t in trace):
        trace.append(["added"])
        am.append(ReadsTheHistory())
hooks["apply_pending"] = add_once
"""
    server.push(answer(tool_call("d", "done", value="one")))
    server.push(answer(tool_call("d", "done", value="two")))
    r = run(tmp_path, web_dir, browser, server, tasks=["one", "two"], host_code=code, timeout=90)
    assert r.results == [{"status": "success", "message": "one"}, {"status": "success", "message": "two"}]
    dels = [t for t in r.trace if t[0] == "del"]
    assert dels == [["del", 1]]  # the second run's list, read without waiting
