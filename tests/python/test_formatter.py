"""AgentResponseFormatter from Python: the turn text, the tool list, and how
the static methods treat their arguments. Goldens for the text rules are in
tests/cpp/agent/formatter_test.cpp."""
import json

import pytest


class BadStr:
    def __str__(self):
        raise ValueError("no text")


TURN = json.dumps({
    "action": [{"type": "input", "id": 3, "value": "caf\u00e9", "enter": True}, {"id": 4},
               {"type": "hold_click", "id": 5, "time": 2}],
    "memory": {"visited": ["a\U0001F600"]},
    "next_goal": "Pay",
    "thinking": "Caf\u00e9 is open",
})


def test_format_response_with_and_without_the_action_block(an):
    fmt = an.AgentResponseFormatter
    frontend = fmt.format_response(TURN)
    assert frontend == ("- \U0001F9E0 Thinking: Caf\u00e9 is open\n"
                        "- \U0001F3AF Next Goal: Pay\n"
                        "- \U0001F4BE Memory: {\n  \"visited\": [\n    \"a\\ud83d\\ude00\"\n  ]\n}")
    terminal = fmt.format_response(TURN, include_action=True)
    assert terminal.startswith(frontend + "\n- \u26A1 Action: [\n")
    # The action block is Python's ASCII-escaped pretty JSON.
    block = terminal[len(frontend) + len("\n- \u26A1 Action: "):]
    assert block == json.dumps(json.loads(TURN)["action"], indent=2)
    assert an.AgentResponseFormatter().format_response(TURN, False) == frontend


def test_format_response_arguments(an):
    fmt = an.AgentResponseFormatter
    with pytest.raises(TypeError):
        fmt.format_response(TURN, 1)
    with pytest.raises(ValueError, match="no text"):
        fmt.format_response(BadStr())
    # A dict is read through str(), which is not JSON: it comes back as it is.
    d = {"thinking": "x"}
    assert fmt.format_response(d) == str(d)
    assert fmt.format_response('"no fields here"') == ""


def test_extract_tools(an):
    fmt = an.AgentResponseFormatter
    assert fmt.extract_tools(TURN) == [{"name": "input", "enter": True}, {"name": "hold_click", "time": 2}]
    assert list(fmt.extract_tools(TURN)[1]) == ["name", "time"]
    assert fmt.extract_tools(BadStr()) == []
    assert fmt.extract_tools({"action": [{"type": "click"}]}) == []  # str() of a dict is not JSON
    assert fmt.extract_tools('{"action": {"type": "done"}}') == [{"name": "done"}]
