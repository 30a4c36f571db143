"""The history module functions as a host calls them: stored values of every
form, the record round trip, tool slots and wire calls. The codec's own
tables are in tests/cpp/agent/history_view_test.cpp; these check what the
Python faces add (str(), None and truthiness rules, the dict and list forms,
the raised kinds)."""
import json

import pytest


class BadStr:
    def __str__(self):
        raise ValueError("no text")


CALL = {"id": "c1", "type": "function",
        "function": {"name": "input", "arguments": json.dumps({"id": 3, "value": "a \"q\"\n\U0001F600"})}}


@pytest.mark.parametrize("stored, content, calls, meta", [
    (None, "None", [], {}),
    (5, "5", [], {}),
    ("", "", [], {}),
    ('{"content": "a", "tool_calls": [', '{"content": "a", "tool_calls": [', [], {}),
    ("[1, 2]", "[1, 2]", [], {}),
    ('{"tool_calls": []}', '{"tool_calls": []}', [], {}),
    ('{"tool_calls": [{"id": 1}]}', "", [{"id": 1}], {}),
    ('{"content": true, "tool_calls": [], "provider_meta": 3}', "True", [], {}),
    ('<Step_no=2 />\n{"memory": "m"}', '<Step_no=2 />\n{"memory": "m"}', [], {}),
    ("lone \ud800 surrogate", "lone ? surrogate", [], {}),
])
def test_stored_values_decode_without_raising(an, stored, content, calls, meta):
    step = an.decode_step(stored)
    assert list(step) == ["content", "tool_calls", "meta"]
    assert step == {"content": content, "tool_calls": calls, "meta": meta}


@pytest.mark.parametrize("text, calls, meta", [
    ("plain", [], None),
    ("say \"hi\"\nthen \U0001F600 and é", [CALL], {"thought_signature": "s", "n": [1, 2]}),
    ("", [CALL, CALL], None),
])
def test_records_round_trip(an, text, calls, meta):
    record = an.encode_step(text, calls, meta)
    assert an._looks_native(record) is True
    assert an.decode_step(record) == {"content": text, "tool_calls": calls, "meta": meta or {}}
    assert list(json.loads(record)) == ["content", "tool_calls"] + (["provider_meta"] if meta else [])


@pytest.mark.parametrize("text, calls, meta, stored", [
    (None, None, None, '{"content":"","tool_calls":[]}'),
    (False, {"id": 1}, {}, '{"content":"","tool_calls":[]}'),
    (0, "x", 0, '{"content":"","tool_calls":[]}'),
    (7, [], [1], '{"content":"7","tool_calls":[],"provider_meta":[1]}'),
    ("t", (), "m", '{"content":"t","tool_calls":[],"provider_meta":"m"}'),
])
def test_encode_step_reads_its_arguments_loosely(an, text, calls, meta, stored):
    assert an.encode_step(text, calls, meta) == stored


def test_encode_step_raises_for_values_without_json_form(an):
    with pytest.raises(TypeError):
        an.encode_step("t", [{1: "x"}])
    with pytest.raises(ValueError, match="no text"):
        an.encode_step(BadStr(), [])


def test_looks_native_is_narrower_than_decoding(an):
    only_calls = '{"tool_calls": [{"id": "c"}]}'
    assert an._looks_native(only_calls) is False
    assert an.decode_step(only_calls)["tool_calls"] == [{"id": "c"}]
    assert an._looks_native(None) is False


@pytest.mark.parametrize("raw, messages", [
    (None, []),
    ("", []),
    (0, []),
    ("[]", []),
    ("done", [{"role": "user", "content": "<tool_response>\ndone\n</tool_response>"}]),
    ("  <history_compressed>\nx", [{"role": "user", "content": "  <history_compressed>\nx"}]),
    ('[{"tool_call_id": "a", "content": 5}, {"content": "b"}]',
     [{"role": "user",
       "content": '<tool_response>\n[{"tool_call_id": "a", "content": 5}, {"content": "b"}]\n</tool_response>'}]),
    ('[{"tool_call_id": "a", "content": 5}, {"tool_call_id": null}]',
     [{"role": "tool", "tool_call_id": "a", "content": "5"}, {"role": "tool", "tool_call_id": None, "content": ""}]),
])
def test_decode_results(an, raw, messages):
    assert an.decode_results(raw) == messages


def test_results_round_trip(an):
    results = [{"tool_call_id": "c1", "content": "clicked é \U0001F600"}, {"tool_call_id": 2, "content": "ok"}]
    slot = an.encode_results(results)
    assert [{k: m[k] for k in ("tool_call_id", "content")} for m in an.decode_results(slot)] == results
    assert an.decode_results() == []
    assert an.encode_results(None) == "[]"
    assert an.encode_results({"a": 1}) == '[{"a":1}]'
    assert an.encode_results(0) == "[]"


def test_wire_calls(an):
    assert an.wire_calls_from() == []
    assert an.wire_calls_from({"id": 1}) == []
    assert an.wire_calls_from([{"id": "c1", "name": "done"}, {"id": "c2", "name": "click", "arguments": {"id": 3}}]) == [
        {"id": "c1", "type": "function", "function": {"name": "done", "arguments": "{}"}},
        {"id": "c2", "type": "function", "function": {"name": "click", "arguments": '{"id":3}'}},
    ]
    for calls, missing in (([{"name": "click"}], "'id'"), ([{"id": "c"}], "'name'"), (["x"], "'id'")):
        with pytest.raises(KeyError) as info:
            an.wire_calls_from(calls)
        assert info.value.args == (missing,)


def test_snapshot_turn(an):
    def wire(name, args):
        return {"id": "c", "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}

    assert json.loads(an.snapshot_turn("  ", None)) == {"thinking": "skipped", "memory": "", "next_goal": "",
                                                       "action": []}
    turn = an.snapshot_turn(None, [wire("reasoning", {"thinking": " a ", "memory": "m", "next_goal": "g"}),
                                   wire("click", {"id": 3})])
    assert turn == ('{\n  "thinking": "a",\n  "memory": "m",\n  "next_goal": "g",\n'
                    '  "action": [\n    {\n      "type": "click",\n      "id": 3\n    }\n  ]\n}')
    assert json.loads(an.snapshot_turn(False, [wire("memory", {"next_goal": "go"})])) == {"next_goal": "go",
                                                                                          "action": []}
    # No truthiness test on the text here: False reads "False".
    assert json.loads(an.snapshot_turn(False, []))["thinking"] == "False"
