"""The tool registries, their dialects and the validation of tool calls,
through the three debug entries; the model catalogs and the missing-key error
through LLMManager in a fresh interpreter."""
import json

import pytest

from conftest import run_fresh

ACTIONS = ["new_tab", "switch_tab", "close_tab", "update_tab", "navigate_tab", "click", "hold_click",
           "input", "keyboard", "run_script", "scroll", "wait", "scratchpad", "todo_list", "update_todo", "done"]
S, I, B = {"type": "string"}, {"type": "integer"}, {"type": "boolean"}
ACTION_PARAMS = {
    "new_tab": {"value": S}, "switch_tab": {"id": I}, "close_tab": {"id": I}, "update_tab": {"value": S},
    "navigate_tab": {"value": {"type": "string", "enum": ["back", "forward", "reload"]}},
    "click": {"id": I, "times": I}, "hold_click": {"id": I, "time": I},
    "input": {"id": I, "value": S, "enter": B}, "keyboard": {"value": S}, "run_script": {"id": I, "value": S},
    "scroll": {"id": I, "direction": {"type": "string", "enum": ["up", "down", "left", "right"]}},
    "wait": {"value": S}, "scratchpad": {"value": S}, "todo_list": {"value": S}, "update_todo": {"value": S},
    "done": {"value": S},
}
DESCRIPTION_LINES = {"new_tab": 6, "switch_tab": 6, "close_tab": 7, "update_tab": 6, "navigate_tab": 10,
                     "click": 11, "hold_click": 4, "input": 10, "keyboard": 16, "run_script": 17, "scroll": 9,
                     "wait": 4, "scratchpad": 14, "todo_list": 3, "update_todo": 3, "done": 3,
                     "reasoning": 13, "memory": 7}
QUALITY_NAMES = ("click, close_tab, done, hold_click, input, keyboard, navigate_tab, new_tab, reasoning, "
                 "run_script, scratchpad, scroll, switch_tab, todo_list, update_tab, update_todo, wait")
FAST_NAMES = QUALITY_NAMES.replace("keyboard, navigate_tab", "keyboard, memory, navigate_tab").replace(" reasoning,", "")


def by_name(tools, key=lambda t: t["name"]):
    return {key(t): t for t in tools}


# ---------------------------------------------------------------- registries

@pytest.mark.parametrize("speed, note", [(None, "reasoning"), ("quality", "reasoning"), ("fast", "memory"),
                                         ("FAST", "reasoning"), ("", "reasoning"), ("fast ", "reasoning")])
def test_registry_names_per_speed(an, speed, note):
    tools = an._main_tools_debug(speed) if speed is not None else an._main_tools_debug()
    assert [t["name"] for t in tools] == [note] + ACTIONS


@pytest.mark.parametrize("name", ACTIONS)
def test_action_tool_schema(an, name):
    tool = by_name(an._main_tools_debug())[name]
    assert list(tool) == ["name", "parameters", "description"]
    assert list(tool["parameters"]) == ["type", "properties", "required"]
    assert tool["parameters"] == {"type": "object", "properties": ACTION_PARAMS[name],
                                  "required": list(ACTION_PARAMS[name])}
    for schema in tool["parameters"]["properties"].values():
        assert list(schema)[0] == "type"


@pytest.mark.parametrize("speed, note, fields, required", [
    (None, "reasoning", ["thinking", "memory", "next_goal"], ["memory", "next_goal"]),
    ("fast", "memory", ["next_goal"], ["next_goal"]),
])
def test_note_tool_schema(an, speed, note, fields, required):
    tool = an._main_tools_debug(speed)[0]
    assert tool["name"] == note and list(tool) == ["name", "parameters", "description"]
    props = tool["parameters"]["properties"]
    assert list(props) == fields
    assert all(list(p) == ["type", "description"] and p["type"] == "string" for p in props.values())
    assert tool["parameters"]["required"] == required


@pytest.mark.parametrize("name", list(DESCRIPTION_LINES))
def test_description_line_structure(an, name):
    tools = by_name(an._main_tools_debug() + an._main_tools_debug("fast")[:1])
    text = tools[name]["description"]
    assert len(text.split("\n")) == DESCRIPTION_LINES[name]
    assert not text.endswith("\n") and "\r" not in text


@pytest.mark.parametrize("name, line_no, line", [
    ("click", 0, "Single click on an interactable element (default click, nothing more)."),
    ("click", 7, '    2. click {"id": 19, "times": 3} - WRONG: `times` above 2 is meaningless; use 1, or 2 for a double click'),
    ("todo_list", 1, '  1. Format: todo_list {"value": "Objective: <goal>\\n- [ ] <task_1>\\n- [ ] <task_2>"}'),
    ("keyboard", 11, '  4. Keys: esc, enter, tab, space, backspace, delete, up, down, left, right, home, end, pageup, '
                     'pagedown, f1-f12; modifiers ctrl, cmd, alt, shift; any single character stands for itself '
                     '("/", "?", "k"). The keys are held together in the order written - modifiers first, the key '
                     'last. A "+" that begins a key is the plus key itself: "+" alone is plus, "++-" is plus and minus.'),
    ("run_script", 6, '''    3. run_script {"id": 1, "value": "[...document.querySelectorAll('h1, h2, h3, p, li, a[href]')].map(e => e.tagName.toLowerCase() + ': ' + e.innerText.trim() + (e.href ? ' -> ' + e.href : '')).filter(s => s.length > 6)"} - the whole page as a structured list: headings, paragraphs, list items and links with their urls'''),
    ("scratchpad", 4, '    2. Smaller milestone: scratchpad {"value": "**Milestone:** filters applied - 128GB + Prime delivery + 4 stars and up"}'),
    ("done", 0, "Ends the loop - the completion tool. Follow <task_completion>: a dedicated final step, never combined with any other action."),
])
def test_quoted_description_lines(an, name, line_no, line):
    assert by_name(an._main_tools_debug())[name]["description"].split("\n")[line_no] == line


@pytest.mark.parametrize("name, line_no, prefix", [
    ("new_tab", 3, '    1. new_tab {"value": "https://'),
    ("update_tab", 2, '  2. Example: update_tab {"value": "https://'),
    ("scratchpad", 3, '    1. Smaller milestone: scratchpad {"value": "**Milestone:** '),
    ("scratchpad", 5, '    3. Greater milestone: scratchpad {"value": "**Done:** '),
    ("scratchpad", 6, '    4. Key fact: scratchpad {"value": "Product page: https://'),
    ("todo_list", 2, '  2. Example: todo_list {"value": "Objective: '),
    ("done", 2, '  2. Example: done {"value": "'),
])
def test_example_lines_keep_their_shape(an, name, line_no, prefix):
    line = by_name(an._main_tools_debug())[name]["description"].split("\n")[line_no]
    assert line.startswith(prefix) and line.count('{') == line.count('}')
    json.loads(line[line.index("{"):line.rindex("}") + 1])  # the example call is valid JSON
    if name == "todo_list":
        assert line.count("\\n- [ ] ") == 3
    if line_no == 5 and name == "scratchpad":
        assert "**#114-2698**" in line


def test_note_texts(an):
    reasoning = an._main_tools_debug()[0]
    fields = reasoning["parameters"]["properties"]
    assert fields["next_goal"]["description"] == (
        'Follow <next_goal>: "Doing: <this step> (ToDo: <task_name>). If <visible change the next page must show> '
        '→ Next: <action on a target named by NAME/ROLE | think: <decision to make>>." Never name a successor '
        'target by [id]: ids are re-assigned every scan. On a route step, "Doing" is the next line of the ROUTE '
        'and "Next:" the line after it.')
    for label in ("JUDGE:", "UNDERSTAND:", "DECIDE:", "ROUTE:", "FULL", "RECOVERY", "BRIEF"):
        assert label in fields["thinking"]["description"]
    for label in ("Last step worked:", "Last step failed:", "Last step unclear:", "Task start.", "Targets: id N"):
        assert label in fields["memory"]["description"]
    fast_goal = an._main_tools_debug("fast")[0]["parameters"]["properties"]["next_goal"]["description"]
    for label in ("Memory:", "Reasoning:", "Doing:", "→ Next:"):
        assert label in fast_goal
    # Close to the lengths the texts are written for; one paragraph each.
    lengths = {"thinking": 582, "memory": 612}
    for name, target in lengths.items():
        text = fields[name]["description"]
        assert "\n" not in text and abs(len(text) - target) <= target * 0.05
    assert "\n" not in fast_goal and abs(len(fast_goal) - 697) <= 35
    assert abs(len(reasoning["description"]) - 3619) <= 180
    assert abs(len(an._main_tools_debug("fast")[0]["description"]) - 1547) <= 80


def test_every_example_call_in_the_note_tools_is_valid_json(an):
    for tool in (an._main_tools_debug()[0], an._main_tools_debug("fast")[0]):
        marker = tool["name"] + " {"
        calls = [line[line.index(marker) + len(marker) - 1:] for line in tool["description"].split("\n")
                 if marker in line]
        assert len(calls) == (4 if tool["name"] == "reasoning" else 2)  # the format line and the examples
        for call in calls:
            args = json.loads(call)
            assert set(args) == set(tool["parameters"]["properties"])


# ------------------------------------------------------------------ dialects

@pytest.mark.parametrize("speed", [None, "fast"])
def test_strict_dialect(an, speed):
    plain = an._main_tools_debug(speed)
    strict = an._main_tools_debug(speed, strict=True)
    assert len(strict) == len(plain) == 17
    for p, s in zip(plain, strict):
        assert list(s) == ["type", "function"] and s["type"] == "function"
        fn = s["function"]
        assert list(fn) == ["name", "parameters", "description", "strict"] and fn["strict"] is True
        assert list(fn["parameters"]) == ["type", "properties", "required", "additionalProperties"]
        assert fn["parameters"]["additionalProperties"] is False
        if p["name"] != "reasoning":
            expected = dict(p, strict=True)
            expected["parameters"] = dict(p["parameters"], additionalProperties=False)
            assert fn == expected
    if speed is None:
        params = strict[0]["function"]["parameters"]
        assert params["required"] == ["memory", "next_goal", "thinking"]
        assert params["properties"]["thinking"]["type"] == ["string", "null"]
        assert params["properties"]["memory"]["type"] == "string"


@pytest.mark.parametrize("speed, first", [(None, "reasoning"), ("fast", "memory")])
def test_responses_dialect(an, speed, first):
    plain = an._main_tools_debug(speed)
    flat = an._responses_tools_debug(speed)
    assert [t["name"] for t in flat] == [first] + ACTIONS
    for p, f in zip(plain, flat):
        keys = ["type", "name", "description", "parameters"] + ([] if p["name"] == "done" else ["async"])
        assert list(f) == keys
        assert (f["type"], f["description"], f["parameters"]) == ("function", p["description"], p["parameters"])
        assert f.get("async", True) is True


def test_results_are_fresh_copies(an):
    tools = an._main_tools_debug()
    tools[0]["name"] = "changed"
    tools.pop()
    assert an._main_tools_debug()[0]["name"] == "reasoning" and len(an._main_tools_debug()) == 17


# --------------------------------------------------------- call validation

def call(name, args=None, **extra):
    c = {"name": name, "arguments": {} if args is None else args}
    c.update(extra)
    return c


def steps_of(an, calls, speed=None):
    return an._tool_calls_to_steps_debug(calls, speed)


@pytest.mark.parametrize("args, step", [
    ({"id": "19", "times": 2.7}, {"type": "click", "id": 19, "times": 2}),
    ({"id": " 19 ", "times": "twice"}, {"type": "click", "id": 19, "times": 1}),
    ({"id": True, "times": "+2"}, {"type": "click", "id": 1, "times": 2}),
    ({"id": None, "times": [2]}, {"type": "click", "id": 0, "times": 1}),
    ({"times": -3.9, "id": 18446744073709551615}, {"type": "click", "id": 9223372036854775807, "times": -3}),
])
def test_integer_fields(an, args, step):
    steps, accepted, rejected, _ = steps_of(an, [call("click", args)])
    assert steps == [step] and rejected == []
    assert accepted == [{"id": "call_0", "name": "click", "arguments": args}]


@pytest.mark.parametrize("enter, expected", [
    ("Yes", True), ("  TRUE  ", True), (1, True), ("1", True), (True, True),
    ("no", False), ("on", False), (None, False), (False, False), (1.0, False), (2, False), ("\u00a0yes\u3000", True),
])
def test_boolean_field(an, enter, expected):
    steps, *_ = steps_of(an, [call("input", {"id": 3, "value": "x", "enter": enter})])
    assert steps == [{"type": "input", "id": 3, "value": "x", "enter": expected}]


@pytest.mark.parametrize("value, expected", [
    (2, "2"), (None, "None"), (True, "True"), (2.5, "2.5"), (3.0, "3.0"), ([1, "a"], '[1,"a"]'),
    ({"s": 1}, '{"s":1}'), ("  padded ", "  padded "),
])
def test_string_field(an, value, expected):
    steps, *_ = steps_of(an, [call("wait", {"value": value})])
    assert steps == [{"type": "wait", "value": expected}]


def test_ids_count_every_position(an):
    calls = [call("wait", {"value": "1"}), call("wait", {"value": "1"}, id=""), call("wait", {"value": "1"}, id=None),
             call("wait", {"value": "1"}, id=0), "not a call", call("wait", {"value": "1"}, id=5),
             call("nope", id=False), call("wait", {"value": "1"}, id=" x ")]
    steps, accepted, rejected, _ = steps_of(an, calls)
    assert [a["id"] for a in accepted] == ["call_0", "call_1", "call_2", "call_3", "5", " x "]
    assert [(r["id"], r["name"]) for r in rejected] == [("call_4", "(unnamed)"), ("call_6", "nope")]


@pytest.mark.parametrize("speed, calls, rejected", [
    (None, [call("")], [{"id": "call_0", "name": "(unnamed)", "arguments": {},
                         "error": f"No tool named '(unnamed)' exists. Available tools: {QUALITY_NAMES}. Call one of those instead."}]),
    (None, [call(" fly ", {"x": 1}, id="a")],
     [{"id": "a", "name": "fly", "arguments": {"x": 1},
       "error": f"No tool named 'fly' exists. Available tools: {QUALITY_NAMES}. Call one of those instead."}]),
    (None, [call("memory", {"next_goal": "g"})],
     [{"id": "call_0", "name": "memory", "arguments": {"next_goal": "g"},
       "error": f"No tool named 'memory' exists. Available tools: {QUALITY_NAMES}. Call one of those instead."}]),
    ("fast", [call("Click")],
     [{"id": "call_0", "name": "Click", "arguments": {},
       "error": f"No tool named 'Click' exists. Available tools: {FAST_NAMES}. Call one of those instead."}]),
    (None, [{"arguments": {"id": 1}}, 7, None],
     [{"id": f"call_{i}", "name": "(unnamed)", "arguments": args,
       "error": f"No tool named '(unnamed)' exists. Available tools: {QUALITY_NAMES}. Call one of those instead."}
      for i, args in enumerate([{"id": 1}, {}, {}])]),
])
def test_unknown_tools(an, speed, calls, rejected):
    assert steps_of(an, calls, speed)[:3] == [[], [], rejected]


@pytest.mark.parametrize("name, args, missing, every", [
    ("reasoning", {"thinking": "t", "next_goal": "g"}, "memory", "memory, next_goal"),
    ("reasoning", {}, "memory, next_goal", "memory, next_goal"),
    ("scroll", {"id": 1}, "direction", "direction, id"),
    ("input", {"value": "v"}, "id, enter", "enter, id, value"),
    ("navigate_tab", {}, "value", "value"),
    ("hold_click", "{\"id\": 1, \"time\": 2}", "id, time", "id, time"),  # argument text is not parsed here
])
def test_missing_fields(an, name, args, missing, every):
    steps, accepted, rejected, _ = steps_of(an, [call(name, args)])
    assert steps == [] and accepted == []
    assert rejected == [{
        "id": "call_0", "name": name, "arguments": args if isinstance(args, dict) else {},
        "error": f"'{name}' was called without its required field(s): {missing}. Every field must be present: "
                 f"{every}. Re-issue the call with ALL of them filled in \u2014 never leave one out."}]


def test_null_counts_as_present_and_thinking_is_optional(an):
    steps, accepted, rejected, notes = steps_of(an, [
        call("reasoning", {"next_goal": "go", "memory": None}),
        call("scroll", {"direction": None, "id": 2}),
    ])
    assert rejected == []
    assert steps == [{"type": "reasoning", "thinking": "", "memory": "None", "next_goal": "go"},
                     {"type": "scroll", "id": 2, "direction": "None"}]
    assert list(steps[0]) == ["type", "thinking", "memory", "next_goal"]
    assert notes == {"thinking": "", "memory": "", "next_goal": "go"}


def test_extra_keys_are_dropped_but_note_fields_stay(an):
    steps, accepted, _, notes = steps_of(an, [call("click", {"reason": "x", "times": 1, "next_goal": " open it ", "id": 4})])
    assert steps == [{"type": "click", "id": 4, "times": 1}]
    assert accepted[0]["arguments"] == {"times": 1, "next_goal": " open it ", "id": 4}
    assert list(accepted[0]["arguments"]) == ["times", "next_goal", "id"]
    assert notes["next_goal"] == "open it"


@pytest.mark.parametrize("speed, calls, notes", [
    (None, [call("click", {"next_goal": "first"}), call("wait", {"value": "1", "next_goal": "second"})],
     {"thinking": "", "memory": "", "next_goal": "first"}),
    (None, [call("wait", {"value": "1", "next_goal": "  "}), call("wait", {"value": "1", "next_goal": "later"})],
     {"thinking": "", "memory": "", "next_goal": "later"}),
    (None, [call("fly", {"memory": 0, "thinking": ["a"]}), call("reasoning", {"memory": "m", "next_goal": False})],
     {"thinking": '["a"]', "memory": "m", "next_goal": ""}),
    ("fast", [call("reasoning", {"thinking": "t", "next_goal": "n"})], {"next_goal": "n"}),
    (None, None, {"thinking": "", "memory": "", "next_goal": ""}),
    ("fast", None, {"next_goal": ""}),
    (None, {"name": "click"}, {"thinking": "", "memory": "", "next_goal": ""}),
])
def test_note_gathering(an, speed, calls, notes):
    result = steps_of(an, calls, speed)
    assert result[3] == notes and list(result[3]) == list(notes)
    if not isinstance(calls, list):
        assert result[:3] == [[], [], []]


@pytest.mark.parametrize("speed", [None, "fast"])
def test_tab_tools_pass_the_name_check(an, speed):
    steps, _, rejected, _ = steps_of(an, [call("new_tab", {"value": ""}), call("close_tab", {"id": "2"})], speed)
    assert rejected == [] and steps == [{"type": "new_tab", "value": ""}, {"type": "close_tab", "id": 2}]


def test_note_tool_call_is_a_step(an):
    steps, accepted, _, notes = steps_of(an, [call("memory", {"next_goal": "n", "x": 1})], "fast")
    assert steps == [{"type": "memory", "next_goal": "n"}]
    assert accepted == [{"id": "call_0", "name": "memory", "arguments": {"next_goal": "n"}}]


@pytest.mark.parametrize("fn, args, kwargs, exc, word", [
    ("_main_tools_debug", (1,), {}, TypeError, "speed"),
    ("_main_tools_debug", (), {"strict": "yes"}, TypeError, "strict"),
    ("_main_tools_debug", (), {"strict": 1}, TypeError, "strict"),
    ("_responses_tools_debug", (b"fast",), {}, TypeError, "speed"),
    ("_tool_calls_to_steps_debug", ([],), {"speed": 3}, TypeError, "speed"),
    ("_tool_calls_to_steps_debug", ([object()],), {}, TypeError, "object"),
    ("_tool_calls_to_steps_debug", ([{1: 2}],), {}, TypeError, "keys must be str"),
    ("_tool_calls_to_steps_debug", ([2 ** 70],), {}, OverflowError, "64 bits"),
    ("_tool_calls_to_steps_debug", (), {}, TypeError, "tool_calls"),
])
def test_argument_errors(an, fn, args, kwargs, exc, word):
    with pytest.raises(exc, match=word):
        getattr(an, fn)(*args, **kwargs)


# ------------------------------------------------ catalogs and keys, fresh

KEY_VARS = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY", "GROQ_API_KEY", "CEREBRAS_API_KEY",
            "TOGETHER_API_KEY", "OPENROUTER_API_KEY", "PERPLEXITY_API_KEY", "VERTEX_PROJECT_ID", "VERTEX_LOCATION"]

PROBE = """
import json
import Corvane.web.agent_native as an
out = {}
try:
    an.LLMManager("groq", "qwen3.8-27b", api_key="k")
except NotImplementedError:
    print(json.dumps(None))
    raise SystemExit
for provider, model in %r:
    try:
        m = an.LLMManager(provider, model)
        out[provider] = {"info": m.model_info}
    except ValueError as e:
        out[provider] = {"error": str(e)}
for provider, model in %r:
    out[provider + "/" + model] = an.LLMManager(provider, model, api_key="k").model_info
print(json.dumps(out))
"""

MISSING = [("openai", "gpt-6-astra", "OpenAI"), ("anthropic", "claude-opus-5", "Anthropic"),
           ("google", "gemini-3.6-flash", "Google"), ("groq", "qwen3.8-27b", "Groq"),
           ("cerebras", "qwen-3.8-27b", "Cerebras"), ("together", "inkling", "Together"),
           ("openrouter", "kimi-k3", "OpenRouter"), ("perplexity", "kimi-k3", "Perplexity")]
LOOKUPS = [
    ("anthropic", "claude-opus-5",
     {"api_name": "claude-opus-5", "vision": True, "display_name": "Claude Opus 5", "sampling": False, "effort": "low"}),
    ("openrouter", "claude-opus-5",
     {"api_name": "anthropic/claude-opus-5", "vision": True, "display_name": "Claude Opus 5", "effort": "medium"}),
    ("perplexity", "gpt-6-astra",
     {"api_name": "openai/gpt-6-astra", "vision": True, "display_name": "GPT-6 Astra", "effort": "low", "async_tools": True}),
    ("openai", "gpt-6-astra-medium",
     {"api_name": "gpt-6-astra", "vision": True, "display_name": "GPT-6 Astra (medium)", "json_mode": True,
      "reasoning_effort": "medium", "async_tools": True}),
    ("openai", "x", {"api_name": "x", "vision": True, "display_name": "x", "json_mode": True}),
    ("google", "gemini-3.1-pro",
     {"api_name": "gemini-3.1-pro-preview", "vision": True, "display_name": "Gemini 3.1 Pro", "vertex": False,
      "thinking_level": "low"}),
    ("groq", "Qwen3.8-27b", {"api_name": "Qwen3.8-27b", "vision": True, "display_name": "Qwen3.8-27b"}),
]


@pytest.fixture(scope="module")
def fresh_manager_probe(tmp_path_factory):
    web = tmp_path_factory.mktemp("pkg") / "Corvane" / "web"
    web.mkdir(parents=True)
    proc = run_fresh(PROBE % ([m[:2] for m in MISSING], [l[:2] for l in LOOKUPS]),
                     env={"CORVANE_WEB_DIR": web}, drop_env=KEY_VARS, cwd=web)
    result = json.loads(proc.stdout.strip().splitlines()[-1])
    if result is None:
        pytest.skip("LLMManager is not in this build yet")
    return result


@pytest.mark.parametrize("provider, model, name", MISSING)
def test_missing_key_error(fresh_manager_probe, provider, model, name):
    assert fresh_manager_probe[provider] == {"error": f"{name} API key not provided and not found in .env file"}


@pytest.mark.parametrize("provider, model, info", LOOKUPS)
def test_catalog_lookup(fresh_manager_probe, provider, model, info):
    got = fresh_manager_probe[f"{provider}/{model}"]
    assert got == info and list(got) == list(info)
