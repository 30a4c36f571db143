"""LLMManager end to end against the scripted provider server for Anthropic
and Google: exact request bodies and headers, the answers as the agent sees
them, usage, error texts; and the Vertex AI route with a fake gcloud, in
fresh interpreters because the token cache belongs to the process."""
import json
import os
import time

import pytest

from provider_kit import (FakeGcloud, PROVIDER_KEYS, ProviderServer, Reply, function_call, gemini_answer, json_reply,
                          messages_answer, tool_use)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.fixture
def server(monkeypatch):
    with ProviderServer() as s:
        monkeypatch.setenv("CORVANE_LLM_API_URL", s.url("/api"))
        yield s


TRANSPORT_HEADERS = {"host", "user-agent", "accept", "accept-encoding", "content-length"}


def adapter_headers(seen):
    """The headers the adapter chose, in order (the HTTP client's own left out)."""
    return [(k, v) for k, v in seen.headers if k.lower() not in TRANSPORT_HEADERS]


WIRE_CALLS = [
    {"id": "toolu_a", "type": "function", "function": {"name": "click", "arguments": '{"id": 3}'}},
    {"id": "toolu_b", "type": "function", "function": {"name": "scroll", "arguments": {"direction": "down"}}},
]
MARKED = [{"type": "text", "text": "scrolled", "cache_control": {"type": "ephemeral"}}]
SIX = [
    {"role": "system", "content": "be brief"},
    {"role": "user", "content": "open the page"},
    {"role": "assistant", "content": "Clicking", "tool_calls": WIRE_CALLS},
    {"role": "tool", "tool_call_id": "toolu_a", "content": "clicked"},
    {"role": "tool", "tool_call_id": "toolu_b", "content": MARKED, "is_error": True},
    {"role": "user", "content": "what now?"},
]


# ---------------------------------------------------------------- Anthropic

def test_anthropic_request_golden(an, server):
    server.push(json_reply(messages_answer("ok")))
    an.LLMManager("anthropic", "claude-haiku-4.5", api_key="sk-ant-secret-1").send_request(SIX, "SU1H")
    seen = server.requests[0]
    assert (seen.method, seen.path) == ("POST", "/api")
    assert adapter_headers(seen) == [("x-api-key", "sk-ant-secret-1"), ("anthropic-version", "2023-06-01"),
                                     ("content-type", "application/json")]
    body = seen.json()
    tools = body.pop("tools")
    expected = {
        "model": "claude-haiku-4-5-20251001",
        "messages": [
            {"role": "user", "content": "open the page"},
            {"role": "assistant", "content": [
                {"type": "text", "text": "Clicking"},
                {"type": "tool_use", "id": "toolu_a", "name": "click", "input": {"id": 3}},
                {"type": "tool_use", "id": "toolu_b", "name": "scroll", "input": {"direction": "down"}},
            ]},
            {"role": "user", "content": [
                {"type": "tool_result", "tool_use_id": "toolu_a", "content": "clicked"},
                {"type": "tool_result", "tool_use_id": "toolu_b", "content": "scrolled", "is_error": True,
                 "cache_control": {"type": "ephemeral"}},
            ]},
            {"role": "user", "content": [
                {"type": "text", "text": "what now?"},
                {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "SU1H"}},
            ]},
        ],
        "max_tokens": 4000,
        "top_p": 0.5,
        "top_k": 40,
        "system": [{"type": "text", "text": "be brief", "cache_control": {"type": "ephemeral"}}],
        "tool_choice": {"type": "any"},
    }
    assert compact(body) == compact(expected)
    assert list(seen.json())[-2:] == ["tools", "tool_choice"]
    assert tools[0]["name"] == "reasoning" and list(tools[0]) == ["name", "input_schema", "description"]
    text = compact(tools)
    assert '"strict"' not in text and "maxItems" not in text and "minItems" not in text


@pytest.mark.parametrize(
    "model, mode, middle",
    [
        ("claude-haiku-4.5", {}, '"max_tokens":4000,"top_p":0.5,"top_k":40,"system"'),
        # The agent forces a tool on every turn, which the API refuses beside thinking.
        ("claude-opus-5", {}, '"max_tokens":4000,"thinking":{"type":"disabled"},"output_config":{"effort":"low"},"system"'),
        ("claude-opus-5", {"mode": "text"},
         '"max_tokens":4000,"thinking":{"type":"adaptive"},"output_config":{"effort":"low"},"system"'),
        ("some-new-model", {}, '"max_tokens":4000,"system"'),
    ],
)
def test_anthropic_sampling_and_thinking_by_model(an, server, model, mode, middle):
    server.push(json_reply(messages_answer("ok")))
    an.LLMManager("anthropic", model, api_key="k", **mode).send_request(SIX[:2])
    assert middle in server.requests[0].body.decode()


def test_anthropic_answer_usage_and_text_mode(an, server):
    usage = {"input_tokens": 100, "output_tokens": 20, "cache_read_input_tokens": 30,
             "cache_creation_input_tokens": 5}
    answer = messages_answer({"type": "thinking", "thinking": "hmm", "signature": "s"}, "T1",
                             tool_use("click", {"id": 4}, id=None), "", "T2", tool_use("done", "bad input"),
                             usage=usage)
    server.push(json_reply(answer), json_reply(answer))
    m = an.LLMManager("anthropic", "claude-opus-5", api_key="k")
    assert m.send_request(SIX) == {
        "text": "T1\nT2",
        "tool_calls": [{"id": "call_2", "name": "click", "arguments": {"id": 4}},
                       {"id": "toolu_1", "name": "done", "arguments": {}}],
        "provider_meta": {},
    }
    assert m.last_usage == {"input_tokens": 100, "output_tokens": 20, "total_tokens": 120, "context_tokens": 135}

    text_mode = an.LLMManager("anthropic", "claude-opus-5", api_key="k", mode="text")
    assert text_mode.send_request(SIX[:2], "SU1H") == "T1"  # the first text block only
    body = server.requests[1].json()
    assert "tools" not in body and "tool_choice" not in body
    assert body["messages"][0]["content"][1]["type"] == "image"


def test_anthropic_failure_texts(an, server, capfd):
    server.push(*[Reply(status=529, body='{"type":"error","error":{"type":"overloaded_error"}}')] * 3)
    with pytest.raises(Exception) as info:
        an.LLMManager("anthropic", "claude-opus-5", api_key="k").send_request(SIX)
    assert str(info.value) == ('Anthropic API request failed: HTTP 529\n'
                               'Response Body: {"type":"error","error":{"type":"overloaded_error"}}')
    server.push(Reply(body="<html>"), json_reply(messages_answer("fine")))
    assert an.LLMManager("anthropic", "claude-opus-5", api_key="k").send_request(SIX)["text"] == "fine"
    assert "Anthropic API request failed: parse error" in capfd.readouterr().out


# ---------------------------------------------------------------- Google

GOOGLE_META = {"provider": "google", "signatures": {"fc-1": "sig-1"}, "native_ids": ["fc-1"]}
GOOGLE_HISTORY = [
    {"role": "system", "content": "be brief"},
    {"role": "user", "content": "open the page"},
    {"role": "assistant", "content": "Clicking", "provider_meta": GOOGLE_META, "tool_calls": [
        {"id": "fc-1", "type": "function", "function": {"name": "click", "arguments": '{"id": 3}'}},
        {"id": "call_1", "type": "function", "function": {"name": "scroll", "arguments": "{}"}},
    ]},
    {"role": "tool", "tool_call_id": "fc-1", "content": "clicked"},
    {"role": "tool", "tool_call_id": "call_1", "content": MARKED},
    {"role": "tool", "tool_call_id": "unknown", "name": "wait", "content": "waited"},
    {"role": "tool", "tool_call_id": "unknown-2", "content": "?"},
]


def test_google_direct_request_golden(an, server):
    server.push(json_reply(gemini_answer("ok")))
    m = an.LLMManager("google", "gemini-3.6-flash", api_key="AIza-secret-1")
    m.send_request(GOOGLE_HISTORY, "SU1H")
    seen = server.requests[0]
    assert (seen.method, seen.path) == ("POST", "/api/gemini-3.6-flash:generateContent")
    assert adapter_headers(seen) == [("x-goog-api-key", "AIza-secret-1"), ("Content-Type", "application/json")]
    body = seen.json()
    tools = body.pop("tools")
    expected = {
        "contents": [
            {"role": "user", "parts": [{"text": "open the page"}]},
            {"role": "model", "parts": [
                {"text": "Clicking"},
                {"functionCall": {"name": "click", "args": {"id": 3}}, "thoughtSignature": "sig-1"},
                {"functionCall": {"name": "scroll", "args": {}}},
            ]},
            # One content answers every call of the model's turn, in call order.
            {"role": "user", "parts": [
                {"functionResponse": {"id": "fc-1", "name": "click", "response": {"output": "clicked"}}},
                {"functionResponse": {"name": "scroll", "response": {"output": "scrolled"}}},
                {"functionResponse": {"name": "wait", "response": {"output": "waited"}}},
                {"functionResponse": {"name": "tool", "response": {"output": "?"}}},
                {"inlineData": {"mimeType": "image/jpeg", "data": "SU1H"}},
            ]},
        ],
        "systemInstruction": {"parts": [{"text": "be brief"}], "role": "user"},
        "toolConfig": {"functionCallingConfig": {"mode": "ANY"}},
        "generationConfig": {"maxOutputTokens": 10000, "thinkingConfig": {"thinking_level": "LOW"}},
    }
    assert compact(body) == compact(expected)
    assert list(seen.json())[2:4] == ["tools", "toolConfig"]
    declarations = tools[0]["functionDeclarations"]
    assert len(tools) == 1 and declarations[0]["name"] == "reasoning"
    assert declarations[0]["parameters"]["type"] == "OBJECT" and "additionalProperties" not in compact(tools)


def test_google_answer_and_provider_meta_round_trip(an, server):
    answer = gemini_answer({"text": "thinking it over", "thought": True}, "Clicking",
                           function_call("click", {"id": 3}),
                           function_call("done", {"value": "x"}, id="fc-9", signature="sig-9"),
                           usage={"promptTokenCount": 12})
    server.push(json_reply(answer), json_reply(gemini_answer("next")))
    m = an.LLMManager("google", "gemini-3.8-flash", api_key="k")
    reply = m.send_request(GOOGLE_HISTORY[:2])
    assert reply == {
        "text": "Clicking",
        "tool_calls": [{"id": "call_2", "name": "click", "arguments": {"id": 3}},
                       {"id": "fc-9", "name": "done", "arguments": {"value": "x"}}],
        "provider_meta": {"provider": "google", "signatures": {"fc-9": "sig-9"}, "native_ids": ["fc-9"]},
    }
    assert m.last_usage == {"input_tokens": 12, "output_tokens": 0, "total_tokens": 12, "context_tokens": 12}

    # The turn goes back as the history keeps it: wire calls and the meta.
    wire = [{"id": c["id"], "type": "function", "function": {"name": c["name"], "arguments": json.dumps(c["arguments"])}}
            for c in reply["tool_calls"]]
    history = GOOGLE_HISTORY[:2] + [
        {"role": "assistant", "content": reply["text"], "tool_calls": wire, "provider_meta": reply["provider_meta"]},
        {"role": "tool", "tool_call_id": "call_2", "content": "clicked"},
        {"role": "tool", "tool_call_id": "fc-9", "content": "finished"},
    ]
    assert m.send_request(history)["provider_meta"] == {}
    contents = server.requests[1].json()["contents"]
    assert contents[1]["parts"][1:] == [
        {"functionCall": {"name": "click", "args": {"id": 3}}},
        {"functionCall": {"name": "done", "args": {"value": "x"}}, "thoughtSignature": "sig-9"},
    ]
    assert len(contents) == 3 and [p["functionResponse"] for p in contents[2]["parts"]] == [
        {"name": "click", "response": {"output": "clicked"}},
        {"id": "fc-9", "name": "done", "response": {"output": "finished"}},
    ]


def test_google_text_mode_and_failure_texts(an, server, capfd):
    server.push(json_reply(gemini_answer("a", function_call("f"), "b")))
    m = an.LLMManager("google", "gemini-3.6-flash", api_key="k", mode="text")
    assert m.send_request(GOOGLE_HISTORY[:2]) == "ab"
    body = server.requests[0].json()
    assert "tools" not in body and "toolConfig" not in body

    server.push(*[Reply(status=429, body='{"error":{"code":429}}')] * 3)
    with pytest.raises(Exception) as info:
        an.LLMManager("google", "gemini-3.6-flash", api_key="k").send_request(GOOGLE_HISTORY[:2])
    assert str(info.value) == 'Google Gemini API request failed: HTTP 429: {"error":{"code":429}}'
    assert len(server.requests) == 4


# ---------------------------------------------------------------- Vertex AI

VERTEX_RUN = """
import json, sys, threading
import Corvane.web.agent_native as an
m = an.LLMManager("google", "gemini-3.6-flash-vertex")
out = []
def send():
    try:
        out.append(m.send_request([{{"role": "user", "content": "hi"}}])["text"])
    except Exception as e:
        out.append("error: " + str(e))
{body}
print(json.dumps(out))
"""
TWO_IN_TURN = "send()\nsend()"
TWO_THREADS = "ts = [threading.Thread(target=send) for _ in range(2)]\n[t.start() for t in ts]\n[t.join() for t in ts]"


@pytest.fixture
def vertex(tmp_path, fresh):
    """Runs VERTEX_RUN in a fresh interpreter with the fake gcloud on PATH and
    the scripted server as the endpoint; returns (results, stdout)."""
    gcloud = FakeGcloud(tmp_path / "gcloud")
    with ProviderServer() as server:
        def run(body, path=None, **env):
            full = {**gcloud.env(), "CORVANE_LLM_API_URL": server.url("/vx"), "VERTEX_PROJECT_ID": "proj-1", **env}
            if path is not None:
                full["PATH"] = path
            proc = fresh(VERTEX_RUN.format(body=body), env=full, drop_env=["VERTEX_LOCATION", *PROVIDER_KEYS])
            return json.loads(proc.stdout.strip().splitlines()[-1]), proc.stdout

        run.gcloud, run.server = gcloud, server
        yield run


def bearers(server):
    return [r.header("Authorization") for r in server.requests]


def test_vertex_token_fetched_once_and_trimmed(vertex):
    vertex.gcloud.configure(out="  \n ya29.token-{n} \r\n", err="Updated property [core/project].\n")
    vertex.server.push(json_reply(gemini_answer("one")), json_reply(gemini_answer("two")))
    results, _ = vertex(TWO_IN_TURN)
    assert results == ["one", "two"]
    assert vertex.server.requests[0].path == "/vx/gemini-3.6-flash:generateContent"
    for seen in vertex.server.requests:
        assert adapter_headers(seen) == [("Authorization", "Bearer ya29.token-1"), ("Content-Type", "application/json")]
    assert vertex.gcloud.runs() == [{"args": ["auth", "print-access-token"], "stdin": "/dev/null"}]


def test_vertex_two_threads_share_one_gcloud_run(vertex):
    vertex.gcloud.configure(out="ya29.token-{n}", delay=0.5)
    vertex.server.push(json_reply(gemini_answer("a")), json_reply(gemini_answer("a")))
    results, _ = vertex(TWO_THREADS)
    assert results == ["a", "a"]
    assert bearers(vertex.server) == ["Bearer ya29.token-1"] * 2
    assert len(vertex.gcloud.runs()) == 1


@pytest.mark.parametrize(
    "config, path, error",
    [
        ({"err": "\nERROR: (gcloud.auth.print-access-token) not logged in\n", "status": 1}, None,
         "gcloud auth print-access-token failed: ERROR: (gcloud.auth.print-access-token) not logged in"),
        ({"out": " \n\t"}, None, "gcloud returned an empty Vertex access token"),
        ({}, "/nonexistent-bin", "could not run gcloud for Vertex credentials: No such file or directory"),
    ],
)
def test_vertex_gcloud_failures(vertex, config, path, error):
    vertex.gcloud.configure(**config)
    results, out = vertex("send()", path=path)
    assert results == ["error: Google Gemini API request failed: " + error]
    assert vertex.server.requests == []  # nothing is posted without a token
    # A failure caches nothing: every attempt asks gcloud again.
    assert len(vertex.gcloud.runs()) == (0 if path else 3)
    assert out.count("(attempt ") == 2


def test_vertex_rejected_token_is_replaced_and_never_shown(vertex):
    vertex.gcloud.configure(out="ya29.token-{n}\n")
    vertex.server.push(Reply(status=401, body='{"error":"ya29.token-1 is not valid"}'), json_reply(gemini_answer("ok")))
    results, out = vertex("send()")
    assert results == ["ok"]
    assert bearers(vertex.server) == ["Bearer ya29.token-1", "Bearer ya29.token-2"]
    assert 'Google Gemini API request failed: HTTP 401: {"error":"*** is not valid"}' in out
    assert "ya29.token-1" not in out


def test_vertex_grandchild_holding_the_pipes_does_not_hold_up_the_request(vertex):
    # gcloud leaves a process behind that holds its pipes: the token still
    # comes back as soon as gcloud itself has exited.
    vertex.gcloud.configure(grandchild=True)
    vertex.server.push(json_reply(gemini_answer("ok")))
    start = time.monotonic()
    results, _ = vertex("send()")
    assert results == ["ok"]
    assert time.monotonic() - start < 20
    holder = int((vertex.gcloud.folder / "grandchild.pid").read_text())
    os.kill(holder, 9)
