"""The tab and navigation tools through `_route_action_debug` against a real
headless Chromium: opening, switching and closing tabs, loading addresses,
and history moves that must end as soon as the move is done, also where the
browser fires no load event (a page restored from the back-forward cache, a
fragment or pushState entry, an iframe-only entry)."""
import re
import socket
import time

import pytest

from browser_kit import POPUP_PAGES
from page_driver import PageDriver, pages

PAGES = {
    # A pair the browser keeps in its back-forward cache.
    "/a": "<!DOCTYPE html><title>A</title><p>page a</p>",
    "/b": "<!DOCTYPE html><title>B</title><p>page b</p>",
    # An unload handler keeps a page out of the cache: going back loads it.
    "/unload": "<!DOCTYPE html><title>U</title><p>u</p><script>addEventListener('unload', () => {})</script>",
    "/long": "<!DOCTYPE html><title>L</title><div style='height:3000px'></div><p id=x>x</p>",
    "/frame": "<!DOCTYPE html><title>F</title><iframe id=fr src='/inner1'></iframe>",
    "/inner1": "<!DOCTYPE html><p>inner 1</p>",
    "/inner2": "<!DOCTYPE html><p>inner 2</p>",
}


@pytest.fixture
def chrome(chromium_factory):
    """A browser of the test's own: tab numbers depend on every tab it has."""
    return chromium_factory().port


@pytest.fixture
def site(page_server):
    for path, html in PAGES.items():
        page_server.add(path, html)
    return page_server


@pytest.fixture
def scanner(an, chrome):
    s = an.BrowserScanner(port=chrome)
    s.start()
    yield s
    s.stop()


@pytest.fixture
def route(an, scanner):
    def run(action):
        return an._route_action_debug(scanner, action)
    return run


def timed(route, action):
    start = time.monotonic()
    result = route(action)
    return result, time.monotonic() - start


def bound_line(scanner):
    return next(l for l in scanner.tabs().splitlines() if l.endswith("(current)") or "(current) - " in l)


def bound_id(chrome, scanner):
    url = bound_line(scanner).split()[1]
    return next(p["id"] for p in pages(chrome) if p["url"] == url)


# ---------------------------------------------------------------- tabs

def test_new_tab_opens_binds_and_numbers_the_tab(route, scanner, chrome, site):
    result = route({"type": "new_tab", "value": site.url("/a")})
    assert result == {"status": "success", "tool": "new_tab", "url": site.url("/a"),
                      "message": f"opened a new tab on {site.url('/a')}"}
    assert list(result) == ["status", "tool", "url", "message"]
    assert len(pages(chrome)) == 2
    assert bound_line(scanner).startswith(f"[2] {site.url('/a')} (current)")

    blank = route({"type": "new_tab"})
    assert blank == {"status": "success", "tool": "new_tab", "url": "", "message": "opened a new tab on a blank page"}
    line = bound_line(scanner)
    assert line.startswith("[3] about:blank (current)")
    blank_id = next(p["id"] for p in pages(chrome) if p["url"] == "about:blank")
    with PageDriver(chrome, blank_id) as page:
        page.wait_for("document.querySelector('h1') && document.querySelector('h1').textContent == 'Corvane'")


def closed_port(family, host):
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


# `named`: the browser looks a name up for the address ("https:chrome://version"
# is the host "chrome" to it).
@pytest.mark.parametrize("url, named", [
    (lambda: "http://127.0.0.1:9/", False),
    (lambda: f"http://[::1]:{closed_port(socket.AF_INET6, '::1')}/", False),
    (lambda: "http://nonexistent.invalid/", True),
    (lambda: "https:chrome://version", True),
], ids=["closed port", "closed port on ::1", "unknown host", "browser page behind a web scheme"])
def test_new_tab_whose_page_fails_keeps_the_new_bound_tab_and_says_so(route, scanner, chrome, url, named):
    url = url()
    result = route({"type": "new_tab", "value": url})
    assert result["status"] == "error" and result["tool"] == "new_tab"
    # Looking a name up may, on a machine without a name server or a busy
    # one, outlast the load's time limit instead of failing: the tab stays
    # all the same.
    failure = re.escape(f"could not load {url}: net::ERR_") + r"[A-Z_]+"
    if named:
        failure = f"(?:{failure}|Page\\.navigate timed out)"
    assert re.fullmatch(failure + re.escape(". The new tab stays open as tab [2] and is the current tab"),
                        result["message"])
    assert len(pages(chrome)) == 2
    assert bound_line(scanner).startswith("[2] ")


@pytest.mark.parametrize("tool", ["new_tab", "update_tab"])
@pytest.mark.parametrize("url", ["file:///etc/passwd", "FILE:///etc/hostname", "view-source:file:///etc/passwd"])
def test_local_files_are_refused(route, scanner, chrome, tool, url):
    before = [(p["id"], p["url"]) for p in pages(chrome)]
    result = route({"type": tool, "value": url})
    assert result == {"status": "error", "tool": tool,
                      "message": f"local files cannot be opened - `{tool}` loads web addresses only (http or https)"}
    assert [(p["id"], p["url"]) for p in pages(chrome)] == before


REFUSED_ADDRESSES = [
    ("chrome://history", "chrome"), ("CHROME://version", "chrome"), ("  chrome://settings ", "chrome"),
    ("chr\tome://version", "chrome"), ("ch\nrome://version", "chrome"),
    ("chrome-untrusted://print", "chrome-untrusted"), ("devtools://devtools/bundled/inspector.html", "devtools"),
    ("chrome-extension://aaaa/page.html", "chrome-extension"),
    ("filesystem:http://127.0.0.1/temporary/x", "filesystem"), ("data://text/html,x", "data"),
    ("javascript://%0aalert(1)", "javascript"), ("blob:http://127.0.0.1/uuid", "blob"),
    ("about://version", "about"), ("view-source:http://127.0.0.1/", "view-source"),
    ("ABOUT:BLANK?x=://", "about"), ("about:Blank#top", "about"),  # the browser blocks all but about:blank
]


@pytest.mark.parametrize("tool", ["new_tab", "update_tab"])
def test_only_web_addresses_are_loaded(route, scanner, chrome, site, tool):
    for url, scheme in REFUSED_ADDRESSES:
        before = [(p["id"], p["url"]) for p in pages(chrome)]
        result = route({"type": tool, "value": url})
        assert result == {"status": "error", "tool": tool, "message": f"{scheme}: addresses cannot be opened - "
                                                                      f"`{tool}` loads web addresses only (http or https)"}, url
        assert [(p["id"], p["url"]) for p in pages(chrome)] == before, url
    # An address without "//" is read by its scheme too.
    for bare, scheme in [("chrome:version", "chrome"), ("javascript:alert(1)", "javascript"),
                         ("data:text/html,x", "data"), ("devtools:x", "devtools"), ("about:version", "about")]:
        before = [(p["id"], p["url"]) for p in pages(chrome)]
        result = route({"type": tool, "value": bare})
        assert result == {"status": "error", "tool": tool, "message": f"{scheme}: addresses cannot be opened - "
                                                                      f"`{tool}` loads web addresses only (http or https)"}, bare
        assert [(p["id"], p["url"]) for p in pages(chrome)] == before, bare  # a refused new_tab opens no tab
    blank = route({"type": tool, "value": "about:blank"})
    assert blank["status"] == "success" and blank["url"] == "about:blank", blank
    assert bound_line(scanner).split()[1] == "about:blank"
    assert len(pages(chrome)) == (2 if tool == "new_tab" else 1)
    loaded = route({"type": tool, "value": site.url("/a")})
    assert loaded["status"] == "success" and loaded["url"] == site.url("/a")
    assert any(p["url"] == site.url("/a") for p in pages(chrome))


def test_switch_tab(route, scanner, chrome, site):
    route({"type": "new_tab", "value": site.url("/a")})
    for given in (1, "1", 1.0, " 1 "):
        route({"type": "switch_tab", "id": 2})
        result = route({"type": "switch_tab", "id": given})
        assert result == {"status": "success", "tool": "switch_tab", "id": 1, "message": "switched to tab [1]"}
        assert bound_line(scanner).startswith("[1] ")
    refusals = [
        ({"id": "two"}, "'two' is not a valid tab number"),
        ({}, "'None' is not a valid tab number"),
        ({"id": 3}, "no tab [3] — <all_tabs> lists 2 tab(s), 1-2. Use the [n] from <all_tabs>, not an [id] "
                    "from <element_tree>."),
        ({"id": 0}, "no tab [0] — <all_tabs> lists 2 tab(s), 1-2. Use the [n] from <all_tabs>, not an [id] "
                    "from <element_tree>."),
    ]
    for args, message in refusals:
        assert route({"type": "switch_tab", **args}) == {"status": "error", "tool": "switch_tab", "message": message}
    assert bound_line(scanner).startswith("[1] ")


def three_tabs(route, scanner, site):
    for path in ("/a", "/b"):
        route({"type": "new_tab", "value": site.url(path)})
    lines = scanner.tabs().splitlines()
    assert len(lines) == 3
    return lines


CLOSED_MESSAGE = ("closed tab [{}]. The remaining tabs are re-numbered — read the fresh <all_tabs> in the next "
                  "input before any other tab action.")


@pytest.mark.parametrize("bound, closing, then_bound", [
    (2, 2, "/b"),     # the bound middle tab: the one after it is bound
    (3, 3, "/a"),     # the bound last tab: the one before it
    (1, 1, "/a"),     # the bound first tab: the one after it
    (3, 1, "/b"),     # a tab that is not bound leaves the binding alone
    (1, 3, None),
])
def test_close_tab_in_each_position(route, scanner, chrome, site, bound, closing, then_bound):
    three_tabs(route, scanner, site)
    route({"type": "switch_tab", "id": bound})
    before_bound = bound_line(scanner).split()[1]
    result = route({"type": "close_tab", "id": closing})
    assert result == {"status": "success", "tool": "close_tab", "id": closing,
                      "message": CLOSED_MESSAGE.format(closing)}
    assert len(pages(chrome)) == 2
    now_bound = bound_line(scanner).split()[1]
    assert now_bound == (site.url(then_bound) if then_bound else before_bound)


def test_close_tab_of_the_last_tab_is_refused(route, scanner, chrome):
    assert scanner.tabs().startswith("[1] ")
    before = [p["id"] for p in pages(chrome)]
    result = route({"type": "close_tab", "id": 1})
    assert result == {"status": "error", "tool": "close_tab",
                      "message": "cannot close the last tab - navigate it instead"}
    assert [p["id"] for p in pages(chrome)] == before


def test_update_tab(route, scanner, chrome, site):
    for value in (None, "", "   "):
        action = {"type": "update_tab"} if value is None else {"type": "update_tab", "value": value}
        assert route(action) == {"status": "error", "tool": "update_tab", "message": "update_tab needs a url in `value`"}
    result = route({"type": "update_tab", "value": site.url("/a")})
    assert result == {"status": "success", "tool": "update_tab", "url": site.url("/a"),
                      "message": f"navigated the current tab to {site.url('/a')}"}
    assert bound_line(scanner).startswith(f"[1] {site.url('/a')} (current) - A")


# ---------------------------------------------------------------- history

def went(move, url):
    return {"status": "success", "tool": "navigate_tab", "value": move, "url": url,
            "message": f"went {move} from {url}. The tab is on a different page now — read the new element_tree "
                       "before acting."}


def location(chrome, scanner):
    with PageDriver(chrome, bound_id(chrome, scanner)) as page:
        return page.eval("location.href")


# The load wait these moves must not sit out is 30 s; a move that ends on its
# own events takes well under a second, so a third of the wait tells them
# apart even on a loaded machine.
SHORT = 10.0


def test_history_moves_end_without_sitting_out_the_load_wait(route, scanner, chrome, site):
    # Each move: (how the history was made, the address before, after).
    route({"type": "update_tab", "value": site.url("/a")})
    route({"type": "update_tab", "value": site.url("/b")})
    with PageDriver(chrome, bound_id(chrome, scanner)) as page:
        page.send("Page.enable")
        moves = [("back", site.url("/b"), site.url("/a")), ("forward", site.url("/a"), site.url("/b"))]
        for move, before, after in moves:
            result, took = timed(route, {"type": "navigate_tab", "value": move})
            assert result == went(move, before)
            assert took < SHORT, f"back-forward cache {move} took {took:.2f}s"
            assert page.eval("location.href") == after

    # A page with an unload handler is loaded for real: the wait ends at its load.
    route({"type": "update_tab", "value": site.url("/unload")})
    route({"type": "update_tab", "value": site.url("/a")})
    result, took = timed(route, {"type": "navigate_tab", "value": " Back "})
    assert result == went("back", site.url("/a")) and took < SHORT
    assert location(chrome, scanner) == site.url("/unload")

    route({"type": "update_tab", "value": site.url("/long")})
    with PageDriver(chrome, bound_id(chrome, scanner)) as page:
        page.eval("location.hash = 'x'")
        page.eval("history.pushState({}, '', '/pushed')")
        page.wait_for("location.pathname == '/pushed'")
    for move, href in [("back", site.url("/long#x")), ("back", site.url("/long")),
                       ("forward", site.url("/long#x")), ("forward", site.url("/pushed"))]:
        result, took = timed(route, {"type": "navigate_tab", "value": move})
        assert result["status"] == "success", result
        assert took < SHORT, f"{move} to {href} took {took:.2f}s"
        assert location(chrome, scanner) == href

    route({"type": "update_tab", "value": site.url("/frame")})
    with PageDriver(chrome, bound_id(chrome, scanner)) as page:
        page.wait_for("document.getElementById('fr').contentDocument?.body?.textContent.includes('inner 1')")
        page.eval("document.getElementById('fr').src = '/inner2'")
        page.wait_for("document.getElementById('fr').contentDocument?.body?.textContent.includes('inner 2')")
        for move, text in [("back", "inner 1"), ("forward", "inner 2")]:
            result, took = timed(route, {"type": "navigate_tab", "value": move})
            assert result == went(move, site.url("/frame"))
            assert took < SHORT, f"iframe {move} took {took:.2f}s"
            page.wait_for(f"document.getElementById('fr').contentDocument?.body?.textContent.includes('{text}')", 2)


def test_a_tab_restored_from_the_cache_is_not_waited_for_when_switched_to(route, scanner, chrome, site):
    route({"type": "update_tab", "value": site.url("/a")})
    route({"type": "update_tab", "value": site.url("/b")})
    assert route({"type": "navigate_tab", "value": "back"})["status"] == "success"
    route({"type": "new_tab"})
    result, took = timed(route, {"type": "switch_tab", "id": 1})
    assert result["status"] == "success"
    assert took < SHORT, f"switching took {took:.2f}s"


def test_history_ends_and_refusals(route, scanner, chrome, site):
    route({"type": "update_tab", "value": site.url("/a")})
    # The fresh tab's first entry is its blank page; the newest entry is /a.
    assert route({"type": "navigate_tab", "value": "forward"}) == {
        "status": "error", "tool": "navigate_tab",
        "message": "no page to go forward to - this tab is at the end of its history"}
    assert route({"type": "navigate_tab", "value": "back"})["status"] == "success"
    assert route({"type": "navigate_tab", "value": "back"}) == {
        "status": "error", "tool": "navigate_tab",
        "message": "no page to go back to - this tab is at the start of its history"}
    assert route({"type": "navigate_tab", "value": "up"}) == {
        "status": "error", "tool": "navigate_tab",
        "message": "'up' is not a tab move — use one of back, forward, reload"}
    assert route({"type": "navigate_tab"})["message"] == "'None' is not a tab move — use one of back, forward, reload"


def test_reload(route, scanner, chrome, site):
    route({"type": "update_tab", "value": site.url("/a")})
    with PageDriver(chrome, bound_id(chrome, scanner)) as page:
        page.eval("window.__mark = 1")
        result, took = timed(route, {"type": "navigate_tab", "value": "RELOAD"})
        assert result == {"status": "success", "tool": "navigate_tab", "value": "reload", "url": site.url("/a"),
                          "message": f"reloaded {site.url('/a')}"}
        assert took < SHORT
        assert page.eval("typeof window.__mark") == "undefined"


# ---------------------------------------------------------------- tabs that close themselves

def element_number(scanner, text):
    tree = scanner.get_scan_data()[0]
    for line in tree.splitlines():
        if text in line and line.lstrip().startswith("["):
            return int(line.split("]", 1)[0].split("[", 1)[1])
    raise AssertionError(f"no element {text!r} in:\n{tree}")


def tab_number(scanner, url):
    line = next(l for l in scanner.tabs().splitlines() if f"] {url}" in l)
    return int(line[1:line.index("]")])


def wait_pages(chrome, count):
    deadline = time.monotonic() + 10
    while len(pages(chrome)) != count and time.monotonic() < deadline:
        time.sleep(0.05)


def into_popup(route, scanner, chrome, site, add):
    """Clicks the opener's [add] ("Add another"), then binds and scans the
    popup it opens."""
    assert route({"type": "click", "id": add})["status"] == "success"
    wait_pages(chrome, 2)
    scanner.scan_elements()
    switched = route({"type": "switch_tab", "id": tab_number(scanner, site.url("/popup"))})
    assert switched["status"] == "success", switched
    scanner.scan_elements()


@pytest.mark.parametrize("button, picked", [("Save", "fresh"), ("Close now", "none")],
                         ids=["submits then closes", "closes at once"])
def test_a_popup_that_closes_itself_leaves_the_opener_bound(route, scanner, chrome, site, button, picked):
    for path, html in POPUP_PAGES.items():
        site.add(path, html)
    opener = site.url("/opener")
    for attempt in range(10):
        assert route({"type": "update_tab", "value": opener})["status"] == "success"
        scanner.scan_elements()
        into_popup(route, scanner, chrome, site, element_number(scanner, "Add another"))
        route({"type": "click", "id": element_number(scanner, button)})
        scanner.scan_elements()  # the popup is gone or going: this reads the opener
        assert bound_line(scanner).startswith(f"[1] {opener} (current)"), (attempt, scanner.tabs())
        assert [p["url"] for p in pages(chrome)] == [opener], attempt  # no extra tab, no start page
        assert "Corvane" not in scanner.get_scan_data()[0]
        with PageDriver(chrome, pages(chrome)[0]["id"]) as page:
            page.wait_for(f"document.getElementById('picked').textContent == '{picked}'", 5)


def test_a_click_that_closes_its_own_tab_is_a_success(route, scanner, chrome, site):
    # The page's click handler closes the tab while the button's release is
    # still on its way: the click did what it was asked.
    for path, html in POPUP_PAGES.items():
        site.add(path, html)
    scanner.set_cursor(False)
    opener = site.url("/opener")
    assert route({"type": "update_tab", "value": opener})["status"] == "success"
    for attempt in range(10):
        scanner.scan_elements()
        into_popup(route, scanner, chrome, site, element_number(scanner, "Add another"))
        clicked = route({"type": "click", "id": element_number(scanner, "Close now")})
        assert clicked["status"] == "success", (attempt, clicked)
        assert clicked["message"].startswith(f"clicked [{clicked['id']}] (Close now)"), clicked
        wait_pages(chrome, 1)
        scanner.scan_elements()
        assert bound_line(scanner).startswith(f"[1] {opener} (current)"), (attempt, scanner.tabs())


def test_the_cursor_and_its_bubble_stay_in_the_tab_they_were_drawn_in(route, scanner, chrome, site):
    import re
    for path, html in POPUP_PAGES.items():
        site.add(path, html)
    opener = site.url("/opener")
    assert route({"type": "update_tab", "value": opener})["status"] == "success"
    scanner.scan_elements()
    add = element_number(scanner, "Add another")
    here = scanner.get_elements_mapping()[str(add)]["point"]
    into_popup(route, scanner, chrome, site, add)
    scanner.cursor_say("closing the popup now")
    close = element_number(scanner, "Close now")
    assert scanner.get_elements_mapping()[str(close)]["point"] != here
    assert route({"type": "click", "id": close})["status"] == "success"
    wait_pages(chrome, 1)
    scanner.scan_elements()
    assert bound_line(scanner).startswith(f"[1] {opener} (current)")
    with PageDriver(chrome, pages(chrome)[0]["id"]) as page:
        place = page.eval("document.querySelector('corvane-cursor').style.transform")
        said = page.eval("(document.querySelector('corvane-bubble-text') || {}).textContent || ''")
    assert [float(v) for v in re.findall(r"(-?[\d.]+)px", place)][:2] == pytest.approx(here, abs=0.1), place
    assert "popup" not in said
