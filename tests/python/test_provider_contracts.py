"""The agent's normal step (a reasoning call and an action in one model turn,
their two results, then the next page) as each provider receives it, and
the answers read back, held against the request and answer types that the
providers publish in their own SDK packages, not only against our reading
of them. The SDKs are test-only dependencies installed by scripts/setup_tests.sh;
a missing one fails this file instead of skipping it. Beside the types,
two rules that the APIs enforce and no type can state are checked here
too: Gemini wants one content answering every call of a model turn, and
Anthropic refuses thinking beside a forced tool choice."""
import collections.abc

import pydantic
import pytest
from anthropic.types.message_create_params import MessageCreateParamsNonStreaming
from google.genai import types as gemini
from perplexity.types.response_create_params import ResponseCreateParamsNonStreaming
from perplexity.types.response_create_response import ResponseCreateResponse

from provider_kit import ProviderServer, function_call, gemini_answer, json_reply, output_call, responses_answer

SHOT = "SU1H"
STEP = [
    {"role": "system", "content": "be brief"},
    {"role": "user", "content": "open the page"},
    {"role": "assistant", "content": "", "tool_calls": [
        {"id": "call_a", "type": "function", "function": {"name": "reasoning", "arguments": '{"thought": "the link"}'}},
        {"id": "call_b", "type": "function", "function": {"name": "click", "arguments": '{"index": 3}'}}]},
    {"role": "tool", "tool_call_id": "call_a", "content": "noted"},
    {"role": "tool", "tool_call_id": "call_b", "content": "clicked"},
    {"role": "user", "content": "what now?"},
]


@pytest.fixture
def server(monkeypatch):
    with ProviderServer() as s:
        monkeypatch.setenv("CORVANE_LLM_API_URL", s.url("/api"))
        yield s


# Kept for the whole run: what they validate lazily needs them alive.
ANTHROPIC_REQUEST = pydantic.TypeAdapter(MessageCreateParamsNonStreaming)
PERPLEXITY_REQUEST = pydantic.TypeAdapter(ResponseCreateParamsNonStreaming)


def settled(value):
    """What pydantic validated, walked through: it checks the members typed
    as iterables only while they are read."""
    if isinstance(value, dict):
        return {k: settled(v) for k, v in value.items()}
    if isinstance(value, collections.abc.Iterable) and not isinstance(value, (str, bytes)):
        return [settled(v) for v in value]
    return value


def published_gemini(body):
    for content in body["contents"] + [body["systemInstruction"]]:
        gemini.Content.model_validate(content)
    for tool in body["tools"]:
        gemini.Tool.model_validate(tool)
    gemini.ToolConfig.model_validate(body["toolConfig"])
    gemini.GenerationConfig.model_validate(body["generationConfig"])
    assert list(body) == ["contents", "systemInstruction", "tools", "toolConfig", "generationConfig"]
    # "the number of function response parts is equal to the number of
    # function call parts of the function call turn"
    contents = body["contents"]
    for turn, answer in zip(contents, contents[1:]):
        calls = [p["functionCall"]["name"] for p in turn["parts"] if "functionCall" in p]
        if turn["role"] == "model" and calls:
            assert [p["functionResponse"]["name"] for p in answer["parts"] if "functionResponse" in p] == calls


def published_anthropic(body):
    settled(ANTHROPIC_REQUEST.validate_python(body))
    # "Thinking may not be enabled when tool_choice forces tool use"
    if body.get("tool_choice", {}).get("type") in ("any", "tool"):
        assert body.get("thinking", {"type": "disabled"})["type"] == "disabled"


def published_perplexity(body):
    settled(PERPLEXITY_REQUEST.validate_python(body))


GEMINI_RESULTS = {"role": "user", "parts": [
    {"functionResponse": {"name": "reasoning", "response": {"output": "noted"}}},
    {"functionResponse": {"name": "click", "response": {"output": "clicked"}}},
]}
ANTHROPIC_RESULTS = {"role": "user", "content": [
    {"type": "tool_result", "tool_use_id": "call_a", "content": "noted"},
    {"type": "tool_result", "tool_use_id": "call_b", "content": "clicked"},
]}


def message_items(body):
    return [item for item in body["input"] if "role" in item]


@pytest.mark.parametrize("provider, model, published, expect", [
    pytest.param("google", "gemini-3.6-flash", published_gemini,
                 lambda body: body["contents"][2] == GEMINI_RESULTS and len(body["contents"]) == 4,
                 id="gemini answers both calls in one content"),
    pytest.param("anthropic", "claude-opus-5", published_anthropic,
                 lambda body: (body["thinking"], body["tool_choice"], body["messages"][2])
                 == ({"type": "disabled"}, {"type": "any"}, ANTHROPIC_RESULTS),
                 id="anthropic with an effort forces the tool without thinking"),
    pytest.param("anthropic", "claude-haiku-4.5", published_anthropic,
                 lambda body: "thinking" not in body and body["messages"][2] == ANTHROPIC_RESULTS,
                 id="anthropic without an effort sends no thinking"),
    pytest.param("perplexity", "kimi-k3", published_perplexity,
                 lambda body: [i["type"] for i in message_items(body)] == ["message"] * 2,
                 id="perplexity's own route types its message items"),
    pytest.param("perplexity", "gpt-6-astra-medium", published_perplexity,
                 lambda body: [i["type"] for i in message_items(body)] == ["message"] * 2,
                 id="perplexity's responses route types its message items"),
])
def test_a_two_call_step_is_sent_as_the_provider_publishes_it(an, server, provider, model, published, expect):
    server.push(json_reply({}))
    an.LLMManager(provider, model, api_key="k").send_request(STEP, SHOT)
    body = server.requests[0].json()
    published(body)
    assert expect(body), body


def perplexity_answer(**extra):
    """A requires_action answer in the shape Perplexity's types give it."""
    answer = responses_answer(
        output_call("reasoning", {"thought": "t"}, call_id="call_r", status="requires_action"),
        output_call("click", {"index": 3}, call_id="call_c", status="requires_action"),
        status="requires_action", created_at=1, usage={"input_tokens": 50, "output_tokens": 7, "total_tokens": 57},
        **extra)
    ResponseCreateResponse.model_validate(answer)
    return answer


def gemini_thinking_answer():
    answer = gemini_answer({"text": "weighing it", "thought": True}, function_call("reasoning", {"thought": "t"}),
                           function_call("click", {"index": 3}),
                           usage={"promptTokenCount": 1520, "candidatesTokenCount": 61, "thoughtsTokenCount": 200,
                                  "totalTokenCount": 1781})
    gemini.GenerateContentResponse.model_validate(answer)
    return answer


CALLS = [("reasoning", {"thought": "t"}), ("click", {"index": 3})]


@pytest.mark.parametrize("provider, model, answer, usage", [
    pytest.param("perplexity", "kimi-k3", perplexity_answer, {"input_tokens": 50, "output_tokens": 7},
                 id="perplexity's own route runs the calls of a requires_action answer"),
    pytest.param("perplexity", "gpt-6-astra-medium", perplexity_answer, {"input_tokens": 50, "output_tokens": 7},
                 id="perplexity's responses route runs the calls of a requires_action answer"),
    pytest.param("google", "gemini-3.6-flash", gemini_thinking_answer,
                 {"input_tokens": 1520, "output_tokens": 261, "total_tokens": 1781},
                 id="gemini's thinking tokens count as output"),
])
def test_answers_are_read_as_the_provider_publishes_them(an, server, provider, model, answer, usage):
    server.push(json_reply(answer()))
    m = an.LLMManager(provider, model, api_key="k")
    reply = m.send_request(STEP[:2])
    assert [(c["name"], c["arguments"]) for c in reply["tool_calls"]] == CALLS
    assert len(server.requests) == 1
    assert {k: m.last_usage[k] for k in usage} == usage
