"""LLMManager end to end against the scripted provider server: the request
bodies and headers of Groq, Together and Cerebras, the screenshot rule, the
reshaped answers, usage and timing, retries and fallback with their console
lines, and Together's resend with "auto"."""
import json
import os
import pty
import re
import subprocess
import sys
import threading
import time

import pytest

from provider_kit import ProviderServer, Reply, chat_answer, json_reply

SYSTEM_USER = [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hello"}]
TOOL_CALLS = [
    {"id": "call_a", "type": "function", "function": {"name": "click", "arguments": '{"id": 3}'}},
    {"id": None, "type": "function", "function": {"name": "done", "arguments": {"value": "ok"}}},
]


@pytest.fixture
def server(monkeypatch):
    with ProviderServer() as s:
        monkeypatch.setenv("CORVANE_LLM_API_URL", s.url())
        yield s


def manager(an, provider, model="m-1", **kw):
    kw.setdefault("api_key", "sk-test-123")
    return an.LLMManager(provider, model, **kw)


def body_keys(raw):
    return list(json.loads(raw).keys())


# Key order, and the number kinds as they go out (0.2 against 1 against 1.0).
@pytest.mark.parametrize(
    "provider, cli_agent, head",
    [
        ("groq", False, '"temperature":0.2,"max_tokens":4000,"tools":['),
        ("together", False, '"temperature":0.2,"max_tokens":10000,"tools":['),
        ("cerebras", False, '"temperature":1,"top_p":0.95,"seed":42,"max_completion_tokens":32768,"reasoning_effort":"low","tools":['),
        ("cerebras", True, '"temperature":1,"top_p":0.95,"seed":42,"max_completion_tokens":32768,"reasoning_effort":"high","tools":['),
    ],
)
def test_request_body_and_headers(an, server, provider, cli_agent, head):
    server.push(json_reply(chat_answer("fine")))
    m = manager(an, provider, cli_agent=cli_agent)
    m.send_request(SYSTEM_USER, "QUJD")
    seen = server.requests[0]
    assert (seen.method, seen.path) == ("POST", "/v1/chat/completions")
    assert seen.header("Authorization") == "Bearer sk-test-123"
    assert seen.header("Content-Type") == "application/json"
    text = seen.body.decode()
    messages = (
        '[{"role":"system","content":"be brief"},{"role":"user","content":"hello"}]'
        if cli_agent
        else '[{"role":"system","content":"be brief"},{"role":"user","content":[{"type":"text","text":"hello"},'
        '{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]}]'
    )
    assert text.startswith('{"model":"m-1","messages":' + messages + "," + head), text
    assert text.endswith('],"tool_choice":"required"}')
    body = json.loads(text)
    assert body_keys(text)[-2:] == ["tools", "tool_choice"]
    assert all(t["type"] == "function" and "name" in t["function"] for t in body["tools"])
    assert body["tools"][0]["function"]["name"] == "reasoning"


@pytest.mark.parametrize(
    "messages, screenshot, cli_agent, expect_image_on",
    [
        ([{"role": "user", "content": "only one"}], "SU1H", False, None),
        (SYSTEM_USER, None, False, None),
        (SYSTEM_USER, "SU1H", True, None),
        (SYSTEM_USER + [{"role": "tool", "tool_call_id": "c", "content": "clicked"}], "SU1H", False, 2),
        (SYSTEM_USER + [{"role": "assistant"}], "SU1H", False, 2),
    ],
)
def test_screenshot_rule(an, server, messages, screenshot, cli_agent, expect_image_on):
    server.push(json_reply(chat_answer("ok")))
    manager(an, "groq", cli_agent=cli_agent).send_request(messages, screenshot)
    sent = server.requests[0].json()["messages"]
    for i, (before, after) in enumerate(zip(messages, sent)):
        if i == expect_image_on:
            assert after["content"] == [
                {"type": "text", "text": before.get("content")},
                {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,SU1H"}},
            ]
            assert list(after) == list(before) + ([] if "content" in before else ["content"])
        else:
            assert after == before
    assert len(sent) == len(messages)


def test_answer_reshaping_usage_and_timing(an, server):
    m = manager(an, "together")
    assert (m.last_usage, m.last_call_seconds) == ({}, 0.0)
    usage = {"prompt_tokens": 50, "completion_tokens": 7, "prompt_tokens_details": {"cached_tokens": 4}}
    server.push(json_reply(chat_answer(None, tool_calls=TOOL_CALLS, usage=usage), delay=0.2))
    reply = m.send_request(SYSTEM_USER)
    assert reply == {
        "text": "",
        "tool_calls": [
            {"id": "call_a", "name": "click", "arguments": {"id": 3}},
            {"id": "call_1", "name": "done", "arguments": {"value": "ok"}},
        ],
        "provider_meta": {},
    }
    assert list(reply) == ["text", "tool_calls", "provider_meta"]
    assert m.last_usage == {"input_tokens": 50, "output_tokens": 7, "total_tokens": 57, "context_tokens": 50}
    assert 0.2 <= m.last_call_seconds < 5

    # An answer without usage, or without choices.
    server.push(json_reply({"choices": [{"message": {"content": False}}]}))
    assert manager(an, "groq").send_request(SYSTEM_USER) == {"text": "", "tool_calls": [], "provider_meta": {}}
    server.push(json_reply({"id": "x"}))
    assert manager(an, "cerebras").send_request(SYSTEM_USER) == {"text": "", "tool_calls": [], "provider_meta": {}}


def test_text_mode_sends_no_tools_and_returns_text(an, server):
    m = manager(an, "groq", mode="text")
    assert m.native_tools is False
    server.push(json_reply(chat_answer("plain words", usage={"input_tokens": 0, "prompt_tokens": 9})))
    assert m.send_request({"role": "user", "content": "one dict"}) == "plain words"
    body = server.requests[0].json()
    assert "tools" not in body and "tool_choice" not in body
    assert body["messages"] == [{"role": "user", "content": "one dict"}]
    assert m.last_usage["input_tokens"] == 0


def test_provider_meta_is_not_sent_to_chat_providers(an, server):
    messages = SYSTEM_USER + [{"role": "assistant", "content": "x", "provider_meta": {"provider": "google"}, "tool_calls": []}]
    server.push(json_reply(chat_answer("ok")))
    manager(an, "groq").send_request(messages)
    assert "provider_meta" not in server.requests[0].body.decode()
    assert list(server.requests[0].json()["messages"][2]) == ["role", "content", "tool_calls"]
    assert "provider_meta" in messages[2]  # the caller's list is left alone


def test_failures_retry_and_report(an, server, capfd):
    m = manager(an, "groq", model="qwen3.8-27b")
    server.push(Reply(status=500, body="down 1"), Reply(status=502, body="down 2"), Reply(status=503, body='{"e":3}'))
    with pytest.raises(Exception) as info:
        m.send_request(SYSTEM_USER)
    assert type(info.value) is Exception
    assert str(info.value) == 'Groq API request failed: HTTP 503\nResponse: {"e":3}'
    assert capfd.readouterr().out == (
        "⚠️ Qwen3.8 27B request failed (attempt 1/3): Groq API request failed: HTTP 500\nResponse: down 1\n"
        "   Retrying in 1 second with a fresh message copy...\n"
        "⚠️ Qwen3.8 27B request failed (attempt 2/3): Groq API request failed: HTTP 502\nResponse: down 2\n"
        "   Retrying in 1 second with a fresh message copy...\n"
        "❌ Qwen3.8 27B request failed after 3 attempts: Groq API request failed: HTTP 503\nResponse: {\"e\":3}\n"
    )
    assert len(server.requests) == 3
    assert m.last_usage == {}  # failed exchanges leave usage alone


def test_broken_bodies_then_recovery(an, server, capfd):
    m = manager(an, "cerebras", model="c-1")
    server.push(Reply(status=200, body="<html>"), json_reply(chat_answer("fine"), gzip=True))
    assert m.send_request(SYSTEM_USER)["text"] == "fine"
    out = capfd.readouterr().out
    assert out.startswith("⚠️ c-1 request failed (attempt 1/3): Cerebras API request failed: ")
    assert "parse error" in out and "Retrying in 1 second" in out
    assert server.requests[1].header("Accept-Encoding") == "gzip"


def test_fallback_for_command_line_agents(an, server, capfd):
    m = manager(an, "together", model="minimax-m3", cli_agent=True)
    primary = (m.model, m.display_name)
    server.push(*[Reply(status=500, body="busy")] * 3)
    server.push(json_reply(chat_answer("from fallback", usage={"prompt_tokens": 3, "completion_tokens": 2})))
    assert m.send_request(SYSTEM_USER)["text"] == "from fallback"
    models = [r.json()["model"] for r in server.requests]
    assert models[:3] == [primary[0]] * 3 and models[3] != primary[0]
    assert (m.model, m.display_name) == primary
    assert m.last_usage["total_tokens"] == 5
    out = capfd.readouterr().out.splitlines()
    assert out[-2].startswith(f"⚠️ {primary[1]} failed 3 attempts — this step only, falling back to ")
    assert out[-1] == f"↩️ Back on {primary[1]} for the next step."


def test_together_resends_with_auto(an, server, capfd):
    m = manager(an, "together", model="t-1")
    # Refused "required", accepted "auto": the flag sticks for the manager.
    server.push(Reply(status=400, body="no required"), json_reply(chat_answer("ok")))
    assert m.send_request(SYSTEM_USER)["text"] == "ok"
    assert [r.json()["tool_choice"] for r in server.requests] == ["required", "auto"]
    body = server.requests[1].body.decode()
    assert body_keys(body)[-1] == "tool_choice"
    # From now on "auto" at once, and a 400 is reported without a resend.
    server.push(Reply(status=400, body="bad auto"), json_reply(chat_answer("again")))
    assert m.send_request(SYSTEM_USER)["text"] == "again"
    assert [r.json()["tool_choice"] for r in server.requests[2:]] == ["auto", "auto"]
    assert "Together API request failed: HTTP 400\nResponse: bad auto" in capfd.readouterr().out

    # A second manager starts with "required"; a failing resend reports the first answer.
    other = manager(an, "together", model="t-1")
    server.requests.clear()
    server.push(Reply(status=400, body="first"), Reply(status=422, body="resend-refused"), json_reply(chat_answer("done")))
    assert other.send_request(SYSTEM_USER)["text"] == "done"
    assert [r.json()["tool_choice"] for r in server.requests] == ["required", "auto", "required"]
    out = capfd.readouterr().out
    assert "(attempt 1/3): Together API request failed: HTTP 400\nResponse: first\n" in out
    assert "resend-refused" not in out

    # Without tools a 400 is an ordinary error: no resend.
    text_mode = manager(an, "together", model="t-1", mode="text")
    server.requests.clear()
    server.push(Reply(status=400, body="x"), json_reply(chat_answer("y")))
    assert text_mode.send_request(SYSTEM_USER) == "y"
    assert len(server.requests) == 2 and "tool_choice" not in server.requests[1].json()


def test_python_lock_released_during_the_request(an, server):
    server.push(json_reply(chat_answer("slow"), delay=0.6))
    ticks, stop = [], threading.Event()

    def spin():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    t = threading.Thread(target=spin)
    t.start()
    try:
        start = time.monotonic()
        manager(an, "groq").send_request(SYSTEM_USER)
        end = time.monotonic()
    finally:
        stop.set()
        t.join()
    assert len([x for x in ticks if start + 0.1 < x < end - 0.1]) > 10


USAGE_ON_TERMINAL = """
import Corvane.web.agent_native as an
m = an.LLMManager("groq", "m-term", api_key="k")
m.send_request([{"role": "user", "content": "x"}])
"""


def test_usage_line_only_on_a_terminal(server):
    usage = {"prompt_tokens": 5, "completion_tokens": 3, "prompt_tokens_details": {"cached_tokens": 2}}
    server.push(json_reply(chat_answer("ok", usage=usage)))
    master, slave = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-c", USAGE_ON_TERMINAL], stdout=slave, stderr=subprocess.PIPE,
                            env=dict(os.environ, CORVANE_LLM_API_URL=server.url()))
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    assert proc.wait(timeout=60) == 0, proc.stderr.read()
    assert re.fullmatch(r"\r⏱ LLM call: \d+\.\d\ds \(m-term\) \| in 5 \(cached 2\) \| out 3\r\n", out.decode()), out
