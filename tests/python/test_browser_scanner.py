"""BrowserScanner against a real headless Chromium: tabs and their numbers,
the page overlay, the cursor hooks, the scroll probe, crashed tabs, threads
and the poisoned state."""
import os
import re
import threading
import time

import pytest

import browser_kit
from page_driver import PageDriver, close_tab, open_tab, pages

PAGES = {
    "plain.html": """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Plain</title></head>
<body style="margin:0"><div id="target" style="height:60px;background:#eee">top</div>
<p style="margin:20px">Some text.</p>
<script>
  window.__said = [];
  const say = window.__corvaneSay;
  if (say) window.__corvaneSay = (t) => { window.__said.push(t); return say(t); };
  window.__hideCalls = 0;
  const hide = window.__corvaneCursorHide;
  if (hide) window.__corvaneCursorHide = () => { window.__hideCalls++; return hide(); };
</script></body></html>""",
    # Counts the overlay's later runs in this document: each run first asks
    # whether the overlay is already there.
    "counting.html": """<!DOCTYPE html><html><body><p>counting</p><script>
  let runs = 0;
  Object.defineProperty(window, "__corvaneOverlayReady",
    { get() { runs++; return true; }, set(v) {}, configurable: true });
  Object.defineProperty(window, "__overlayRuns", { get() { return runs; } });
</script></body></html>""",
    # Fills the viewport exactly: anything that joins the flow shows in the
    # scroll size.
    "full.html": """<!DOCTYPE html><html><body style="margin:0">
<div id="target" style="height:100vh;background:#eee">full</div></body></html>""",
    "scroll.html": """<!DOCTYPE html><html><body style="margin:0;height:3000px">
<div style="height:300px"></div>
<div id="box" style="margin-left:40px;width:200px;height:100px;overflow:auto">
  <div style="height:600px">inner</div></div></body></html>""",
}


def fixture_url(http_server, name):
    return f"{http_server}/{name}"


def wait_until(check, timeout=10):
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, "condition never held"
        time.sleep(0.05)


@pytest.fixture
def free_port():
    return browser_kit.free_port()


@pytest.fixture
def chrome(chromium_factory):
    """A browser of the test's own (tab numbers depend on every tab it has)."""
    return chromium_factory(extra_args=("--window-size=1280,800",)).port


@pytest.fixture
def http_server(page_server):
    for name, text in PAGES.items():
        page_server.add("/" + name, text)
    return f"http://127.0.0.1:{page_server.port}"


@pytest.fixture
def scanner(an, chrome):
    s = an.BrowserScanner(port=chrome)
    yield s
    s.stop()


# ---------------------------------------------------------------- no browser


def test_construction_needs_no_browser(an, tmp_path, monkeypatch, free_port):
    monkeypatch.chdir(tmp_path)
    s = an.BrowserScanner()
    assert s.port == 9222
    assert s.out_dir == str(tmp_path / "debug" / "scans")
    assert s._all_tabs == "" and s.application_name == "browser"
    given = an.BrowserScanner(free_port, None, "rel/out", True)
    assert given.out_dir == "rel/out" and given.port == free_port
    # The missing browser shows only when an entry needs it.
    with pytest.raises(an.ScannerError, match=f"GET /json/list"):
        given.start()
    assert given.tabs() == ""
    assert given.cursor_to([1, 2, 3, 4]) is False
    assert given.scroll_probe([1, 2, 3, 4]) is None
    with pytest.raises(an.ScannerError, match="^no tab bound yet$"):
        given.show_blank_page()


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda an: an.BrowserScanner(port="9222"), TypeError, "argument 'port': "),
        (lambda an: an.BrowserScanner(port=65536), OverflowError, None),
        (lambda an: an.BrowserScanner(port=-1), OverflowError, None),
        (lambda an: an.BrowserScanner(out_dir=b"x"), TypeError, "argument 'out_dir': "),
        (lambda an: an.BrowserScanner(single_tab=1), TypeError, "argument 'single_tab': "),
        (lambda an: an.BrowserScanner(1).bind_tab(1.0), TypeError, "argument 'index': "),
        (lambda an: an.BrowserScanner(1).bind_tab("1"), TypeError, "argument 'index': "),
        (lambda an: an.BrowserScanner(1).cursor_press(1), TypeError, "argument 'down': "),
        (lambda an: an.BrowserScanner(1).set_cursor(None), TypeError, "argument 'enabled': "),
        (lambda an: an.BrowserScanner(1).cursor_say(b"hi"), TypeError, "argument 'text': "),
        (lambda an: an.BrowserScanner(1).cursor_say("\ud800"), UnicodeEncodeError, None),
        (lambda an: an.BrowserScanner(1).bind_tab(2**63), OverflowError, None),
    ],
)
def test_argument_conversion_fails_before_the_lock(an, call, exc, message):
    with pytest.raises(exc) as info:
        call(an)
    if message:
        assert str(info.value).startswith(message)


def test_poisoned_state_refuses_every_entry_but_port(an, monkeypatch, free_port):
    s = an.BrowserScanner(port=free_port)
    other = an.BrowserScanner(port=free_port)
    monkeypatch.setenv("AN_TEST_SCANNER_FAULT", "1")
    with pytest.raises(Exception) as fault:
        s.cursor_hide()
    assert type(fault.value).__name__ == "InternalFault"
    monkeypatch.delenv("AN_TEST_SCANNER_FAULT")
    entries = [
        lambda: s.start(), lambda: s.stop(), lambda: s.tabs(), lambda: s.bind_tab(1),
        lambda: s.show_blank_page(), lambda: s.cursor_to([0, 0, 1, 1]),
        lambda: s.scroll_probe([0, 0, 1, 1]), lambda: s.cursor_press(True),
        lambda: s.set_cursor(False), lambda: s.cursor_say("x"), lambda: s.cursor_hide(),
        lambda: s._all_tabs, lambda: s.application_name, lambda: s.out_dir,
    ]
    for entry in entries:
        with pytest.raises(an.ScannerError, match="^scanner state poisoned by an earlier panic$"):
            entry()
    assert s.port == free_port
    assert other.tabs() == ""  # another scanner's state is its own


class Seven:
    def __str__(self):
        return " 7 "


@pytest.mark.parametrize(
    "rect, converts",
    [
        ([1, 2, 3, 4], True),
        ((1.5, True, 3, 2**70), True),
        (["10", " 20 ", 30.5, 40], True),
        # Text is trimmed of white space in the Unicode sense, as float() does.
        (["\u00a010\u2003", "\u300020", "\t1e1\n", "-inf"], True),
        (["nan", "InFinity", "+.5", "5."], True),
        ([Seven(), 1, 2, 3], True),
        ("1234", True),
        (iter([1, 2, 3, 4]), True),
        ([1, 2, 3], False),
        ([1, 2, 3, 4, 5], False),
        ([1, 2, "x", 4], False),
        ([1, 2, "1_0", 4], False),
        ([1, 2, "0x10", 4], False),
        ([1, 2, "", 4], False),
        ([1, 2, "1e", 4], False),
        (None, False),
        (5, False),
    ],
)
def test_rect_conversion(an, monkeypatch, free_port, rect, converts):
    # A poisoned scanner shows whether the rectangle converted: a converted
    # one reaches the lock and is refused there, a bad one never gets that far.
    s = an.BrowserScanner(port=free_port)
    monkeypatch.setenv("AN_TEST_SCANNER_FAULT", "1")
    with pytest.raises(Exception):
        s.cursor_hide()
    monkeypatch.delenv("AN_TEST_SCANNER_FAULT")
    if converts:
        with pytest.raises(an.ScannerError, match="poisoned"):
            s.cursor_to(rect)
    else:
        assert s.cursor_to(rect) is False
        assert s.scroll_probe(list(rect) if isinstance(rect, list) else rect) is None


# ------------------------------------------------------------------- tabs


def test_start_adopts_the_blank_tab_and_paints_the_logo(an, chrome, scanner):
    before = pages(chrome)
    assert len(before) == 1 and before[0]["url"] == "about:blank"
    scanner.start()
    after = pages(chrome)
    assert [p["id"] for p in after] == [before[0]["id"]]
    assert scanner.tabs() == "[1] about:blank (current) - New Tab"
    # The painted page keeps the blank address; its icon is fetched anew.
    wait_until(lambda: pages(chrome)[0].get("faviconUrl", "").startswith("data:image/svg+xml,"))
    with PageDriver(chrome, after[0]["id"]) as page:
        assert page.eval("document.querySelector('h1').textContent") == "Corvane"
        assert page.eval("location.href") == "about:blank"
        assert page.eval("typeof window.__corvaneCursor") == "function"
        # Every later start or scan paints the logo again: it shows at once,
        # without fading in anew each time.
        scanner.start()
        assert page.eval("getComputedStyle(document.querySelector('main')).opacity") == "1"
    assert scanner.show_blank_page() == ""


def test_tab_numbers_follow_tabs_as_they_open_and_close(an, chrome, scanner, http_server):
    scanner.start()
    first = pages(chrome)[0]["id"]
    a = open_tab(chrome, fixture_url(http_server, "plain.html?a"))
    b = open_tab(chrome, fixture_url(http_server, "plain.html?b"))
    wait_until(lambda: all("plain.html" in p["url"] for p in pages(chrome) if p["id"] != first))
    lines = scanner.tabs().splitlines()
    assert lines[0] == "[1] about:blank (current) - New Tab"
    # Tabs that appear together are numbered in the reverse of the list order.
    listed = [p["id"] for p in pages(chrome) if p["id"] != first]
    assert [l.split()[1] for l in lines[1:]] == [
        next(p["url"] for p in pages(chrome) if p["id"] == i) for i in reversed(listed)
    ]
    assert scanner.bind_tab(2) == listed[-1]
    assert "(current)" in scanner.tabs().splitlines()[1]
    close_tab(chrome, first)
    lines = scanner.tabs().splitlines()
    assert len(lines) == 2 and lines[0].startswith("[1] ") and "(current)" in lines[0]
    c = open_tab(chrome, fixture_url(http_server, "plain.html?c"))
    wait_until(lambda: scanner.tabs().splitlines()[2].startswith(f"[3] {http_server}/plain.html?c"))
    assert {a, b, c} == {p["id"] for p in pages(chrome)}


def test_bind_tab_refusals(an, chrome, scanner, http_server):
    scanner.start()
    other = open_tab(chrome, fixture_url(http_server, "plain.html"))
    assert len(scanner.tabs().splitlines()) == 2
    cases = [
        (0, "tab numbers start at [1] - there is no tab [0]"),
        (-3, "tab numbers start at [1] - there is no tab [-3]"),
        (3, "no tab [3] - the tab list has 2 tab(s)"),
    ]
    for number, text in cases:
        with pytest.raises(an.ScannerError) as info:
            scanner.bind_tab(number)
        assert str(info.value) == text
    number = next(int(l[1]) for l in scanner.tabs().splitlines() if "plain.html" in l)
    close_tab(chrome, other)
    with pytest.raises(an.ScannerError) as info:
        scanner.bind_tab(number)
    assert str(info.value) == (
        f"tab [{number}] has been closed since that list was made - read the fresh "
        "<all_tabs> in the next input before acting on a tab"
    )


def test_single_tab_mode_works_in_a_tab_of_its_own(an, chrome, http_server):
    existing = pages(chrome)[0]["id"]
    s = an.BrowserScanner(port=chrome, single_tab=True)
    try:
        s.start()
        ids = [p["id"] for p in pages(chrome)]
        assert existing in ids and len(ids) == 2  # the blank tab there was not adopted
        open_tab(chrome, fixture_url(http_server, "plain.html"))
        assert s.tabs() == "[1] about:blank (current) - New Tab"
        with pytest.raises(an.ScannerError, match=r"^no tab \[2\] - the tab list has 1 tab\(s\)$"):
            s.bind_tab(2)
        # Only the agent's own tab gets the overlay.
        with PageDriver(chrome, existing) as page:
            assert page.eval("typeof window.__corvaneCursor") == "undefined"
    finally:
        s.stop()


def test_crashed_bound_tab_is_recreated(an, chrome, scanner):
    scanner.start()
    old = pages(chrome)[0]["id"]
    with PageDriver(chrome, old) as page:
        page.fire("Page.navigate", {"url": "chrome://crash"})
        page.wait_event("Inspector.targetCrashed")
    scanner.start()
    ids = [p["id"] for p in pages(chrome)]
    assert old not in ids and len(ids) == 1
    assert scanner.tabs() == "[1] about:blank (current) - New Tab"


# --------------------------------------------------------- overlay, cursor


def overlay_runs(page):
    return page.eval("window.__overlayRuns")


def test_overlay_goes_in_once_per_session_and_again_after_stop(an, chrome, scanner, http_server):
    scanner.start()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        # Later documents of the tab get the overlay from their start.
        page.navigate(fixture_url(http_server, "counting.html"))
        assert page.eval("typeof window.__corvaneScrollProbe") == "function"
        scanner.start()
        scanner.tabs()
        scanner.cursor_to([5, 5, 5, 5])
        time.sleep(0.3)
        assert overlay_runs(page) == 0  # the session has it already
        scanner.stop()
        scanner.start()
        page.wait_for("window.__overlayRuns === 1")  # a new connection injects again
        scanner.start()
        time.sleep(0.3)
        assert overlay_runs(page) == 1


def test_cursor_to_reports_a_move(an, chrome, scanner, http_server):
    scanner.start()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "plain.html"))
        page.wait_for("typeof window.__corvaneCursor === 'function'")
        assert scanner.cursor_to([100, 100, 40, 20]) is True
        assert scanner.cursor_to((100.0, 100.0, 40.0, 20.0)) is False  # already there
        # Items are numbers by the float protocol, else their text trimmed.
        assert scanner.cursor_to(["10", " 20 ", 30.5, 40]) is True
        assert scanner.cursor_to("1234") is True  # a string iterates by character
        for bad in ([1, 2, 3], [1, 2, 3, 4, 5], [1, 2, "x", 4], None, 5):
            assert scanner.cursor_to(bad) is False
        seen = (n for n in range(5))
        assert scanner.cursor_to(seen) is False
        assert list(seen) == []  # a generator of five is read to its end
        layer = page.eval(
            "(() => { const l = document.querySelector('[data-corvane=\"overlay\"]');"
            " const all = [l, ...l.querySelectorAll('*')];"
            " return { marked: all.every(e => e.getAttribute('data-corvane') === 'overlay'),"
            " none: all.every(e => getComputedStyle(e).pointerEvents === 'none'),"
            " hit: document.elementFromPoint(3, 4) === document.getElementById('target') }; })()"
        )
        assert layer == {"marked": True, "none": True, "hit": True}
        scanner.cursor_press(True)
        assert page.eval("document.querySelector('corvane-cursor').hasAttribute('data-pressed')")
        scanner.cursor_press(False)
        assert not page.eval("document.querySelector('corvane-cursor').hasAttribute('data-pressed')")
        scanner.set_cursor(False)
        scanner.set_cursor(False)
        assert scanner.cursor_to([300, 300, 10, 10]) is False
        assert page.eval("window.__hideCalls") == 1  # switching off twice hides once
        scanner.cursor_say("not shown")
        assert page.eval("window.__said.length") == 0
        scanner.set_cursor(True)
        assert scanner.cursor_to([300, 300, 10, 10]) is True


def test_cursor_say_text_arrives_intact(an, chrome, scanner, http_server):
    target = pages(chrome)[0]["id"]
    text = 'He said "hi" \\ then left\nsecond line \u2014 \U0001F600 </script>'
    scanner.start()
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "plain.html"))
        page.wait_for("typeof window.__corvaneSay === 'function'")
        layout = ("JSON.stringify([document.documentElement.scrollWidth, document.documentElement.scrollHeight,"
                  " innerWidth, innerHeight, document.getElementById('target').getBoundingClientRect()])")
        before = page.eval(layout)
        scanner.cursor_to([1200, 700, 60, 60])  # near the corner: the bubble must flip, not overflow
        scanner.cursor_say(text)
        said = page.wait_for("window.__said.length && window.__said")
        assert said == [text]
        assert page.wait_for("document.querySelector('corvane-bubble-text').textContent") == text
        assert page.eval(layout) == before  # the overlay never moves or widens the page


def test_overlay_stays_out_of_layout_and_hit_testing_without_its_style_sheet(an, chrome, scanner, http_server):
    scanner.start()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "full.html"))
        page.wait_for("typeof window.__corvaneSay === 'function'")
        probe = ("[document.documentElement.scrollWidth, document.documentElement.scrollHeight,"
                 " document.getElementById('target').getBoundingClientRect().toJSON(),"
                 " [...document.querySelectorAll('[data-corvane=\"overlay\"]')]"
                 "   .every(e => getComputedStyle(e).pointerEvents === 'none'),"
                 " [[3, 4], [innerWidth - 20, innerHeight - 20]].map(([x, y]) =>"
                 "   !document.elementFromPoint(x, y).closest('[data-corvane]'))]")
        before = page.eval(probe)
        scanner.cursor_to([2, 2, 2, 2])
        scanner.cursor_say("a few words for the bubble in the corner")
        page.wait_for("document.querySelector('corvane-bubble-text').textContent.length > 0")
        # A page that resets its adopted style sheets and drops style elements
        # takes the overlay's sheet away until the next hook call.
        page.eval("document.adoptedStyleSheets = [];"
                  " document.querySelectorAll('style').forEach(e => e.remove())")
        assert page.eval(probe) == before
        assert page.eval("getComputedStyle(document.querySelector('corvane-overlay')).position") == "fixed"


def test_scroll_probe_with_the_overlay(an, chrome, scanner, http_server):
    scanner.start()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "scroll.html"))
        page.wait_for("typeof window.__corvaneScrollProbe === 'function'")
        page.eval("window.scrollTo(0, 120); document.getElementById('box').scrollTop = 45")
        box = page.eval("(() => { const r = document.getElementById('box').getBoundingClientRect();"
                        " return [r.left, r.top, r.width, r.height]; })()")
        assert scanner.scroll_probe(box) == [0, 45, 0, 120]
        assert scanner.scroll_probe([0, 0, 4, 4]) == [-1, -1, 0, 120]
        assert scanner.scroll_probe([1, 2]) is None


def test_scroll_probe_without_the_overlay(an, chrome, http_server, web_dir, fresh):
    (web_dir / "browser" / "glow" / "glow.js").unlink()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "scroll.html"))
        page.eval("window.scrollTo(0, 130.6)")
        out = fresh(
            f"""
            import Corvane.web.agent_native as an
            s = an.BrowserScanner(port={chrome})
            s.start()  # the page is not blank: a blank tab is opened and bound
            line = next(l for l in s.tabs().splitlines() if "scroll.html" in l)
            s.bind_tab(int(line[1:line.index("]")]))
            print(s.scroll_probe([10, 10, 20, 20]))
            """,
            env={"PYTHONPATH": os.environ.get("PYTHONPATH", "")},
        ).stdout.strip()
        assert page.eval("typeof window.__corvaneCursor") == "undefined"
    assert re.fullmatch(r"\[-1, -1, 0, 13[01]\]", out), out


# ---------------------------------------------------------------- threads


def test_two_threads_share_one_scanner(an, chrome, scanner, http_server):
    scanner.start()
    target = pages(chrome)[0]["id"]
    with PageDriver(chrome, target) as page:
        page.navigate(fixture_url(http_server, "plain.html"))
    errors = []

    def worker(kind):
        try:
            for i in range(40):
                if kind == 0:
                    assert scanner.tabs().startswith("[1] ")
                    scanner.cursor_to([i, i, 10, 10])
                else:
                    scanner.cursor_say(f"step {i}")
                    assert scanner.scroll_probe([5, 5, 5, 5]) is not None
                    assert scanner._all_tabs == ""
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(k,)) for k in (0, 1, 0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads), "a thread is stuck"
    assert errors == []
    assert scanner.tabs().count("(current)") == 1
