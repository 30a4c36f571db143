"""run_script through `_route_action_debug` against a real headless Chromium:
expressions and statements, the value conversion in the page (DOM nodes,
cycles, deep nesting, getters), the size cap, and the guards against promises
that never settle, endless loops and getters that never return."""
import time

import pytest

PAGE = """<!DOCTYPE html><title>Script page</title>
<div id="main"><p>one</p><p>two</p></div><span>no id</span>"""


@pytest.fixture(scope="module")
def chrome(tmp_path_factory):
    import browser_kit
    browser = browser_kit.start_chromium(profile=tmp_path_factory.mktemp("run-script-profile"))
    yield browser.port
    browser.stop()


@pytest.fixture(scope="module")
def tab_url(page_server):
    return page_server.add("/script", PAGE)


@pytest.fixture(scope="module")
def scanner(chrome, tab_url):
    import Corvane.web.agent_native as an
    s = an.BrowserScanner(port=chrome)
    s.start()
    an._route_action_debug(s, {"type": "update_tab", "value": tab_url})
    assert s.tabs().startswith("[1] ")
    yield s
    s.stop()


@pytest.fixture
def run(an, scanner):
    def go(script, tab=1):
        return an._route_action_debug(scanner, {"type": "run_script", "id": tab, "value": script})
    return go


def ok(result, tab=1, message=None):
    return {"status": "success", "tool": "run_script", "id": tab, "result": result,
            "message": message or f"ran in tab [{tab}]"}


NULL_MESSAGE = ("ran in tab [1] - result is null: nothing matched, or, in code with statements, nothing was "
                "returned (`return` hands a value back)")
NODE = "> is not data - map it to text/attributes first"

CASES = [
    ("document.title", "Script page"),
    ("document.title;", "Script page"),
    ("document.title; // the page title", "Script page"),
    ("document.title\n// trailing note", "Script page"),
    ("const n = document.querySelectorAll('p').length;\nreturn n * 21", 42),
    ("await new Promise(r => setTimeout(r, 50)); return 'later'", "later"),
    ("NaN", "NaN"),
    ("-0", "-0"),
    ("2n ** 70n", "1180591620717411303424n"),
    ("({n: 1, big: 5n, f: function named() {}, g: () => 1, u: undefined})",
     {"n": 1, "big": "5", "f": "<function named> is not data", "g": "<function g> is not data", "u": None}),
    ("document.body", "<HTMLBodyElement" + NODE),
    ("document.getElementById('main')", "<HTMLDivElement#main" + NODE),
    ("document.querySelectorAll('p, span')", ["<HTMLParagraphElement" + NODE] * 2 + ["<HTMLSpanElement" + NODE]),
    ("window", "<Window> is not data"),
    ("const o = {a: 1, list: []}; o.self = o; o.list.push(o); return o",
     {"a": 1, "list": ["<circular>"], "self": "<circular>"}),
    ("const shared = {x: 1}; return [shared, shared]", [{"x": 1}, {"x": 1}]),   # seen twice, not a cycle
    ("let d = 'bottom'; for (let i = 0; i < 12; i++) d = {d}; return d",
     {"d": {"d": {"d": {"d": {"d": {"d": {"d": {"d": {"d": "<nested too deep>"}}}}}}}}}),
    ("new Map([['k', new Set([1, 2])], [3, 'three']])", {"k": [1, 2], "3": "three"}),
    ("new Error('bad thing')", "Error: bad thing"),
    ("({when: new Date(0)})", {"when": "1970-01-01T00:00:00.000Z"}),
    ("({get bad() { throw new Error('no reading') }, fine: 1})", {"bad": "<unreadable: no reading>", "fine": 1}),
    ("JSON.parse('{\"__proto__\": 7}')", {"__proto__": 7}),
]


@pytest.mark.parametrize("script, value", CASES)
def test_values_come_back_as_data(run, script, value):
    assert run(script) == ok(value)


@pytest.mark.parametrize("script", [
    "const a = 1", "undefined", "null", "document.querySelector('#none')",
    "1 + 1; // it's two",   # a quote in the comment keeps it: the text runs as statements
])
def test_null_results_say_why(run, script):
    assert run(script) == ok(None, message=NULL_MESSAGE)


@pytest.mark.parametrize("script, text", [
    ("throw new Error('boom')", "Error: boom"),
    ("throw 'plain words'", "plain words"),
    ("Promise.reject(new TypeError('late'))", "TypeError: late"),
    ("undefinedName.x", "ReferenceError: undefinedName is not defined"),
])
def test_script_errors(run, script, text):
    assert run(script) == {"status": "error", "tool": "run_script", "message": f"script error in tab [1]: {text}"}


@pytest.mark.parametrize("action, message", [
    ({"value": "1"}, "'None' is not a valid tab number"),
    ({"id": "two", "value": "1"}, "'two' is not a valid tab number"),
    ({"id": 1}, "run_script needs JavaScript in `value`"),
    ({"id": 1, "value": "  \n "}, "run_script needs JavaScript in `value`"),
    ({"id": 5, "value": "1"}, "no tab [5] - the tab list has 1 tab(s)"),
])
def test_refusals(an, scanner, action, message):
    result = an._route_action_debug(scanner, {"type": "run_script", **action})
    assert result == {"status": "error", "tool": "run_script", "message": message}


def test_results_are_capped(run):
    # A string is counted natively, in characters.
    result = run("'é'.repeat(45000)")
    assert result["result"] == "é" * 30000
    assert result["message"] == ("ran in tab [1] - result cut at 30000 characters (15000 more dropped): return less "
                                 "- pick fields, slice text, or page through it")
    # An object is cut inside the page, in its JSON text.
    result = run("({s: 'x'.repeat(45000)})")
    assert result["result"] == '{"s":"' + "x" * 29994
    assert "(15008 more dropped)" in result["message"]
    assert run("'y'.repeat(30000)")["message"] == "ran in tab [1]"


def test_a_script_in_another_tab_leaves_the_binding(an, run, scanner, chrome, page_server):
    an._route_action_debug(scanner, {"type": "new_tab", "value": page_server.url("/script?second")})
    try:
        assert "(current)" in scanner.tabs().splitlines()[1]
        assert run("location.search", tab=2) == ok("?second", tab=2)
        assert an._route_action_debug(scanner, {"type": "switch_tab", "id": 1})["status"] == "success"
        assert run("location.search", tab=2) == ok("?second", tab=2)
        assert "(current)" in scanner.tabs().splitlines()[0]
    finally:
        an._route_action_debug(scanner, {"type": "close_tab", "id": 2})


def test_a_promise_that_never_settles_is_given_up(run):
    start = time.monotonic()
    result = run("new Promise(() => {})")
    assert result == {"status": "error", "tool": "run_script",
                      "message": "script error in tab [1]: Error: stopped after 10s without finishing - work that "
                                 "never settles"}
    assert 9 < time.monotonic() - start < 14


def test_an_endless_loop_is_ended(run):
    result = run("while (true) {}")
    assert result == {"status": "error", "tool": "run_script",
                      "message": "stopped after 10s without finishing - an endless loop"}
    assert run("1 + 2") == ok(3)


def test_a_getter_that_never_returns_does_not_leave_the_tab_stuck(run):
    start = time.monotonic()
    result = run("({ok: 1, get stuck() { while (true) {} }})")
    assert result["status"] == "error"
    assert result["message"].startswith("script error in tab [1]: reading the returned value did not finish")
    assert time.monotonic() - start < 25
    start = time.monotonic()
    assert run("document.title") == ok("Script page")
    assert time.monotonic() - start < 2
