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
        "apply_pending", "turn", "tokens", "maybe_trigger", "text", "received",
        "apply_pending", "turn", "tokens", "maybe_trigger", "text", "received",
        "run_end", "finish_run",
    ]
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
    ],
    ids=["ignored", "text callback fails the step", "ctrl-c in the token callback", "ctrl-c in the tool callback"],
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
