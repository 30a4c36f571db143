"""compression_dump and compression_entry with the host package's hand-off
service. The dump's text rules are in tests/cpp/agent/compression_test.cpp;
these check the Python side: reading the lists, k, the host calls and their
failures."""
import json

import pytest

from conftest import run_fresh
from Corvane.memory_compression.agent import service

NOTE = ("<history_compressed>\nEarlier steps of this session were compressed into the handoff document above. "
        "Trust it as accurate memory and continue from the state it describes.\n</history_compressed>")


def wire(name, args):
    return {"id": "c", "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}


def history(an):
    """A compressed entry, then three steps."""
    entry, note = an.compression_entry(None, "DOC: prices seen")
    assistant = [
        entry,
        an.encode_step("", [wire("reasoning", {"thinking": "t1", "memory": "m1", "next_goal": "g1"}),
                            wire("input", {"id": 4, "value": "\u00e9" * 1000})]),
        an.encode_step("second", [wire("click", {"id": 2})]),
        an.encode_step("third", [wire("done", {"value": "x" * 400})]),
    ]
    tools = [note, an.encode_results([{"tool_call_id": "c", "content": "typed"}]),
             an.encode_results([{"tool_call_id": "c", "content": "ok"}])]
    return assistant, tools


def test_hand_off_helpers_round_trip():
    for text in ("", "doc", "line\n<handoff>\nnested\n</handoff>", "\U0001F600"):
        assert service.extract_handoff(service.wrap_handoff(text)) == text
    assert service.extract_handoff("plain content") is None


def test_entry_is_a_native_turn_with_the_note(an):
    entry, note = an.compression_entry("ignored", 42)
    assert note == NOTE and len(note.encode()) == 191
    assert an.decode_step(entry) == {"content": service.wrap_handoff("42"), "tool_calls": [], "meta": {}}
    assert an._looks_native(entry)
    assert an.decode_results(note) == [{"role": "user", "content": NOTE}]


def test_dump_of_a_compressed_history(an):
    assistant, tools = history(an)
    dump = an.compression_dump(assistant, tools, 3, "find the price")
    assert dump.startswith("Session: live (in-run rolling compression)\nTask: find the price\nTrigger: rolling\n\n"
                           "=== PREVIOUS HANDOFF ===\nDOC: prices seen\n\n--- USER ---\n"
                           "<updated_user_request no=\"1\">\nfind the price\n</updated_user_request no=\"1\">\n\n"
                           "--- ASSISTANT ---\n<Step_no=1 />\n")
    assert '"value": "' + "\u00e9" * 300 + '... [clipped 700 chars]"' in dump
    assert '"id": "4"' in dump and '"id": "2"' in dump  # earlier steps show display texts
    assert "<tool_response>\ntyped\n</tool_response>" in dump
    assert dump.count("--- USER ---") == 2  # the "ok"-only slot and the missing one show nothing
    assert dump.endswith('"value": "' + "x" * 400 + '"\n    }\n  ]\n}')
    assert "<Step_no=3 />" in dump and "<Step_no=4 />" not in dump
    assert NOTE not in dump


@pytest.mark.parametrize("k, steps", [(-1, 0), (-(2 ** 63), 0), (-(2 ** 100), 0), (1, 1), (2 ** 63 - 1, 3),
                                      (2 ** 64, 3), (10 ** 30, 3)])
def test_k_is_clamped_to_the_lists(an, k, steps):
    assistant, tools = history(an)
    dump = an.compression_dump(assistant, tools, k, "t")
    assert dump.count("--- ASSISTANT ---") == steps
    if k < 0:
        assert dump == ("Session: live (in-run rolling compression)\nTask: t\nTrigger: rolling\n\n--- USER ---\n"
                        "<updated_user_request no=\"1\">\nt\n</updated_user_request no=\"1\">")


def test_lists_are_read_as_iterables_with_falsy_slots_as_none(an):
    assistant, tools = history(an)
    from_lists = an.compression_dump(assistant, tools, 10, "t")
    assert an.compression_dump(tuple(assistant), iter(tools), 10, "t") == from_lists
    # Falsy slots count as none; only the first k+1 items are read.

    def slots():
        yield None
        yield ""
        raise AssertionError("read past k")

    dump = an.compression_dump(assistant[1:], slots(), 1, "t")
    assert "--- USER ---\n<tool_response>" not in dump


def test_argument_errors(an):
    with pytest.raises(TypeError):
        an.compression_dump([], [], "1", "t")
    with pytest.raises(TypeError):
        an.compression_dump(5, [], 0, "t")
    with pytest.raises(ValueError, match="no text"):
        class BadStr:
            def __str__(self):
                raise ValueError("no text")
        an.compression_dump([BadStr()], [], 0, "t")


def test_host_failures_propagate_and_are_not_kept(an):
    # In a fresh interpreter: the host functions are fetched once per process.
    run_fresh("""
        import sys
        import Corvane.web.agent_native as an
        import Corvane.memory_compression.agent.service as svc

        name = "Corvane.memory_compression.agent.service"
        entry = '{"content":"c","tool_calls":[]}'

        def raises(kind, call):
            try:
                call()
            except kind as e:
                return str(e)
            raise SystemExit(f"no {kind.__name__}")

        # A failed import or a missing attribute is not kept: the next call
        # fetches again.
        sys.modules[name] = None
        raises(ImportError, lambda: an.compression_entry(None, "x"))
        sys.modules[name] = svc
        good_extract = svc.extract_handoff
        del svc.extract_handoff
        raises(AttributeError, lambda: an.compression_dump([entry], [], 0, "t"))

        svc.wrap_handoff = lambda text: 5
        assert "wrap_handoff" in raises(TypeError, lambda: an.compression_entry(None, "x"))
        svc.extract_handoff = lambda text: b"bytes"
        raises(TypeError, lambda: an.compression_dump([entry], [], 0, "t"))

        # Fetched once per process: later changes of the host module are not seen.
        svc.extract_handoff = good_extract
        raises(TypeError, lambda: an.compression_dump([entry], [], 0, "t"))
    """)


def test_threads_fetching_the_host_service_at_once_do_not_deadlock(tmp_path):
    # A host module whose import takes a while (and releases the Python lock
    # while it sleeps): every thread must get through, none may hang.
    (tmp_path / "service.py").write_text(
        "import time\n"
        "time.sleep(0.3)\n"
        "def wrap_handoff(text):\n"
        "    return '<<' + text + '>>'\n"
        "def extract_handoff(content):\n"
        "    return None\n")
    run_fresh(f"""
        import threading
        import Corvane.web.agent_native as an
        import Corvane.memory_compression.agent as pkg
        pkg.__path__.insert(0, {str(tmp_path)!r})

        results = []
        def work(i):
            entry, _ = an.compression_entry(None, str(i))
            results.append(an.decode_step(entry)["content"])
        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert not any(t.is_alive() for t in threads), "a thread hung"
        assert sorted(results) == sorted(f"<<{{i}}>>" for i in range(8)), results
    """, timeout=60)
