"""LLMManager end to end against the scripted provider server for OpenAI,
OpenRouter and Perplexity: the Responses route (input items, async flags,
replayed output, the retry without reasoning, answers cut short), OpenAI's
and OpenRouter's chat routes and Perplexity's own agent route. Request bodies
are compared byte for byte."""
import copy
import json

import pytest

from provider_kit import (ProviderServer, Reply, chat_answer, compact, json_reply, output_call, output_message,
                          output_reasoning, responses_answer)

KEY = "sk-test-0123456789"
SHOT = "SU1H"
IMAGE_URL = "data:image/jpeg;base64," + SHOT
SYSTEM_USER = [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hello"}]
HISTORY = [
    {"role": "system", "content": "rules"},
    {"role": "user", "content": "task"},
    {"role": "assistant", "content": "looking", "tool_calls": [
        {"id": "c1", "type": "function", "function": {"name": "click", "arguments": {"id": 3}}},
        {"id": "c2", "type": "function", "function": {"name": "done", "arguments": '{"value":"ok"}'}}]},
    {"role": "tool", "tool_call_id": "c1", "content": "clicked"},
    {"role": "user", "content": "next"},
]


def history_input(async_flags=True, image=True, typed=False):
    """The input items of HISTORY; `typed` marks message items as Perplexity requires."""
    last = [{"type": "input_text", "text": "next"}] + ([{"type": "input_image", "image_url": IMAGE_URL}] if image else [])
    flag = {"async": True} if async_flags else {}
    kind = {"type": "message"} if typed else {}
    return [
        {**kind, "role": "user", "content": [{"type": "input_text", "text": "task"}]},
        {**kind, "role": "assistant", "content": [{"type": "output_text", "text": "looking"}]},
        {"type": "function_call", "call_id": "c1", "name": "click", "arguments": '{"id":3}', **flag},
        {"type": "function_call", "call_id": "c2", "name": "done", "arguments": '{"value":"ok"}'},
        {"type": "function_call_output", "call_id": "c1", "output": "clicked"},
        {**kind, "role": "user", "content": last},
    ]


ANSWER_ITEMS = [
    output_reasoning(),
    output_message("on it"),
    output_call("click", {"id": 5}, call_id="call_a"),
    output_call("done", {"value": "x"}, call_id="call_b", is_async=False),
]
REPLY_CALLS = [{"id": "call_a", "name": "click", "arguments": {"id": 5}},
               {"id": "call_b", "name": "done", "arguments": {"value": "x"}}]
USAGE = {"input_tokens": 100, "input_tokens_details": {"cached_tokens": 64}, "output_tokens": 20, "total_tokens": 120}
ASYNC_WARNING = ("⚠️ Responses route returned no async function_call: the async tool flags were dropped upstream, "
                 "expect one call per turn\n")


@pytest.fixture
def server(monkeypatch):
    with ProviderServer() as s:
        monkeypatch.setenv("CORVANE_LLM_API_URL", s.url("/scripted/endpoint"))
        yield s


def manager(an, provider, model, **kw):
    kw.setdefault("api_key", KEY)
    return an.LLMManager(provider, model, **kw)


def body_text(server, i=0):
    return server.requests[i].body.decode()


def main_tools(an):
    return an._main_tools_debug()


# ------------------------------------------------------------ Responses route

RESPONSES_ROUTES = [
    # provider, model id, api name, body fields after max_output_tokens, output kept for replay
    ("openai", "gpt-6-astra", "gpt-6-astra", {"reasoning": {"effort": "low"}, "store": False}, False),
    ("openai", "gpt-6-astra-medium", "gpt-6-astra", {"reasoning": {"effort": "medium"}, "store": False}, False),
    ("openrouter", "gpt-6-astra", "openai/gpt-6-astra",
     {"reasoning": {"effort": "low"}, "provider": {"sort": "throughput"}}, True),
    ("perplexity", "gpt-6-astra-medium", "openai/gpt-6-astra", {"reasoning": {"effort": "medium"}}, False),
]


@pytest.mark.parametrize("provider, model, api_name, fields, kept", RESPONSES_ROUTES)
def test_responses_route_body_and_answer(an, server, provider, model, api_name, fields, kept):
    server.push(json_reply(responses_answer(*ANSWER_ITEMS, usage=USAGE)))
    m = manager(an, provider, model)
    reply = m.send_request(HISTORY, SHOT)

    seen = server.requests[0]
    assert (seen.method, seen.path) == ("POST", "/scripted/endpoint")
    assert seen.header("Authorization") == "Bearer " + KEY
    assert seen.header("Content-Type") == "application/json"
    tools = json.loads(seen.body)["tools"]
    if provider == "openai":  # the strict dialect, flattened: strict flags dropped, schemas kept strict
        assert [(t["name"], t.get("async")) for t in tools] == [(t["name"], t.get("async")) for t in an._responses_tools_debug()]
        assert all(list(t)[:4] == ["type", "name", "description", "parameters"] and "strict" not in t for t in tools)
        assert all(t["parameters"]["additionalProperties"] is False for t in tools)
    else:
        assert tools == an._responses_tools_debug()
    expected = {"model": api_name, "instructions": "rules", "input": history_input(typed=provider == "perplexity"),
                "max_output_tokens": 2000,
                **fields, "tools": tools, "tool_choice": "required"}
    assert body_text(server) == compact(expected)

    meta = {"provider": "openrouter", "responses_output": ANSWER_ITEMS} if kept else {}
    assert reply == {"text": "on it", "tool_calls": REPLY_CALLS, "provider_meta": meta}
    assert m.last_usage == {"input_tokens": 100, "output_tokens": 20, "total_tokens": 120, "context_tokens": 100}


def test_responses_body_edges(an, server):
    # No system text: no instructions; an array system content without text
    # reads as its JSON; no screenshot after a tool result.
    server.push(json_reply(responses_answer(output_message("a"))), json_reply(responses_answer(output_message("b"))))
    m = manager(an, "openai", "gpt-6-astra")
    m.send_request([{"role": "user", "content": "u"}, {"role": "tool", "tool_call_id": "t", "content": "r"}], SHOT)
    m.send_request([{"role": "system", "content": ""}, {"role": "user", "content": "u"}], SHOT)
    first, second = (json.loads(body_text(server, i)) for i in range(2))
    assert "instructions" not in first and "instructions" not in second
    assert first["input"][-1] == {"type": "function_call_output", "call_id": "t", "output": "r"}
    assert second["input"] == [{"role": "user", "content": [{"type": "input_text", "text": "u"},
                                                           {"type": "input_image", "image_url": IMAGE_URL}]}]


def test_openrouter_replays_kept_output(an, server):
    server.push(json_reply(responses_answer(*ANSWER_ITEMS)))
    m = manager(an, "openrouter", "gpt-6-astra")
    reply = m.send_request(HISTORY[:2])
    assistant = {"role": "assistant", "content": reply["text"], "provider_meta": reply["provider_meta"],
                 "tool_calls": [{"id": c["id"], "type": "function",
                                 "function": {"name": c["name"], "arguments": json.dumps(c["arguments"])}}
                                for c in reply["tool_calls"]]}
    empty_turn = {"role": "assistant", "content": "gone", "provider_meta": {"provider": "openrouter", "responses_output": []}}
    turn2 = HISTORY[:2] + [assistant, {"role": "tool", "tool_call_id": "call_a", "content": "ok"}, empty_turn,
                           {"role": "user", "content": "next"}]
    server.push(json_reply(responses_answer(output_message("fine"))))
    assert m.send_request(turn2)["provider_meta"] == {"provider": "openrouter", "responses_output": [output_message("fine")]}
    assert json.loads(body_text(server, 1))["input"] == [
        {"role": "user", "content": [{"type": "input_text", "text": "task"}]},
        *ANSWER_ITEMS,
        {"type": "function_call_output", "call_id": "call_a", "output": "ok"},
        {"role": "user", "content": [{"type": "input_text", "text": "next"}]},
    ]

    # OpenAI gets no provider_meta back: its turns are rebuilt from text and calls.
    server.push(json_reply(responses_answer(output_message("x"))))
    manager(an, "openai", "gpt-6-astra").send_request(turn2)
    sent = json.loads(body_text(server, 2))["input"]
    assert sent[1:4] == [{"role": "assistant", "content": [{"type": "output_text", "text": "on it"}]},
                         {"type": "function_call", "call_id": "call_a", "name": "click", "arguments": '{"id": 5}', "async": True},
                         {"type": "function_call", "call_id": "call_b", "name": "done", "arguments": '{"value": "x"}'}]
    assert sent[5] == {"role": "assistant", "content": [{"type": "output_text", "text": "gone"}]}


REPLAYED = HISTORY[:2] + [
    {"role": "assistant", "content": "", "provider_meta": {"provider": "openrouter", "responses_output": [
        output_reasoning(), output_call("click", {"id": 1}, call_id="k1")]}},
    {"role": "tool", "tool_call_id": "k1", "content": "done"},
]


SECRET = "sk-or-v1-live-secret-0042"


@pytest.mark.parametrize("refusal, first_line", [
    # An error member quoting the key: the key never reaches the console.
    (json_reply({"error": {"message": f"Incorrect API key provided: {SECRET}"}, "status": "failed"}),
     'OpenRouter API request failed: Responses error: {"message":"Incorrect API key provided: ***"}'),
    # Only the first line of an HTTP error: the body stays off the line.
    (Reply(status=400, body=f"stale reasoning\nfor {SECRET}"), "OpenRouter API request failed: HTTP 400"),
])
def test_retry_without_reasoning_keeps_the_key_off_the_console(an, server, capfd, refusal, first_line):
    server.push(refusal, json_reply(responses_answer(output_message("retried"))))
    m = manager(an, "openrouter", "gpt-6-astra", api_key=SECRET)
    assert m.send_request(REPLAYED)["text"] == "retried"
    out = capfd.readouterr().out
    assert out == f"   Responses request failed ({first_line}); retrying once without the replayed reasoning items\n"
    first, second = (json.loads(body_text(server, i)) for i in range(2))
    assert [i.get("type") for i in first["input"]] == [None, "reasoning", "function_call", "function_call_output"]
    without = dict(first, input=[i for i in first["input"] if i.get("type") != "reasoning"])
    assert body_text(server, 1) == compact(without)


def test_retry_failure_is_final_for_the_attempt(an, server, capfd):
    m = manager(an, "openrouter", "gpt-6-astra")
    server.push(Reply(status=400, body="stale reasoning"), Reply(status=500, body="down"),
                json_reply(responses_answer(output_message("third"))))
    assert m.send_request(REPLAYED)["text"] == "third"
    out = capfd.readouterr().out
    assert out == (
        "   Responses request failed (OpenRouter API request failed: HTTP 400); retrying once without the replayed reasoning items\n"
        "⚠️ GPT-6 Astra request failed (attempt 1/3): OpenRouter API request failed: HTTP 500\nResponse Body: down\n"
        "   Retrying in 1 second with a fresh message copy...\n")
    # The next attempt starts from the history again, reasoning included.
    assert [sum(i.get("type") == "reasoning" for i in r.json()["input"]) for r in server.requests] == [1, 0, 1]

    # Without reasoning items a failure is not resent.
    server.requests.clear()
    server.push(Reply(status=500, body="busy"), json_reply(responses_answer(output_message("ok"))))
    assert m.send_request(HISTORY)["text"] == "ok"
    assert len(server.requests) == 2
    assert "Responses request failed" not in capfd.readouterr().out


def test_answers_cut_short_and_missing_async_flags(an, server, capfd):
    m = manager(an, "openai", "gpt-6-astra")
    items = [output_reasoning(), output_call("click", call_id="a"), output_call("scroll", call_id="b", status="in_progress"),
             output_message("tail")]
    limit = {"reason": "max_output_tokens"}
    server.push(json_reply(responses_answer(*items, status="incomplete", incomplete_details=limit)))
    assert m.send_request(SYSTEM_USER) == {"text": "", "tool_calls": [{"id": "a", "name": "click", "arguments": {}}],
                                           "provider_meta": {}}
    assert capfd.readouterr().out == (
        "   Responses status incomplete after 2 complete call(s): accepted, 2 trailing item(s) dropped\n")

    # Another reason is an error; so is a cut without any complete call.
    for details, kept in [({"reason": "content_filter"}, items), (limit, items[2:])]:
        server.push(json_reply(responses_answer(*kept, status="incomplete", incomplete_details=details)),
                    json_reply(responses_answer(output_message("next"))))
        assert m.send_request(SYSTEM_USER)["text"] == "next"
        assert (f"(attempt 1/3): OpenAI API request failed: Responses status incomplete: {compact(details)}\n"
                in capfd.readouterr().out)

    # A call answered without its async flag: one warning, the answer used all the same.
    server.push(json_reply(responses_answer(output_call("click", call_id="s1", is_async=False),
                                            output_call("scroll", call_id="s2", is_async=False))))
    assert [c["id"] for c in m.send_request(SYSTEM_USER)["tool_calls"]] == ["s1", "s2"]
    assert capfd.readouterr().out == ASYNC_WARNING


# ------------------------------------------------------------ OpenAI chat route

def test_openai_chat_route(an, server):
    # Text mode goes to chat completions even for an async model.
    server.push(json_reply(chat_answer("plain")))
    assert manager(an, "openai", "gpt-6-astra", mode="text").send_request(SYSTEM_USER, SHOT) == "plain"
    assert body_text(server) == compact({
        "model": "gpt-6-astra",
        "messages": [SYSTEM_USER[0], {"role": "user", "content": [{"type": "text", "text": "hello"},
                                                                 {"type": "image_url", "image_url": {"url": IMAGE_URL}}]}],
        "max_completion_tokens": 4000, "verbosity": "medium", "reasoning_effort": "low"})

    # An unknown model: no effort; a list content shrinks to its first text part.
    calls = [{"id": "k", "type": "function", "function": {"name": "click", "arguments": '{"id": 3}'}},
             {"id": None, "type": "function", "function": {"name": "done", "arguments": {"value": "ok"}}}]
    usage = {"prompt_tokens": 120, "completion_tokens": 80, "total_tokens": 200, "prompt_tokens_details": {"cached_tokens": 64}}
    server.push(json_reply(chat_answer(None, tool_calls=calls, usage=usage)))
    m = manager(an, "openai", "gpt-9-mini")
    parts = [{"type": "image_url", "image_url": {"url": "old"}}, {"type": "text", "text": "see", "cache_control": {"type": "ephemeral"}}]
    reply = m.send_request([SYSTEM_USER[0], {"role": "user", "content": parts}], SHOT)
    tools = json.loads(body_text(server, 1))["tools"]
    assert [t["function"]["name"] for t in tools] == [t["name"] for t in main_tools(an)]
    assert all(t["function"]["strict"] is True for t in tools)
    assert body_text(server, 1) == compact({
        "model": "gpt-9-mini",
        "messages": [SYSTEM_USER[0], {"role": "user", "content": [{"type": "text", "text": "see"},
                                                                 {"type": "image_url", "image_url": {"url": IMAGE_URL}}]}],
        "max_completion_tokens": 4000, "verbosity": "medium", "tools": tools, "tool_choice": "required"})
    assert reply == {"text": "", "tool_calls": [{"id": "k", "name": "click", "arguments": {"id": 3}},
                                                {"id": "call_1", "name": "done", "arguments": {"value": "ok"}}],
                     "provider_meta": {}}
    assert m.last_usage == {"input_tokens": 120, "output_tokens": 80, "total_tokens": 200, "context_tokens": 120}


def test_openai_http_error_is_one_line(an, server):
    server.push(*[Reply(status=401, body='{"error":"bad key"}')] * 3)
    with pytest.raises(Exception) as info:
        manager(an, "openai", "gpt-9-mini").send_request(SYSTEM_USER)
    assert str(info.value) == 'OpenAI API request failed: HTTP 401: {"error":"bad key"}'


# ------------------------------------------------------------ OpenRouter chat route

def test_openrouter_chat_body_for_gemini(an, server):
    tool_parts = [{"type": "text", "text": "A"}, {"type": "image_url", "image_url": {"url": "x"}}, {"type": "text", "text": "B"}]
    history = HISTORY[:3] + [{"role": "tool", "tool_call_id": "c1", "content": tool_parts}, HISTORY[4]]
    server.push(json_reply(chat_answer("ok")))
    manager(an, "openrouter", "gemini-3.6-flash").send_request(history, SHOT)
    wrapped = [{"type": "function", "function": t} for t in main_tools(an)]
    assert body_text(server) == compact({
        "model": "google/gemini-3.6-flash",
        "messages": history[:3] + [
            {"role": "tool", "tool_call_id": "c1", "content": '{"tool_response":"A\\nB"}'},
            {"role": "user", "content": [{"type": "text", "text": "next"}, {"type": "image_url", "image_url": {"url": IMAGE_URL}}]}],
        "temperature": 0.2, "max_tokens": 10000, "route": "fallback", "provider": {"sort": "throughput"},
        "reasoning": {"effort": "minimal"}, "tools": wrapped, "tool_choice": "required"})


@pytest.mark.parametrize("model, api_name, tail", [
    ("qwen3.8-flash", "qwen/qwen3.8-flash", {"reasoning": {"effort": "low"}, "tool_choice": "auto"}),
    # Not a catalog id: its own record has no effort, the first catalog entry with its api name does.
    ("openai/gpt-6-astra", "openai/gpt-6-astra", {"reasoning": {"effort": "low"}, "tool_choice": "required"}),
    ("vendor/unknown", "vendor/unknown", {"tool_choice": "required"}),
])
def test_openrouter_chat_settings_from_the_model(an, server, model, api_name, tail):
    history = SYSTEM_USER + [{"role": "tool", "tool_call_id": "c", "content": [{"type": "text", "text": "A"}]}]
    server.push(json_reply(chat_answer("ok")))
    manager(an, "openrouter", model).send_request(history)
    body = json.loads(body_text(server))
    assert body["model"] == api_name and body["messages"][2]["content"] == "A"
    assert list(body)[:6] == ["model", "messages", "temperature", "max_tokens", "route", "provider"]
    assert {k: v for k, v in body.items() if k in ("reasoning", "tool_choice")} == tail
    assert list(body)[-2:] == ["tools", "tool_choice"]


def test_openrouter_reasoning_details_round_trip(an, server):
    details = [{"type": "reasoning.encrypted", "data": "x"}, {"type": "reasoning.text", "text": "y"}]
    answer = chat_answer("thought")
    answer["choices"][0]["message"]["reasoning_details"] = details
    server.push(json_reply(answer))
    m = manager(an, "openrouter", "claude-opus-5")
    reply = m.send_request(SYSTEM_USER)
    assert reply == {"text": "thought", "tool_calls": [],
                     "provider_meta": {"provider": "openrouter", "reasoning_details": details}}
    turn2 = SYSTEM_USER + [{"role": "assistant", "content": "thought", "provider_meta": reply["provider_meta"], "tool_calls": []},
                           {"role": "user", "content": "go", "provider_meta": reply["provider_meta"]}]
    server.push(json_reply(chat_answer("ok", reasoning_details=details)))  # outside the message: not kept
    assert m.send_request(turn2)["provider_meta"] == {}
    assert json.loads(body_text(server, 1))["messages"][2:] == [
        {"role": "assistant", "content": "thought", "tool_calls": [], "reasoning_details": details},
        {"role": "user", "content": "go"}]


def test_openrouter_text_mode_and_errors(an, server):
    server.push(json_reply(chat_answer("words")))
    assert manager(an, "openrouter", "gpt-6-astra", mode="text").send_request(SYSTEM_USER) == "words"
    body = json.loads(body_text(server))
    assert "tools" not in body and "tool_choice" not in body and "input" not in body

    server.push(*[Reply(status=400, body="bad request")] * 3)
    with pytest.raises(Exception) as info:
        manager(an, "openrouter", "claude-opus-5").send_request(SYSTEM_USER)
    assert str(info.value) == "OpenRouter API request failed: HTTP 400\nResponse Body: bad request"


# ------------------------------------------------------------ Perplexity agent route

def test_perplexity_own_route(an, server):
    answer = {"output": [
        {"type": "message", "content": [{"type": "output_text", "text": ""}, {"type": "output_text", "text": "hello"}]},
        {"type": "function_call", "call_id": "None", "id": 42, "name": "click", "arguments": '{"id": 2}', "status": "in_progress"},
        {"type": "function_call", "call_id": "", "name": "done"},
    ], "usage": {"input_tokens": 9, "output_tokens": 1}, "status": "failed"}
    server.push(json_reply(answer))
    m = manager(an, "perplexity", "claude-opus-5")
    reply = m.send_request(HISTORY, SHOT)
    flat = [{"type": "function", "name": t["name"], "parameters": t["parameters"], "description": t["description"]}
            for t in main_tools(an)]
    assert body_text(server) == compact({
        "model": "anthropic/claude-opus-5", "input": history_input(async_flags=False, typed=True), "max_output_tokens": 10000,
        "reasoning": {"effort": "low"}, "instructions": "rules", "tools": flat, "tool_choice": "required"})
    assert reply == {"text": "hello", "tool_calls": [{"id": "42", "name": "click", "arguments": {"id": 2}},
                                                     {"id": "call_1", "name": "done", "arguments": {}}],
                     "provider_meta": {}}
    assert m.last_usage == {"input_tokens": 9, "output_tokens": 1, "total_tokens": 10, "context_tokens": 9}


@pytest.mark.parametrize("messages, cli_agent, instructions, image", [
    ([{"role": "system", "content": None}, {"role": "user", "content": "u"}], False, "None", True),
    ([{"role": "system", "content": [{"type": "image_url"}]}, {"role": "user", "content": "u"}], False, None, True),
    ([{"role": "system", "content": [{"type": "text", "text": "first"}, {"type": "text", "text": "second"}]},
      {"role": "user", "content": "u"}], False, "first", True),
    ([{"role": "system"}, {"role": "user", "content": "u"}], True, None, False),
    ([{"role": "user", "content": "u"}], False, None, True),
    ([{"role": "user", "content": "u"}, {"role": "tool", "tool_call_id": "t", "content": "r"}], False, None, False),
])
def test_perplexity_system_and_image_rules(an, server, messages, cli_agent, instructions, image):
    server.push(json_reply({"output": []}))
    manager(an, "perplexity", "kimi-k3", cli_agent=cli_agent).send_request(messages, SHOT)
    body = json.loads(body_text(server))
    assert body.get("instructions") == instructions
    user = body["input"][0]["content"]
    assert user == [{"type": "input_text", "text": "u"}] + ([{"type": "input_image", "image_url": IMAGE_URL}] if image else [])


def test_perplexity_text_mode_and_errors(an, server):
    server.push(json_reply({"output": [output_call("click"), output_message("just text")]}))
    assert manager(an, "perplexity", "kimi-k3", mode="text").send_request(SYSTEM_USER) == "just text"
    assert list(json.loads(body_text(server))) == ["model", "input", "max_output_tokens", "reasoning", "instructions"]

    server.push(*[Reply(status=503, body="x")] * 3)
    with pytest.raises(Exception) as info:
        manager(an, "perplexity", "kimi-k3").send_request(SYSTEM_USER)
    assert str(info.value) == "Perplexity API request failed: HTTP 503\nResponse Body: x"


# ------------------------------------------------------------ the manager around them

def test_fallback_from_chat_route_to_responses_route(an, server, capfd):
    m = manager(an, "openrouter", "gemini-3.6-flash", cli_agent=True)
    server.push(*[Reply(status=502, body="gateway")] * 3)
    server.push(json_reply(responses_answer(output_call("click", {"id": 1}, call_id="f1"), usage=USAGE)))
    reply = m.send_request(SYSTEM_USER)
    assert reply["tool_calls"] == [{"id": "f1", "name": "click", "arguments": {"id": 1}}]
    bodies = [r.json() for r in server.requests]
    assert [b["model"] for b in bodies] == ["google/gemini-3.6-flash"] * 3 + ["openai/gpt-6-astra"]
    assert all("messages" in b for b in bodies[:3]) and "input" in bodies[3]
    assert (m.model, m.display_name) == ("google/gemini-3.6-flash", "Gemini 3.6 Flash")
    assert m.last_usage["total_tokens"] == 120
    out = capfd.readouterr().out.splitlines()
    assert out[-2:] == ["⚠️ Gemini 3.6 Flash failed 3 attempts — this step only, falling back to GPT-6 Astra...",
                        "↩️ Back on Gemini 3.6 Flash for the next step."]
