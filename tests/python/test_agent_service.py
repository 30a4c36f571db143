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
