"""The module frame: import rules, the registered entries with their exact
signatures and docstrings, the argument matcher and the exception types."""
import gc
import sys

import pytest

from conftest import run_fresh

ALL = [
    "ScannerError", "CHROME_PORT", "BrowserScanner", "launch_chrome", "is_blank_page", "blank_html",
    "ensure_tab", "AgentService", "LLMManager", "_tool_calls_to_steps_debug", "_main_tools_debug",
    "_responses_tools_debug", "AgentResponseFormatter", "_route_action_debug", "compression_dump",
    "compression_entry", "decode_step", "encode_step", "decode_results", "encode_results",
    "wire_calls_from", "snapshot_turn", "_looks_native",
]

# (owner, name, text signature, docstring) for all 43 callable entries and
# the two getters that carry a docstring. owner None is the module.
ENTRIES = [
    (None, "launch_chrome", "(port=..., headless=False, profile_dir=None)",
     "Open the CDP session the whole run hangs off. True if we launched it.\n"
     "Already listening -> attach to what is there, so a browser the user\n"
     "already has open (or a previous run's) is reused rather than duplicated."),
    (None, "is_blank_page", "(url=None)", "True for the surfaces that carry no page of their own."),
    (None, "blank_html", "()", "The logo page as one line of HTML, ready to render into a blank tab."),
    (None, "ensure_tab", "(port)", "Guarantee the browser has a tab for the agent to work in."),
    (None, "_tool_calls_to_steps_debug", "(tool_calls, speed=None)", None),
    (None, "_main_tools_debug", "(speed=None, strict=False)",
     "The registry a speed mode sends (quality unless \"fast\"), for tests; with\n"
     "`strict`, as the OpenAI strict dialect rewrites it."),
    (None, "_responses_tools_debug", "(speed=None)",
     "Debug hook: the registry as the Responses endpoint receives it for an\n"
     "`async_tools` model (flattened, `async: true` on every tool but `done`)."),
    (None, "_route_action_debug", "(scanner, actions, application_name=None)", None),
    (None, "compression_dump", "(assistant_messages, tool_responses, k, task)",
     "Main-driver flavor of memory_compression's build_dump: steps [0..k] in the\n"
     "compressor prompt's <input> format, mixed-generation aware. MAIN-THREAD\n"
     "ONLY: snapshots the list content into one string so the worker thread\n"
     "never reads the live lists."),
    (None, "compression_entry", "(step_k_entry, handoff_text)",
     "(entry, tool_slot) replacing entries [0..k] after a handoff lands: ONE\n"
     "content-only native assistant turn carrying the wrapped handoff, paired\n"
     "with the plain-string note slot. step_k_entry is unused \u2014 signature parity\n"
     "with the controller's default."),
    (None, "decode_step", "(raw)", None),
    (None, "encode_step", "(text, calls, meta=None)", None),
    (None, "decode_results", "(raw=None)", None),
    (None, "encode_results", "(results=None)", None),
    (None, "wire_calls_from", "(calls=None)", None),
    (None, "snapshot_turn", "(text, calls)", None),
    (None, "_looks_native", "(raw)", None),
    ("BrowserScanner", None, "(port=..., frontend_callback=None, out_dir=None, single_tab=False)", ""),
    ("BrowserScanner", "start", "($self)", None),
    ("BrowserScanner", "stop", "($self)", "Quit the scanner. Chrome stays up \u2014 the browser outlives the run."),
    ("BrowserScanner", "scan_elements", "($self)", None),
    ("BrowserScanner", "get_scan_data", "($self)", "(element_tree_text, annotated_image_base64, all_tabs_text)."),
    ("BrowserScanner", "get_elements_mapping", "($self)", None),
    ("BrowserScanner", "show_blank_page", "($self)",
     "Paint the logo into the current tab, leaving the address bar alone."),
    ("BrowserScanner", "scroll_probe", "($self, rect)",
     "Where the surfaces under `rect`'s centre currently sit, as\n"
     "[innerX, innerY, pageX, pageY]; None when it cannot be read."),
    ("BrowserScanner", "cursor_to", "($self, rect)",
     "Send the cursor to `rect` \u2014 returns whether it moved, and never raises."),
    ("BrowserScanner", "cursor_press", "($self, down)", None),
    ("BrowserScanner", "set_cursor", "($self, enabled)",
     "Switch the cursor off (fast mode) or back on. Never raises."),
    ("BrowserScanner", "cursor_say", "($self, text)",
     "Say `text` in the cursor's bubble, a word at a time. Never raises: the\n"
     "bubble is commentary, and commentary must not fail a step."),
    ("BrowserScanner", "cursor_hide", "($self)",
     "Take the cursor off the page \u2014 the run is over. Never raises."),
    ("BrowserScanner", "tabs", "($self)", "The open tabs as `<all_tabs>` would show them, read fresh."),
    ("BrowserScanner", "bind_tab", "($self, index)",
     "Read tab [n] from `tabs()` instead of the current one.\n\n"
     "The agent uses the switch_tab TOOL, which does this and reports it to\n"
     "the model. This is the same move without the reporting, for driving the\n"
     "scanner by hand."),
    ("BrowserScanner", "set_marks", "($self, on)", "Numbered marks painted on the screenshot, on or off."),
    ("BrowserScanner", "reload_config", "($self)", "Re-read tree/element.config.json without restarting."),
    ("LLMManager", None, "(provider, model, api_key=None, cli_agent=False, mode=None, speed=None)",
     "Manager to route requests to the correct LLM provider."),
    ("LLMManager", "send_request", "($self, messages, annotated_screenshot_base64=None)",
     "Send request to the selected provider with idempotent retries."),
    ("LLMManager", "get_model_name", "($self)", "Current model short name (preserves vertex suffix for routing)."),
    ("LLMManager", "get_provider_name", "($self)", None),
    ("AgentService", None,
     "(provider, model, save_conversation=False, frontend_callback=None, text_callback=None, "
     "web_callback=None, shell_callback=None, cli_callback=None, tool_callback=None, token_callback=None, "
     "api_key=None, stop_event=None, prior_history=None, speed=None, headless=False, browser_port=None, "
     "session_id=None, single_tab=False, browser_profile=None, **_extra)", ""),
    ("AgentService", "process_request", "($self, task)",
     "Process a user request in an iterative loop until completion.\n"
     "Returns {\"status\", \"message\"}: \"success\" (a `done` action ran),\n"
     "\"error\" (a critical exception ended the loop), or \"incomplete\"."),
    ("AgentResponseFormatter", None, "()", ""),
    ("AgentResponseFormatter", "extract_tools", "(normalized_response)",
     "Pull this turn's tools from the parsed action block, in execution\n"
     "order, for the frontend tool-flow chain."),
    ("AgentResponseFormatter", "format_response", "(normalized_response, include_action=False)",
     "Format normalized JSON response into readable terminal output with\n"
     "emojis. include_action: If True, include the action block (terminal);\n"
     "if False, omit it (frontend stream)."),
]

GETTERS = {
    "BrowserScanner": ["current_url", "application_name", "viewport_rect", "_all_tabs", "dpr",
                       "last_scan_seconds", "port", "out_dir"],
    "LLMManager": ["provider", "model_short_name", "runtime_api_key", "cli_agent", "mode", "speed",
                   "native_tools", "model", "display_name", "has_vision", "model_info", "last_usage",
                   "last_call_seconds"],
    "AgentService": ["assistant_messages", "tool_responses", "last_messages", "speed", "headless",
                     "save_conversation", "browser_port", "system_prompt"],
}


def test_module_attributes(an):
    assert an.__all__ == ALL
    assert [n for n in vars(an) if n in ALL] == ALL  # added in this order
    assert an.__doc__ == ""
    assert an.CHROME_PORT == 9222 and type(an.CHROME_PORT) is int
    assert an.__name__ == "Corvane.web.agent_native"


def test_every_entry_signature_and_doc(an):
    assert sum(1 for e in ENTRIES) == 43
    for owner, name, sig, doc in ENTRIES:
        target = an if owner is None else getattr(an, owner)
        obj = target if name is None else getattr(target, name)
        if owner is not None and name is not None:
            obj = vars(target)[name]  # the descriptor, not a bound method
            obj = getattr(obj, "__func__", obj)
        assert obj.__text_signature__ == sig, (owner, name)
        assert obj.__doc__ == doc, (owner, name)


def test_getters_are_read_only_descriptors(an):
    for cls_name, names in GETTERS.items():
        cls = getattr(an, cls_name)
        descriptors = [n for n, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"]
        assert descriptors == names
    assert an.BrowserScanner.application_name.__doc__ == (
        "Current page's host \u2014 the browser's answer to macOS's app name.")
    assert an.BrowserScanner.viewport_rect.__doc__ == (
        "[x, y, w, h] of the page, in CSS px \u2014 element [1] of the last scan.\nNone before the first scan.")


def test_classes(an):
    for name in ("BrowserScanner", "LLMManager", "AgentService", "AgentResponseFormatter"):
        cls = getattr(an, name)
        assert cls.__module__ == "builtins" and cls.__name__ == name and cls.__qualname__ == name
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    fmt = an.AgentResponseFormatter()
    with pytest.raises(AttributeError):
        fmt.anything = 1
    with pytest.raises(TypeError):
        an.AgentResponseFormatter(1)
    assert list(an.AgentResponseFormatter.FIELD_EMOJIS.items()) == [
        ("thinking", "\U0001f9e0 Thinking"), ("next_goal", "\U0001f3af Next Goal"),
        ("memory", "\U0001f4be Memory"), ("action", "\u26a1 Action")]
    for fn in ("launch_chrome", "decode_step", "blank_html"):
        assert getattr(an, fn).__module__ == an.__name__
        assert getattr(an, fn).__self__ is an


def test_instances_release_their_type(an):
    cls = an.AgentResponseFormatter
    gc.collect()
    before = sys.getrefcount(cls)
    objs = [cls() for _ in range(1000)]
    assert sys.getrefcount(cls) >= before + 1000
    del objs
    gc.collect()
    assert sys.getrefcount(cls) == before


def test_method_rejects_foreign_self(an):
    stop = vars(an.BrowserScanner)["stop"]
    with pytest.raises(TypeError):
        stop(object())
    getter = vars(an.LLMManager)["provider"]
    with pytest.raises(TypeError):
        getter.__get__(object())


@pytest.mark.parametrize("call, message", [
    (lambda an: an.ensure_tab(), "ensure_tab() missing 1 required argument: 'port'"),
    (lambda an: an.compression_dump([], []),
     "compression_dump() missing 2 required arguments: 'k' and 'task'"),
    (lambda an: an.ensure_tab(9222, 1), "ensure_tab() takes 1 positional argument but 2 were given"),
    (lambda an: an.ensure_tab(9222, port=1), "ensure_tab() got multiple values for argument 'port'"),
    (lambda an: an.ensure_tab(prt=1), "ensure_tab() got an unexpected keyword argument 'prt'"),
    (lambda an: an.is_blank_page(None, None), "is_blank_page() takes 1 positional argument but 2 were given"),
    (lambda an: an.blank_html(1), "Corvane.web.agent_native.blank_html() takes no arguments (1 given)"),
    (lambda an: an.LLMManager(provider="groq"), "LLMManager() missing 1 required argument: 'model'"),
    (lambda an: an.AgentService("p", "m", bogus=1, provider="x"),
     "AgentService() got multiple values for argument 'provider'"),
    (lambda an: an.AgentResponseFormatter.format_response(),
     "AgentResponseFormatter.format_response() missing 1 required argument: 'normalized_response'"),
    (lambda an: an.encode_results(**{"\ud800": 1}), "encode_results() got an unexpected keyword argument '\ud800'"),
    (lambda an: an.AgentResponseFormatter(**{"r\udcff": 1}),
     "AgentResponseFormatter() got an unexpected keyword argument 'r\udcff'"),
])
def test_argument_matcher_errors(an, call, message):
    with pytest.raises(TypeError) as info:
        call(an)
    assert str(info.value) == message


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def call_built(fn, *args, **kwargs):
    """Calls an entry whose argument conversion is under test; skips while
    the entry's body is not built yet (conversion happens in the body)."""
    try:
        return fn(*args, **kwargs)
    except NotImplementedError:
        pytest.skip(f"{fn.__name__} is not built yet")


@pytest.mark.parametrize("kwargs, kind, message", [
    ({"strict": 1}, TypeError, "argument 'strict': expected bool, got 'int'"),
    ({"strict": None}, TypeError, "argument 'strict': expected bool, got 'NoneType'"),
    ({"strict": "yes"}, TypeError, "argument 'strict': expected bool, got 'str'"),
    ({"speed": 3}, TypeError, "argument 'speed': expected str, got 'int'"),
])
def test_strict_conversions(an, kwargs, kind, message):
    with pytest.raises(kind) as info:
        call_built(an._main_tools_debug, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("port, kind, message", [
    ("9222", TypeError, "argument 'port': 'str' object cannot be interpreted as an integer"),
    (9222.0, TypeError, "argument 'port': 'float' object cannot be interpreted as an integer"),
    (70000, OverflowError, None),
    (-1, OverflowError, None),
])
def test_integer_conversions(an, port, kind, message):
    with pytest.raises(kind) as info:
        call_built(an.BrowserScanner, port=port)
    if message:
        assert str(info.value) == message


def test_index_protocol_and_bools_accepted(an):
    for value in (Index(9333), 9333):
        scanner = call_built(an.BrowserScanner, port=value, single_tab=True)
        assert scanner.port == 9333
    assert isinstance(call_built(an._main_tools_debug, strict=True), list)


def test_not_yet_built_entries_name_themselves(an):
    for call, name in ((lambda: an.decode_step("x"), "decode_step"),
                       (lambda: an.AgentResponseFormatter.extract_tools("{}"), "extract_tools")):
        try:
            call()
        except NotImplementedError as exc:
            assert name in str(exc)


def test_scanner_error_type(an):
    err = an.ScannerError
    assert issubclass(err, RuntimeError)
    assert err.__name__ == "ScannerError" and err.__module__ == "agent_native"
    assert err.__doc__ == "The page scanner failed, or the browser stopped answering."
    assert str(err("boom")) == "boom"


def test_both_import_names_give_one_module(an):
    run_fresh(
        """
        import sys, importlib
        import Corvane.web.agent_native as a
        sys.path.insert(0, a.__file__.rsplit('/', 1)[0])
        import agent_native as b
        assert a is b
        err = a.ScannerError
        del sys.modules['Corvane.web.agent_native'], sys.modules['agent_native']
        c = importlib.import_module('Corvane.web.agent_native')
        assert c is a and c.ScannerError is err and c.BrowserScanner is a.BrowserScanner
        """
    )


def test_concurrent_first_imports_under_both_names_give_one_module():
    # The first import waits for the once-built types with the lock released;
    # a thread importing under the other name meanwhile must still end up with
    # the same module. Each run needs a fresh process (the first import only).
    code = """
        import importlib, importlib.util, os, sys, threading
        import Corvane.web
        spec = importlib.util.find_spec("Corvane.web.agent_native")
        sys.path.insert(0, os.path.dirname(spec.origin))
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(2)
        got = {}
        def load(name):
            barrier.wait()
            got[name] = importlib.import_module(name)
        threads = [threading.Thread(target=load, args=(n,)) for n in ("Corvane.web.agent_native", "agent_native")]
        for t in threads: t.start()
        for t in threads: t.join()
        a, b = got["Corvane.web.agent_native"], got["agent_native"]
        assert a is b, (a, b)
        assert a.__all__ == b.__all__ and len(a.__all__) == 23
        """
    for _ in range(8):
        run_fresh(code)


@pytest.mark.parametrize("name", ["Corvane.web.agent_native", "agent_native"])
def test_sub_interpreter_import_is_refused(name):
    # Under the second name the import reaches the module's own entry in the
    # sub-interpreter instead of CPython's cache of the first import.
    proc = run_fresh(
        f"""
        import os, sys
        import Corvane.web.agent_native as an
        try:
            import _interpreters as interpreters   # 3.13 and later
        except ImportError:
            import _xxsubinterpreters as interpreters
        web = os.path.dirname(an.__file__)
        code = f"import sys; sys.path.insert(0, {{web!r}}); import {name}"
        iid = interpreters.create()
        try:
            result = interpreters.run_string(iid, code)
        except Exception as exc:
            print("REFUSED", type(exc).__name__, exc)
        else:
            print("RESULT", result)
        interpreters.destroy(iid)
        assert an.CHROME_PORT == 9222
        assert an.AgentResponseFormatter().FIELD_EMOJIS["memory"].endswith("Memory")
        print("MAIN OK")
        """
    )
    out = proc.stdout
    assert "MAIN OK" in out
    assert "ImportError" in out, out


def test_class_items_in_table_order(an):
    items = [n for n in vars(an.BrowserScanner) if not n.startswith("__")]
    assert items == [
        "start", "stop", "scan_elements", "get_scan_data", "get_elements_mapping", "show_blank_page",
        "scroll_probe", "cursor_to", "cursor_press", "set_cursor", "cursor_say", "cursor_hide", "current_url",
        "application_name", "viewport_rect", "tabs", "bind_tab", "set_marks", "reload_config", "_all_tabs", "dpr",
        "last_scan_seconds", "port", "out_dir"]
    assert [n for n in vars(an.AgentService) if not n.startswith("__")][-1] == "process_request"
    assert [n for n in vars(an.AgentResponseFormatter) if not n.startswith("__")] == [
        "FIELD_EMOJIS", "extract_tools", "format_response"]
    assert type(vars(an.AgentResponseFormatter)["extract_tools"]) is staticmethod
