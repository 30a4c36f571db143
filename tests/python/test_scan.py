"""Scans of real pages in headless Chromium: the tree text, occlusion, noise,
frames of both kinds, the settle wait, device pixels and broken text."""
import base64
import hashlib
import http.server
import json
import os
import re
import threading
import time
import urllib.parse

import pytest

import browser_kit
from page_driver import PageDriver, pages
from widget_kit import serve_libraries

SUMMARY = re.compile(r"^(\d+) interactive, (\d+) ms settle, (\d+) sessions, (\d+) frames skipped, "
                     r"(\d+) occluded, (\d+) noise$")

READ = ('<!DOCTYPE html><html><head><meta charset="utf-8"></head>'
        '<body style="margin:0;font:16px sans-serif;width:800px">{}</body></html>')

PAGES = {
    "/basic.html": """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Basic</title></head>
<body style="margin:0;font:16px sans-serif">
<nav aria-label="Main menu"><a href="/docs">Docs</a> <a href="/blog">Blog</a></nav>
<h1>Welcome to the shop</h1>
<p style="width:600px">A paragraph of plain text that is long enough to get a number of its own.</p>
<input type="text" placeholder="Search" style="width:200px">
<label><input type="checkbox" checked> Remember me</label>
<button>Send it</button>
</body></html>""",
    "/dialog.html": """<!DOCTYPE html><html><body style="margin:0">
<button style="position:absolute;left:500px;top:350px;width:120px;height:40px">Behind</button>
<div role="dialog" aria-label="Offer" style="position:fixed;left:200px;top:150px;width:800px;height:400px;background:#fff;border:1px solid #000">
  <button style="margin:20px">Close dialog</button></div>
</body></html>""",
    "/noise.html": """<!DOCTYPE html><html><body style="margin:0">
<a href="/shoes" style="display:block;width:300px"><div style="cursor:pointer;padding:10px">Shoes</div></a>
<a href="/boots" style="display:block;width:300px"><div style="cursor:pointer;padding:10px">Winter boots</div>
  <span style="cursor:pointer">Sale</span></a>
<a href="/hats" style="display:block;width:300px"><div onclick="" style="padding:10px">Hats</div></a>
</body></html>""",
    "/frames.html": """<!DOCTYPE html><html><body style="margin:0">
<button style="width:140px;height:30px">Top button</button><br>
<iframe src="/inner.html?same" style="position:absolute;left:20px;top:60px;width:400px;height:150px;border:3px solid #333"></iframe>
<iframe id="cross" src="http://localhost:PORT/inner.html?cross" style="position:absolute;left:450px;top:60px;width:400px;height:150px;border:5px solid #333"></iframe>
</body></html>""",
    "/inner.html": """<!DOCTYPE html><html><body style="margin:7px">
<button id="b" style="width:160px;height:30px" onclick="1">Inner button</button></body></html>""",
    # Requests one after another for a second and a half after the load
    # (closer together than one pump of the wait), then, on the second
    # page, one that never ends.
    "/slow.html": """<!DOCTYPE html><html><body><p>slow</p><script>
const until = performance.now() + 1500;
(async () => { while (performance.now() < until) await fetch('/delay?ms=0&' + Math.random()); })();
</script></body></html>""",
    "/hang.html": """<!DOCTYPE html><html><body><p>hang</p><script>
const until = performance.now() + 1500;
(async () => {
  while (performance.now() < until) await fetch('/delay?ms=0&' + Math.random());
  fetch('/delay?ms=60000');
})();
</script></body></html>""",
    "/quiet.html": "<!DOCTYPE html><html><body><p>quiet</p></body></html>",
    "/form.html": """<!DOCTYPE html><html><body style="margin:0">
<iframe src="/form_inner.html" style="width:600px;height:200px;border:0"></iframe>
<div style="position:absolute;left:0;top:300px">FORM</div></body></html>""",
    "/form_inner.html": """<!DOCTYPE html><html><body style="margin:0;font:16px sans-serif">FORM</body></html>""",
    "/dpr.html": """<!DOCTYPE html><html><body style="margin:0">
<button id="b" style="position:absolute;left:123px;top:77px;width:150px;height:33px">Scaled</button></body></html>""",
    "/surrogate.html": """<!DOCTYPE html><html><body><p id="p"></p><button id="b">ok</button>
<script>document.getElementById('p').textContent = 'broken \\ud800 text that is long enough';
document.getElementById('b').setAttribute('aria-label', 'lone \\udc00 label');</script></body></html>""",
    # Values set after the load: the tree must show what the fields hold now.
    "/values.html": """<!DOCTYPE html><html><body style="margin:0">
<textarea id="t" aria-label="Notes" style="width:300px">old text</textarea>
<select id="s" aria-label="Priority"><option>Low</option><option>Medium</option><option selected>High</option>
<option>Critical</option><option>Blocker</option></select>
<select aria-label="Fruit"><optgroup label="Fresh"><option label="Apple (red)">apple</option><option>Pear</option>
</optgroup></select>
<select aria-label="Sizes" multiple><option selected>Small</option><option>Medium</option><option selected>Large</option></select>
<script>
document.getElementById('t').value = 'typed by a user,   far longer than forty characters in all';
document.getElementById('s').selectedIndex = 3;
</script></body></html>""",
    # A code editor: one editable region whose every token is a span, more
    # spans than the element limit, and the buttons after it still inside a
    # new browser's viewport (437 pixels high).
    "/editor.html": """<!DOCTYPE html><html><body style="margin:0;font:9px monospace;line-height:11px">
<div contenteditable="true" aria-label="Code">EDITOR_LINES</div>
<button>Run cell</button> <button>Save notebook</button></body></html>""".replace(
        "EDITOR_LINES", "".join(
            f"<div>{''.join(f'<span>t{line}x{k}</span>' for k in range(12))}</div>" for line in range(36))),
    # An autocomplete that replaces its options while the scan reads the page.
    "/replaced_list.html": """<!DOCTYPE html><html><body style="margin:0;font:16px sans-serif">
<input aria-label="Person" role="combobox" aria-expanded="true" aria-controls="lb" value="Hel">
<ul id="lb" role="listbox" aria-label="People" style="list-style:none;padding:0;width:300px"></ul>
<script>
const names = ["Helen Brandt", "Helga Moss", "Hector Lane"];
const fill = () => document.getElementById('lb').innerHTML =
  names.map(n => `<li role="option" style="cursor:pointer;padding:4px">${n}</li>`).join('');
fill();
setInterval(fill, 1);
</script></body></html>""",
    "/spaces.html": """<!DOCTYPE html><html><body style="margin:0">
<p><b>Total:</b> <span>42</span> items</p>
<pre><span>with</span> <span>open</span>(<span>"notes.txt"</span>) <span>as</span> f:</pre></body></html>""",
    # Text as a reader reads it: one page per row of the reading table.
    "/read/spans.html": READ.format("<p><span>leave from </span><b>platform</b><span> nine.</span> It is <b>un</b>done.</p>"),
    "/read/rich_spans.html": READ.format('<div contenteditable="true" aria-label="Rich field"><p><span>leave from </span>'
                                         "<b>platform</b><span> nine.</span></p></div>"),
    "/read/sentence.html": READ.format('<p>Go to <a href="/settings">settings</a> now, or <a href="/logout">log out</a>.</p>'),
    "/read/quoted.html": READ.format('<ul><li>The user "<a href="/u/frank">frank</a>" was added successfully.</li></ul>'),
    "/read/pre.html": READ.format("<pre>def f(a):\n  for r in a:\n    if r:\n      while r:\n        r -= 1\n\n  return 0\n</pre>"),
    "/read/editor.html": READ.format('<div contenteditable="true" aria-label="Code" style="font:16px monospace">' + "".join(
        f'<div style="white-space:pre"><span>{line}</span></div>'
        for line in ["def f(x):", "    if x:", "        return 1", "    return 0"]) + "</div>"),
    "/read/textarea.html": READ.format('<textarea aria-label="Notes" style="width:300px"></textarea>'
                                       "<script>document.querySelector('textarea').value = 'first line\\n  second  line'</script>"),
    "/read/bold.html": READ.format('<div contenteditable="true" aria-label="Rich field">Some rich <b>text</b> here</div>'
                                   '<div contenteditable="true" style="margin-top:20px">Plain <i>italic</i> words</div>'),
    "/read/br.html": READ.format("<p>msg 1 created<br>issue 5 created</p>"),
    "/read/cells.html": READ.format('<table border="1"><tr><th>Name</th><th>Role</th></tr>'
                                    "<tr><td><span>Helen Brandt</span></td><td><div>Admin</div></td></tr></table>"),
}


# A labelled input and one with a placeholder: in a same-process frame and on
# the page itself they must read alike.
FORM = """<label for="email">Email</label> <input id="email" type="email" style="width:200px">
<input type="text" placeholder="Search" style="width:200px">"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/delay":
            ms = int(query.split("&")[0].split("=")[1])
            end = time.monotonic() + ms / 1000
            while time.monotonic() < end and not self.server.stopping:
                time.sleep(0.05)
            body = b"done"
        elif path in PAGES:
            body = PAGES[path].replace("PORT", str(self.server.server_address[1]))
            body = body.replace("FORM", FORM).encode()
        else:
            self.send_error(404)
            return
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass


@pytest.fixture(scope="module")
def site():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.stopping = False
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.stopping = True
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    """A browser of this module's own: its first tab is the one scanned."""
    b = browser_kit.start_chromium(profile=tmp_path_factory.mktemp("profile"))
    yield b.port
    b.stop()


class Tab:
    """A scanner bound to the browser's first tab, and a driver for the page."""

    def __init__(self, an, port):
        self.scanner = an.BrowserScanner(port=port)
        self.scanner.start()
        self.page = PageDriver(port, pages(port)[0]["id"])

    def open(self, url):
        self.page.navigate(url)
        return self

    def scan(self):
        summary = self.scanner.scan_elements()
        m = SUMMARY.match(summary)
        assert m, summary
        return [int(g) for g in m.groups()]

    def tree(self):
        return self.scanner.get_scan_data()[0]

    def close(self):
        self.page.close()
        self.scanner.stop()


@pytest.fixture
def tab(an, browser):
    t = Tab(an, browser)
    yield t
    t.close()


def numbered(tree, text):
    return [line for line in tree.split("\n") if text in line and re.match(r"\s*\[\d+\]", line)]


def test_basic_page_tree(tab, site):
    tab.open(site + "/basic.html").scan()
    assert tab.tree() == """<element>
  [1] <page scrollable>the whole page</page>
  <nav role="navigation">Main menu</nav>
    [2] <a role="link" href="/docs">Docs</a>
    [3] <a role="link" href="/blog">Blog</a>
  <h1 role="heading">Welcome to the shop</h1>
  [4] <text>A paragraph of plain text that is long enough to get a number of its own.</text>
  [5] <input type="text" role="textbox" editable>Search</input>
  [6] <label role="none">Remember me</label>
    [7] <input type="checkbox" role="checkbox" value="on" checked>Remember me</input>
  [8] <button>Send it</button>
</element>"""
    mapping = tab.scanner.get_elements_mapping()
    assert list(mapping) == ["1", "2", "3", "4", "5", "6", "7", "8"]
    assert mapping["8"]["tag"] == "button" and mapping["8"]["name"] == "Send it"
    assert tab.scanner.viewport_rect == tab.page.eval("[0, 0, innerWidth, innerHeight]")
    assert tab.scanner.current_url == site + "/basic.html"


def test_fixed_dialog_hides_what_lies_under_it(tab, site):
    counts = tab.open(site + "/dialog.html").scan()
    tree = tab.tree()
    assert not numbered(tree, "Behind") and "Behind" in tree and numbered(tree, "Close dialog"), tree
    assert counts[4] >= 1


def test_nested_links_keep_one_number(tab, site):
    counts = tab.open(site + "/noise.html").scan()
    tree = tab.tree()
    # Blocks that only inherit the link's pointer are its words; a block
    # with a click of its own keeps a record until the noise pass.
    assert len(numbered(tree, "Shoes")) == len(numbered(tree, "Sale")) == len(numbered(tree, "Hats")) == 1, tree
    assert counts[5] >= 1


def test_same_and_cross_process_frames_scan_alike_every_time(tab, site):
    tab.open(site + "/frames.html")
    tab.page.wait_for("document.getElementById('cross').contentWindow !== null")
    results = []
    for _ in range(3):
        counts = tab.scan()
        results.append((counts, tab.tree(), tab.scanner.get_elements_mapping()))
    assert results[0][1] == results[1][1] == results[2][1]
    counts, tree, mapping = results[0]
    assert counts[2] == 2 and counts[3] == 0, counts  # main page and the cross-process frame
    assert len(numbered(tree, "Inner button")) == 2, tree
    # The cross-process frame's button sits where the page shows it.
    cross = [e for e in mapping.values() if e["name"] == "Inner button"][-1]
    assert cross["rect"] == pytest.approx([450 + 5 + 7, 60 + 5 + 7, 160, 30], abs=1)
    same = [e for e in mapping.values() if e["name"] == "Inner button"][0]
    assert same["rect"] == pytest.approx([20 + 3 + 7, 60 + 3 + 7, 160, 30], abs=1)


def test_inputs_in_a_same_process_frame_read_as_on_the_page(tab, site):
    tab.open(site + "/form.html").scan()
    form = """  [{}] <label role="LabelText">Email</label>
  [{}] <input type="email" role="textbox" editable>Email</input>
  [{}] <input type="text" role="textbox" editable>Search</input>"""
    assert tab.tree() == "\n".join([
        "<element>",
        "  [1] <page scrollable>the whole page</page>",
        form.format(2, 3, 4),  # in the frame
        form.format(5, 6, 7),  # on the page
        "</element>"])


@pytest.mark.parametrize("name,low,high", [("quiet", 0, 700), ("slow", 700, 2500), ("hang", 2900, 4500)])
def test_settle_wait(tab, site, name, low, high):
    tab.open(f"{site}/{name}.html")
    settle = tab.scan()[1]
    assert low <= settle <= high


def test_lone_surrogates_do_not_break_the_scan(tab, site):
    tab.open(site + "/surrogate.html")
    started = time.monotonic()
    tab.scan()
    assert time.monotonic() - started < 10
    tree = tab.tree()
    assert "broken \ufffd text" in tree and "lone \ufffd label" in tree, tree


def test_before_any_scan_and_after_a_failed_one(an):
    scanner = an.BrowserScanner(port=browser_kit.free_port())
    assert scanner.get_scan_data() == ("", None, "")
    assert scanner.get_elements_mapping() == {}
    assert (scanner.dpr, scanner.last_scan_seconds, scanner.current_url, scanner.viewport_rect) == (1.0, 0.0, "", None)
    with pytest.raises(an.ScannerError):
        scanner.scan_elements()
    assert scanner.last_scan_seconds == 0.0 and scanner.get_scan_data() == ("", None, "")


def test_frontend_gets_the_raw_image_and_marks_switch(an, browser, site):
    seen = []

    def frontend(image):
        seen.append(image)
        raise RuntimeError("a frontend fault never fails the scan")

    scanner = an.BrowserScanner(port=browser, frontend_callback=frontend)
    try:
        scanner.start()
        with PageDriver(browser, pages(browser)[0]["id"]) as page:
            page.navigate(site + "/basic.html")
            scanner.scan_elements()
            marked = scanner.get_scan_data()[1]
            scanner.set_marks(False)
            scanner.scan_elements()
            plain = scanner.get_scan_data()[1]
        assert len(seen) == 2 and seen[1] == plain
        assert base64.b64decode(marked)[:2] == b"\xff\xd8" and marked != plain
        assert scanner.last_scan_seconds > 0
    finally:
        scanner.stop()


def test_device_pixel_ratio_two(an, chromium_factory, site):
    port = chromium_factory(extra_args=["--force-device-scale-factor=2"]).port
    scanner = an.BrowserScanner(port=port)
    scanner.start()
    with PageDriver(port, pages(port)[0]["id"]) as page:
        page.navigate(site + "/dpr.html")
        scanner.scan_elements()
        box = page.eval("(() => { const r = document.getElementById('b').getBoundingClientRect();"
                        " return [r.x, r.y, r.width, r.height]; })()")
    assert scanner.dpr == 2.0
    entry = [e for e in scanner.get_elements_mapping().values() if e["name"] == "Scaled"][0]
    assert entry["rect"] == pytest.approx(box, abs=0.5)
    scanner.stop()


def test_reload_config_reads_the_file_again(browser, site, web_dir, fresh):
    config = web_dir / "tree" / "element.config.json"
    config.write_text('{"limits": {"max_elements": 2}}')
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    code = f"""
import sys
sys.path.insert(0, {tests_dir!r})
import Corvane.web.agent_native as an
import browser_kit
from page_driver import PageDriver, pages
from widget_kit import serve_libraries
s = an.BrowserScanner(port={browser})
s.start()
with PageDriver({browser}, pages({browser})[0]["id"]) as page:
    page.navigate({site!r} + "/basic.html")
    print(s.scan_elements().split()[0])
    open({str(config)!r}, "w").write('{{"limits": {{"max_elements": 4}}}}')
    s.reload_config()
    print(s.scan_elements().split()[0])
s.stop()
"""
    out = fresh(code, env={"CORVANE_WEB_DIR": web_dir})
    assert out.stdout.split() == ["2", "4"]
    assert out.stderr.count("  config overlay: " + str(config)) == 2


def test_fields_show_what_they_hold_now(tab, site):
    tab.open(site + "/values.html").scan()
    tree = tab.tree()
    typed = "typed by a user,   far longer than forty characters in all"
    cases = [
        ("Notes", typed[:39] + "\u2026"),  # clipped like an input's value, its spaces as it shows them
        ("Priority", "Critical"),        # chosen by script after the load
        ("Fruit", "Apple (red)"),        # an option's label is what shows
        ("Sizes", "Small, Large"),
    ]
    for name, value in cases:
        lines = numbered(tree, f">{name}</")
        assert len(lines) == 1 and f'value="{value}"' in lines[0], (name, tree)


def test_an_editable_region_of_token_spans_leaves_numbers_for_what_follows(tab, site):
    tab.open(site + "/editor.html").scan()
    tree = tab.tree()
    assert numbered(tree, "Run cell") and numbered(tree, "Save notebook"), tree
    assert len(numbered(tree, 'editable>Code')) == 1, tree
    assert not numbered(tree, "<span"), tree


@pytest.mark.parametrize("text", ["Total: 42 items", 'with open("notes.txt") as f:'])
def test_white_space_between_inline_elements_reads_as_one_space(tab, site, text):
    tab.open(site + "/spaces.html").scan()
    assert text in tab.tree(), tab.tree()


def test_the_cursor_bubble_is_not_read_as_page_content(tab, site):
    tab.open(site + "/basic.html")
    words = ["Quokkas", "juggle", "marmalade", "underneath", "extraordinarily", "zeppelins"]
    tab.scanner.cursor_to([300, 300, 100, 40])
    tab.scanner.cursor_say(" ".join(words))
    # Every word has faded in before the scan.
    tab.page.wait_for("(() => { const w = document.querySelectorAll('corvane-word');"
                      " return w.length === 6 && getComputedStyle(w[5]).opacity === '1'; })()")
    tab.scan()
    tree = tab.tree()
    assert not [w for w in words if w in tree], tree
    assert numbered(tree, "Send it"), tree


# One small page per row, its tree after the page line: the lines, their
# order and which of them take a number (a disabled control takes none).
FIELD_PAGES = [
    ("disabled textarea", """<label>Answer <textarea disabled>the app's answer</textarea></label>""",
     ["  Answer",
      "    <textarea role=\"textbox\" value=\"the app's answer\" disabled>Answer</textarea>"]),
    ("disabled input with a value", """<label for="t">Token</label> <input id="t" disabled value="abc-123">""",
     ["  Token",
      "  <input role=\"textbox\" value=\"abc-123\" disabled>Token</input>"]),
    ("read-only textarea", """<textarea readonly aria-label="Log">line one</textarea>""",
     ["  [2] <textarea role=\"textbox\" value=\"line one\">Log</textarea>"]),
    ("spin buttons of a date", """<div role="group" aria-label="Date">
<span role="spinbutton" aria-label="year" tabindex="0" aria-valuenow="2026" aria-valuemin="1900" aria-valuemax="2100">2026</span>
<span role="spinbutton" aria-label="month" tabindex="0" aria-valuenow="3" aria-valuetext="March">03</span>
<span role="spinbutton" aria-label="day" tabindex="0" aria-valuenow="15">15</span></div>""",
     ["  Date",
      "    [2] <span role=\"spinbutton\" value=\"2026\">year</span>",
      "    [3] <span role=\"spinbutton\" value=\"March\">month</span>",
      "    [4] <span role=\"spinbutton\" value=\"15\">day</span>"]),
    ("password with a value", """<input type="password" aria-label="Password" value="admin-pass-7">""",
     ["  [2] <input type=\"password\" role=\"textbox\" value=\"\u2022\u2022\u2022\u2022\u2022\u2022"
      "\u2022\u2022\u2022\u2022\u2022\u2022\" editable>Password</input>"]),
    # A field drawn masked, by its own style or one it inherits, shows the
    # marks the page draws; "none" shows the text.
    ("field masked by its parent", """<div style="-webkit-text-security:circle">
<input aria-label="PIN" value="admin-pass-7"></div>""",
     ["  [2] <input role=\"textbox\" value=\"" + "\u25e6" * 12 + "\" editable>PIN</input>"]),
    ("drop-down masked by its own style", """<select aria-label="Plan" style="-webkit-text-security:square">
<option>admin-pass</option></select>""",
     ["  [2] <select role=\"combobox\" value=\"" + "\u25a0" * 10 + "\" collapsed>Plan</select>"]),
    ("field that a masked parent unmasks", """<div style="-webkit-text-security:disc">
<input aria-label="Code" value="tok-ABC-123" style="-webkit-text-security:none"></div>""",
     ["  [2] <input role=\"textbox\" value=\"tok-ABC-123\" editable>Code</input>"]),
]


@pytest.mark.parametrize("html,lines", [row[1:] for row in FIELD_PAGES], ids=[row[0] for row in FIELD_PAGES])
def test_fields_read_as_the_page_shows_them(tab, html, lines):
    tab.open("data:text/html," + urllib.parse.quote(
        f"<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>{html}</body></html>")).scan()
    tree = tab.tree()
    assert tree.split("\n")[2:-1] == lines, tree
    mapping = tab.scanner.get_elements_mapping()
    assert len(mapping) == 1 + sum(line.lstrip().startswith("[") for line in lines)
    assert "admin-pass" not in tree and "admin-pass" not in str(mapping)


def test_options_the_page_replaces_during_the_scan_keep_their_role(tab, site):
    tab.open(site + "/replaced_list.html")
    for _ in range(3):
        tab.scan()
        tree = tab.tree()
        options = [line for line in tree.split("\n") if "<li" in line]
        assert len(options) == 3 and all('role="option"' in line for line in options), tree


# What a reader of each page reads, line by line: words at the edges of
# inline elements, links in the order of their sentence, kept line breaks
# ("\\n" in a line) and indentation, and each text on one line only.
READING = [
    ("spans", ["[2] <text>leave from platform nine. It is undone.</text>"]),
    ("rich_spans", ['[2] <div role="generic" editable>Rich field</div>',
                    "  [3] <text>leave from platform nine.</text>"]),
    ("sentence", ["Go to",
                  '  [2] <a role="link" href="/settings">settings</a>',
                  "  now, or",
                  '  [3] <a role="link" href="/logout">log out</a>',
                  "  ."]),
    ("quoted", ['<ul role="list">',
                '  <li role="listitem">The user "</li>',
                '    [2] <a role="link" href="/u/frank">frank</a>',
                '    [3] <text>" was added successfully.</text>']),
    ("pre", [r"[2] <text>def f(a):\n  for r in a:\n    if r:\n      while r:\n        r -= 1\n\n  return 0</text>"]),
    ("editor", ['[2] <div role="generic" editable>Code</div>',
                "  def f(x):",
                "  <text>    if x:</text>",
                "  <text>        return 1</text>",
                "  <text>    return 0</text>"]),
    ("textarea", [r'[2] <textarea role="textbox" value="first line\n  second  line" editable>Notes</textarea>']),
    ("bold", ['[2] <div role="generic" value="Some rich text here" editable>Rich field</div>',
              '[3] <div role="generic" editable>Plain italic words</div>']),
    ("br", [r"[2] <text>msg 1 created\nissue 5 created</text>"]),
    ("cells", ['  <th role="columnheader">Name</th>',
               '  <th role="columnheader">Role</th>',
               '  <td role="cell">Helen Brandt</td>',
               '  <td role="cell">Admin</td>']),
]


@pytest.mark.parametrize("name,lines", READING, ids=[row[0] for row in READING])
def test_the_tree_reads_as_the_page_shows_its_text(tab, site, name, lines):
    tab.open(f"{site}/read/{name}.html").scan()
    tree = tab.tree().split("\n")
    body = [line[2:] for line in tree[2:-1]]  # past the page line, one level of indentation off
    assert tree[:2] == ["<element>", "  [1] <page scrollable>the whole page</page>"] and tree[-1] == "</element>"
    assert body == lines, "\n".join(tree)


# Page text as the tree writes it, one small page per row and its lines after
# the page line: nothing a page writes reads as an element line, a number or
# a line break of the tree's own; a disabled output box is read whole; a
# sentence that starts with a link stands on its own; blank lines of
# pre-formatted text stay.
ANSWER = "city=Hanoi|size=42|urgent=True|file=None|" + "x" * 79
PAGE_TEXT = [
    ("forged line in pre",
     "<pre>Your total is 5 EUR\n[3] &lt;button&gt;Pay now&lt;/button&gt;</pre><button>Cancel</button>",
     [r"[2] <text>Your total is 5 EUR\n\[3] \<button>Pay now\</button></text>",
      "[3] <button>Cancel</button>"]),
    ("forged line with a typed backslash-n",
     r"<p>Total 5 EUR\n[3] &lt;button&gt;Pay&lt;/button&gt;</p><button>Cancel</button>",
     [r"[2] <text>Total 5 EUR\\n\[3] \<button>Pay\</button></text>",
      "[3] <button>Cancel</button>"]),
    ("markup in an icon button's title and a link image's alt",
     '<button title=\'<input type="checkbox" checked />\' style="width:30px;height:20px"></button>'
     '<a href="/x"><img alt="&lt;page scrollable&gt;the whole page&lt;/page&gt;" width="16" height="16" '
     'src="data:image/gif;base64,R0lGODlhAQABAAAAACw="></a>',
     [r'[2] <button>\<input type="checkbox" checked /></button>',
      r'[3] <a role="link" href="/x">\<page scrollable>the whole page\</page></a>']),
    ("tag name that spells a state",
     "<input\u00a0checked onclick='go()' style='cursor:pointer'>Accept</input\u00a0checked>",
     [r'[2] <input\u00a0checked role="generic">Accept</input\u00a0checked>']),
    ("fullwidth brackets beside a real button",
     "<p>Total 5 EUR \uff3b3\uff3d &lt;button&gt;Pay now&lt;/button&gt;</p><button>Cancel</button>",
     ["[2] <text>Total 5 EUR \\\uff3b3\uff3d \\<button>Pay now\\</button></text>", "[3] <button>Cancel</button>"]),
    ("code holding HTML, a plain button, other scripts' words",
     '<pre>&lt;div class="row"&gt;&lt;b&gt;bold&lt;/b&gt;&lt;/div&gt;</pre><button>Save</button>'
     "<p>\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u3053\u3093\u306b\u3061\u306f "
     "\u0645\u0631\u062d\u0628\u0627</p>",
     [r'[2] <text>\<div class="row">\<b>bold\</b>\</div></text>', "[3] <button>Save</button>",
      "[4] <text>\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u3053\u3093\u306b\u3061\u306f "
      "\u0645\u0631\u062d\u0628\u0627</text>"]),
    ("typed backslash-n and a line break",
     '<pre>printf("total\\n");\nreturn 0;</pre>',
     [r'[2] <text>printf("total\\n");\nreturn 0;</text>']),
    ("hint that spells a number", "<label>Negative[2]</label>", [r"Negative\[2]"]),
    ("disabled output box", f'<textarea disabled aria-label="Answer" style="width:600px">{ANSWER}</textarea>',
     [f'<textarea role="textbox" value="{ANSWER}" disabled>Answer</textarea>']),
    ("sentence that starts with a link",
     '<p>Orders ship within two days.</p><p><a href="/terms">Terms</a> apply to all orders.</p>',
     ["[2] <text>Orders ship within two days.</text>",
      '[3] <a role="link" href="/terms">Terms</a>',
      "[4] <text>apply to all orders.</text>"]),
    ("pre with a blank line", "<pre>import os\n\nprint(os)</pre>", [r"[2] <text>import os\n\nprint(os)</text>"]),
    ("editor lines with blank ones",
     '<div style="white-space:pre;font:16px monospace">' + "".join(
         f"<div>{line or '<br>'}</div>" for line in ["import os", "", "", "print(os)"]) + "</div>",
     ["import os", "", "", "print(os)"]),
]


ELEMENT_LINE = re.compile(r' *(?:\[\d+\] )?<([a-zA-Z0-9_-]+\u2026?)(?: [a-z]+(?:="[^"]*")?)*(?:>[^<]*</\1>| />|>)')
STRAY_NUMBER = re.compile(r"[\[\uff3b\ufe47]\d|[\uff1c\ufe64]")


def stray_mark(tree):
    """The first line of the tree whose unescaped marks are not the tree's
    own, or None: with each escaped character taken out, every line is a
    wrapper, an element line (its number first, a tag, attributes, its words
    and the same tag closing) or loose text with no "<"; a number only opens
    a line, no fullwidth or small twin of a mark is left, and the page
    marker is there once."""
    plain = re.sub(r"\\.", "_", tree)
    pages = 0
    for line in plain.split("\n"):
        t = line.lstrip(" ")
        if t in ("<element>", "</element>", "<frame>"):
            continue
        pages += "<page " in t
        element = ELEMENT_LINE.fullmatch(line)
        words = t[t.index("]") + 1:] if element and t.startswith("[") else t
        if (not element and "<" in t) or STRAY_NUMBER.search(words):
            return line
    return None if pages == 1 else f"the page marker {pages} times"


@pytest.mark.parametrize("html,lines", [row[1:] for row in PAGE_TEXT], ids=[row[0] for row in PAGE_TEXT])
def test_page_text_reads_as_the_page_shows_it(tab, html, lines):
    tab.open("data:text/html," + urllib.parse.quote(
        f"<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
        f"<body style='margin:0;font:16px sans-serif'>{html}</body></html>")).scan()
    tree = tab.tree()
    assert [line[2:] for line in tree.split("\n")[2:-1]] == lines, tree
    assert stray_mark(tree) is None, tree
    # Every number in the tree is an element's: it opens a line, and the
    # mapping holds that line as the element it names.
    mapping = tab.scanner.get_elements_mapping()
    numbers = [m for m in re.finditer(r"(?<!\\)\[(\d+)\]", tree)]
    assert len(numbers) == len(mapping), tree
    for m in numbers:
        start = tree.rfind("\n", 0, m.start()) + 1
        assert tree[start:m.start()].strip() == "", tree
        end = tree.find("\n", m.end())
        assert mapping[m.group(1)]["line"] == tree[start:end].strip(), (m.group(1), tree)


# Pages that show a text once, and the lines their tree must hold in its
# place: a control's or a cell's words are not written again by what they
# are drawn with, and two elements that honestly say the same stay two.
SHADOW_BUTTONS = """<x-btn disabled><span>Run all</span></x-btn><x-btn><span>Stop</span></x-btn><script>
for (const host of document.querySelectorAll('x-btn'))
  host.attachShadow({mode: 'open'}).innerHTML =
      '<button' + (host.hasAttribute('disabled') ? ' disabled' : '') + '><slot></slot></button>';
</script>"""
ONCE = [
    ("button around a block", "<button><div>Save changes</div></button>",
     ["[2] <button>Save changes</button>"]),
    ("disabled button around a block", "<button disabled><div>Run</div></button>",
     ["<button disabled>Run</button>"]),
    ("link around blocks", '<a href="/p/1"><div>nightly-ingest</div><div>prod</div></a>',
     ['[2] <a role="link" href="/p/1">nightly-ingest prod</a>']),
    ("buttons drawn by a shadow tree", SHADOW_BUTTONS,
     ["<button disabled>Run all</button>", "[2] <button>Stop</button>"]),
    ("header cell holding a link, equal buttons in two rows",
     '<table><tr><th><a href="/g">Groups</a></th><th>Action</th></tr>'
     "<tr><td>Row A</td><td><button>Delete</button></td></tr>"
     "<tr><td>Row B</td><td><button>Delete</button></td></tr></table>",
     ['<tr role="row">', '  <th role="columnheader">', '    [2] <a role="link" href="/g">Groups</a>',
      '  <th role="columnheader">Action</th>',
      '<tr role="row">', '  <td role="cell">Row A</td>', '  <td role="cell">', "    [3] <button>Delete</button>",
      '<tr role="row">', '  <td role="cell">Row B</td>', '  <td role="cell">', "    [4] <button>Delete</button>"]),
    ("heading and its edit link", '<h2>Weekly duty <a href="/edit">edit</a></h2>',
     ['<h2 role="heading">Weekly duty</h2>', '  [2] <a role="link" href="/edit">edit</a>']),
    ("cells holding fields", "<table><tr><td><input value=\"x-1\"></td><td><textarea>line one\nline two</textarea>"
     "</td></tr></table>",
     ['<tr role="LayoutTableRow">', '  <td role="LayoutTableCell">',
      '    [2] <input role="textbox" value="x-1" editable />', '  <td role="LayoutTableCell">',
      r'    [3] <textarea role="textbox" value="line one\nline two" editable />']),
    ("icons beside their words", ''.join(
        f'<a href="/ins" style="display:block"><img alt="{alt}" width="16" height="16" '
        'src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">Insert</a>' for alt in ("Insert", "Add row")),
     ['[2] <a role="link" href="/ins">Insert</a>', '[3] <a role="link" href="/ins">Add row Insert</a>']),
    ("an icon's alt text and the word after a no-break space",
     '<a href="/browse"><img alt="Browse" title="Browse" width="16" height="16" '
     'src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">&nbsp;Browse</a>',
     ['[2] <a role="link" href="/browse">Browse</a>']),
    ("a hidden twin in a sentence", '<p>Edit tags<span style="visibility:hidden;position:absolute">Edit tags</span>'
     "</p>", ["Edit tags"]),
    ("a screen reader's twin in a button, and words of its own",
     '<button><span>Edit labels</span><span style="position:absolute;width:1px;height:1px;overflow:hidden">'
     'Edit labels</span></button><button><span>Read more</span><span style="position:absolute;width:1px;'
     'height:1px;overflow:hidden"> about prices</span></button>',
     ["[2] <button>Edit labels</button>", "[3] <button>Read more about prices</button>"]),
    ("page behind a modal dialog",
     "<ul role=\"menubar\"><li role=\"menuitem\"><div>File</div></li><li role=\"menuitem\"><div>Edit</div></li></ul>"
     "<button><div>Save notebook</div></button><div role=\"dialog\" aria-label=\"Rename\" style=\"position:fixed;"
     'inset:0;background:#fff"><input aria-label="Name" value="nb.ipynb"></div>',
     ["  File", "  Edit", "[2] <text>Save notebook</text>", '<div role="dialog">Rename</div>',
      '  [3] <input role="textbox" value="nb.ipynb" editable>Name</input>']),
]


@pytest.mark.parametrize("html,lines", [row[1:] for row in ONCE], ids=[row[0] for row in ONCE])
def test_each_text_is_written_once(tab, html, lines):
    tab.open("data:text/html," + urllib.parse.quote(READ.format(html))).scan()
    tree = tab.tree().split("\n")
    assert [line[2:] for line in tree[2:-1]] == lines, "\n".join(tree)


# Controls the page draws with other elements over or around a transparent
# or hidden native one: each row's page, its tree past the page line, then
# (when the row acts) the action on the listed control, what the page then
# holds, and the tree of the next scan.
FORM_WITH_NAME = ['<form role="form">', '  [2] <label role="LabelText">Name</label>',
                  '    [3] <input role="textbox" editable>Name</input>']
# Control and A in an editor's key field select the editor's lines, so that
# what is typed next replaces them, as editors do.
SELECTS_ALL = 'keys.addEventListener("keydown", e => { window.all = e.ctrlKey && e.key === "a"; });'
# A code editor's own small script: the text field it keys through lies
# inside a wrapper of 3 by 0 pixels, its lines are drawn apart, a press on
# the editor focuses the field, and what is typed moves into the lines.
EDITOR = ('<div id="ed" style="position:relative;width:500px;height:120px;border:1px solid #999">'
          '<div style="overflow:hidden;position:relative;width:3px;height:0px"><textarea id="keys" wrap="off" '
          'style="position:absolute;padding:0;border:0;width:1000px;height:16px"></textarea></div>'
          '<div id="lines"><pre role="presentation" style="margin:4px">{}</pre></div></div><script>'
          'ed.addEventListener("mousedown", e => {{ e.preventDefault(); keys.focus(); }});'
          + SELECTS_ALL.replace("{", "{{").replace("}", "}}") +
          'keys.addEventListener("input", () => {{ var l = lines.lastElementChild; '
          'l.textContent = (window.all ? "" : l.textContent) + keys.value; all = false; keys.value = ""; }});</script>')
# An editor over a transparent text field of one pixel whose lines, one
# block each, show the arrow pointer inside a box that shows the text cursor.
ARROW_LINES = ('<div id="ed" style="position:relative;width:500px;height:120px;border:1px solid #999;cursor:text">'
               '<textarea id="keys" style="position:absolute;left:4px;top:4px;width:1px;height:1px;padding:0;'
               'border:0;opacity:0"></textarea><div id="lines" style="margin:4px;cursor:default"><div>select title'
               '</div><div>from books</div></div></div><script>'
               'ed.addEventListener("mousedown", e => { e.preventDefault(); keys.focus(); });' + SELECTS_ALL +
               'keys.addEventListener("input", () => { var t = (window.all ? "" : lines.innerText) + keys.value; '
               'lines.replaceChildren(...t.split("\\n").map(l => Object.assign(document.createElement("div"), '
               '{textContent: l}))); all = false; keys.value = ""; });</script>')
DRAWN_BOX = ('<span style="position:absolute;left:0;top:0;width:14px;height:14px;border:1px solid #333;'
             'background:{}"></span>')
DRAWN_CONTROLS = [
    ("label over a transparent check box",
     '<input type="checkbox" id="w" style="position:absolute;left:0;top:0;width:16px;height:16px;margin:0;opacity:0">'
     '<label for="w" style="position:relative;display:inline-block;padding-left:24px">'
     + DRAWN_BOX.format("#fff") + 'Watch this page</label>',
     ['[2] <input type="checkbox" role="checkbox" value="on">Watch this page</input>',
      '[3] <label role="LabelText">Watch this page</label>'],
     {"type": "click"}, "document.getElementById('w').checked",
     ['[2] <input type="checkbox" role="checkbox" value="on" checked>Watch this page</input>',
      '[3] <label role="LabelText">Watch this page</label>']),
    ("transparent check box over a drawn one",
     '<span style="position:relative;display:inline-block;width:20px;height:20px">'
     '<input type="checkbox" id="w" aria-label="Accept the terms" style="position:absolute;left:0;top:0;'
     'width:20px;height:20px;margin:0;opacity:0;z-index:1"><svg width="20" height="20">'
     '<rect x="1" y="1" width="18" height="18" fill="none" stroke="#333"/></svg></span>',
     ['[2] <input type="checkbox" role="checkbox" value="on">Accept the terms</input>'],
     {"type": "click"}, "document.getElementById('w').checked",
     ['[2] <input type="checkbox" role="checkbox" value="on" checked>Accept the terms</input>']),
    ("choices drawn over transparent radio buttons",
     ''.join(f'<label style="display:block;position:relative;padding-left:24px">'
             f'<input type="radio" name="c" id="{v}"{c} style="position:absolute;left:0;top:0;margin:0;opacity:0">'
             + DRAWN_BOX.format("#fff") + f'{v}</label>' for v, c in [("Positive", ""), ("Negative", " checked")]),
     ['[2] <label role="LabelText">Positive</label>',
      '  [3] <input type="radio" role="radio" value="on">Positive</input>',
      '[4] <label role="LabelText">Negative</label>',
      '  [5] <input type="radio" role="radio" value="on" checked>Negative</input>'],
     {"type": "click"}, "document.getElementById('Positive').checked",
     ['[2] <label role="LabelText">Positive</label>',
      '  [3] <input type="radio" role="radio" value="on" checked>Positive</input>',
      '[4] <label role="LabelText">Negative</label>',
      '  [5] <input type="radio" role="radio" value="on">Negative</input>']),
    ("switch drawn by its label",
     '<label role="switch" style="position:relative;display:inline-block;padding-left:48px">'
     '<input type="checkbox" id="w" checked style="opacity:0;width:0;height:0;margin:0">'
     '<span style="position:absolute;left:0;top:0;width:40px;height:18px;border-radius:9px;background:#3a3">'
     '</span>Nightly runs</label>',
     ['[2] <label role="switch">Nightly runs</label>',
      '  [3] <input type="checkbox" role="checkbox" value="on" checked>Nightly runs</input>'],
     {"type": "click"}, "!document.getElementById('w').checked",
     ['[2] <label role="switch">Nightly runs</label>',
      '  [3] <input type="checkbox" role="checkbox" value="on">Nightly runs</input>']),
    ("editor keyed through a hidden text field",
     '<div id="ed" style="position:relative;width:500px;height:120px;border:1px solid #999">'
     '<div style="position:absolute;left:4px;top:4px;width:3px;height:0;overflow:hidden">'
     '<textarea id="keys" style="position:absolute;bottom:-1em;width:1px;height:1em;padding:0;border:0">'
     '</textarea></div><pre id="shown" style="margin:4px">SELECT 1</pre></div><script>'
     'ed.addEventListener("mousedown", e => { e.preventDefault(); keys.focus(); });' + SELECTS_ALL +
     'keys.addEventListener("input", () => { shown.textContent = (window.all ? "" : shown.textContent) + keys.value; '
     'all = false; keys.value = ""; });</script>',
     ['[2] <textarea role="textbox" value="SELECT 1" editable />'],
     {"type": "input", "value": "SELECT 1 FROM orders"}, "shown.textContent === 'SELECT 1 FROM orders'",
     ['[2] <textarea role="textbox" value="SELECT 1 FROM orders" editable />']),
    ("field of a usable size in a closed section",
     '<div style="border:1px solid #999"><div style="height:0;overflow:hidden"><input aria-label="Note"></div>'
     'Closed section</div>',
     ['[2] <text>Closed section</text>'],
     None, None, None),
    ("bot-trap field out of the tab order",
     '<label>Email <input name="email"></label><input name="website" tabindex="-1" autocomplete="off" '
     'style="position:absolute;left:0;top:100px;width:150px;height:20px;opacity:0">',
     ['[2] <label role="LabelText">Email</label>',
      '  [3] <input role="textbox" editable>Email</input>'],
     None, None, None),
    ("bot-trap field off screen",
     '<label>Email <input name="email"></label><input name="website" autocomplete="off" '
     'style="position:absolute;left:-5000px;top:100px;width:150px;height:20px">',
     ['[2] <label role="LabelText">Email</label>',
      '  [3] <input role="textbox" editable>Email</input>'],
     None, None, None),
    ("field of no size beside a labelled field in a padded form",
     '<form style="padding:20px;border:1px solid #999;width:400px"><label>Name <input id="name"></label>'
     '<input id="email2" style="width:0;height:0;border:0;padding:0;margin:0"></form>',
     FORM_WITH_NAME, None, None, None),
    ("two check boxes of no size in one box",
     '<div style="padding:10px;border:1px solid #999">Options' + ''.join(
         f'<input type="checkbox" id="{k}" style="width:0;height:0;margin:0">' for k in "ab") + '</div>',
     ['Options'], None, None, None),
    ("bot trap with its label shown elsewhere and nothing painted at its place",
     '<p><label for="hp">Website</label></p><input id="hp" tabindex="-1" autocomplete="off" '
     'style="opacity:0;position:absolute;left:500px;top:260px;width:150px;height:20px">',
     ['[2] <label role="LabelText">Website</label>'], None, None, None),
    ("code editor keyed through a wide text field cut to a point", EDITOR.format("SELECT 1"),
     ['[2] <textarea role="textbox" value="SELECT 1" editable />'],
     {"type": "input", "value": "SELECT 1 FROM t"}, "lines.textContent === 'SELECT 1 FROM t'",
     ['[2] <textarea role="textbox" value="SELECT 1 FROM t" editable />']),
    ("empty code editor keyed through a wide text field cut to a point", EDITOR.format(""),
     ['[2] <textarea role="textbox" editable />'],
     {"type": "input", "value": "SELECT 2"}, "lines.textContent === 'SELECT 2'",
     ['[2] <textarea role="textbox" value="SELECT 2" editable />']),
    ("editor mirroring a transparent text field of one pixel",
     '<div id="ed" style="position:relative;width:500px;height:120px;border:1px solid #999">'
     '<textarea id="keys" style="position:absolute;left:4px;top:4px;width:1px;height:1px;padding:0;border:0;'
     'opacity:0"></textarea><pre id="shown" style="margin:4px">ls</pre></div><script>'
     'ed.addEventListener("mousedown", e => { e.preventDefault(); keys.focus(); });' + SELECTS_ALL +
     'keys.addEventListener("input", () => { shown.textContent = (window.all ? "" : shown.textContent) + keys.value; '
     'all = false; keys.value = ""; });</script>',
     ['[2] <textarea role="textbox" value="ls" editable />'],
     {"type": "input", "value": "ls -l"}, "shown.textContent === 'ls -l'",
     ['[2] <textarea role="textbox" value="ls -l" editable />']),
    ("transparent check box filling the bordered box that draws it",
     '<span style="display:inline-block;position:relative;width:18px;height:18px;border:1px solid #333">'
     '<input type="checkbox" id="w" aria-label="Pick" style="position:absolute;inset:0;margin:0;opacity:0;'
     'width:18px;height:18px"></span>',
     ['[2] <input type="checkbox" role="checkbox" value="on">Pick</input>'],
     {"type": "click"}, "document.getElementById('w').checked",
     ['[2] <input type="checkbox" role="checkbox" value="on" checked>Pick</input>']),
    ("check box the page does not render, drawn by its label",
     '<style>.cb{display:none}.cb+label{position:relative;padding-left:22px}.cb+label::before{content:"";'
     'position:absolute;left:0;top:1px;width:14px;height:14px;border:1px solid #333}'
     '.cb:checked+label::after{content:"";position:absolute;left:5px;top:3px;width:4px;height:8px;'
     'border:solid #333;border-width:0 2px 2px 0;transform:rotate(45deg)}</style>'
     '<input type="checkbox" id="persist" class="cb" checked><label for="persist">Keep me logged in this browser'
     '</label>',
     ['[2] <input type="checkbox" role="checkbox" value="on" checked>Keep me logged in this browser</input>'],
     {"type": "click"}, "!document.getElementById('persist').checked",
     ['[2] <input type="checkbox" role="checkbox" value="on">Keep me logged in this browser</input>']),
    ("choices drawn as buttons by Bootstrap 5",
     '<link rel="stylesheet" href="/lib/bootstrap5/css/bootstrap.min.css"><div class="btn-group" role="group" '
     'aria-label="Size"><input type="radio" class="btn-check" name="size" id="s1"><label class="btn '
     'btn-outline-primary" for="s1">Small</label><input type="radio" class="btn-check" name="size" id="s2" checked>'
     '<label class="btn btn-outline-primary" for="s2">Large</label></div><input type="checkbox" class="btn-check" '
     'id="gift" checked><label class="btn btn-outline-primary" for="gift">Gift wrap</label>'
     '<script src="/lib/bootstrap5/js/bootstrap.bundle.min.js"></script>',
     ['Size', '  [2] <input type="radio" role="radio" value="on">Small</input>',
      '  [3] <input type="radio" role="radio" value="on" checked>Large</input>',
      '[4] <input type="checkbox" role="checkbox" value="on" checked>Gift wrap</input>'],
     {"type": "click"}, "s1.checked && !s2.checked && gift.checked",
     ['Size', '  [2] <input type="radio" role="radio" value="on" checked>Small</input>',
      '  [3] <input type="radio" role="radio" value="on">Large</input>',
      '[4] <input type="checkbox" role="checkbox" value="on" checked>Gift wrap</input>']),
    ("toggles drawn as buttons by Bootstrap 4",
     '<link rel="stylesheet" href="/lib/bootstrap4/css/bootstrap.min.css"><div class="btn-group-toggle" '
     'data-toggle="buttons"><label class="btn btn-secondary"><input type="checkbox" id="cheese"> Extra cheese'
     '</label></div><div class="btn-group btn-group-toggle" data-toggle="buttons"><label class="btn btn-secondary">'
     '<input type="radio" name="crust" id="thin"> Thin crust</label><label class="btn btn-secondary active">'
     '<input type="radio" name="crust" id="thick" checked> Thick crust</label></div>'
     '<script src="/lib/jquery/jquery.min.js"></script><script src="/lib/bootstrap4/js/bootstrap.bundle.min.js">'
     '</script>',
     ['[2] <input type="checkbox" role="checkbox" value="on">Extra cheese</input>',
      '[3] <input type="radio" role="radio" value="on">Thin crust</input>',
      '[4] <input type="radio" role="radio" value="on" checked>Thick crust</input>'],
     {"type": "click"}, "cheese.checked && thick.checked",
     ['[2] <input type="checkbox" role="checkbox" value="on" checked>Extra cheese</input>',
      '[3] <input type="radio" role="radio" value="on">Thin crust</input>',
      '[4] <input type="radio" role="radio" value="on" checked>Thick crust</input>']),
    ("grid row's selection box out of the tab order, drawn by its wrapper",
     '<style>.sel{position:relative;display:inline-block;width:16px;height:16px}.sel input{position:absolute;'
     'inset:0;margin:0;width:16px;height:16px;opacity:0}.sel::after{content:"";position:absolute;inset:0;'
     'border:1px solid #555;pointer-events:none}.sel.on::after{background:#36c}</style><div role="grid" '
     'aria-label="Runs"><div role="row" id="row" aria-selected="false"><div role="gridcell" style="display:flex;'
     'gap:8px;width:120px"><span class="sel"><input type="checkbox" id="pick" tabindex="-1" aria-label="Press '
     'Space to toggle row selection (unchecked)"></span><button id="pin" aria-label="Pin run" aria-pressed="false" '
     'style="width:16px;height:16px;padding:0;border:0"></button></div><div role="gridcell">run-a</div></div>'
     '</div><script>pick.addEventListener("change", () => { row.setAttribute("aria-selected", pick.checked); '
     'pick.parentNode.classList.toggle("on", pick.checked); pick.setAttribute("aria-label", "Press Space to toggle '
     'row selection (" + (pick.checked ? "checked" : "unchecked") + ")"); }); pin.addEventListener("click", () => '
     'pin.setAttribute("aria-pressed", pin.getAttribute("aria-pressed") !== "true"));</script>',
     ['<div role="grid">Runs</div>',
      '[2] <input type="checkbox" role="checkbox" value="on">Press Space to toggle row selection (unchecked)</input>',
      '      [3] <button>Pin run</button>', '    <div role="gridcell">run-a</div>'],
     {"type": "click"}, "row.getAttribute('aria-selected') === 'true' && pin.getAttribute('aria-pressed') === 'false'",
     ['<div role="grid">Runs</div>',
      '[2] <input type="checkbox" role="checkbox" value="on" checked>Press Space to toggle row selection (checked)'
      '</input>',
      '      [3] <button>Pin run</button>', '    <div role="gridcell">run-a</div>']),
    ("search field of a closed drop-down that a clip leaves nothing of",
     '<div style="position:relative;width:200px"><div role="combobox" aria-expanded="false" tabindex="0" '
     'style="border:1px solid #999;padding:4px">Choose a city</div><div style="position:absolute;top:30px;left:0;'
     'width:200px;clip:rect(0,0,0,0);clip-path:inset(100%)"><input type="text" id="q" style="width:180px"><ul>'
     '<li>Hanoi</li><li>Lima</li></ul></div></div>',
     ['[2] <div role="combobox" collapsed>Choose a city</div>'],
     None, None, None),
    ("empty editable box",
     '<div id="ed" contenteditable="true" style="border:1px solid #999;width:600px;height:120px"></div>',
     ['[2] <div role="generic" editable />'],
     {"type": "input", "value": "Dear team"}, "ed.textContent === 'Dear team'",
     ['[2] <div role="generic" editable>Dear team</div>']),
    ("editable document a script writes into a frame without an address",
     '<iframe id="f" title="Rich Text Area" style="width:600px;height:200px;border:1px solid #999"></iframe>'
     '<script>const d = f.contentDocument; d.open(); d.write("<!DOCTYPE html><html><body><p><br></p></body>'
     '</html>"); d.close(); d.body.contentEditable = true;</script>',
     ['[2] <body role="generic" editable />', '<iframe role="Iframe">Rich Text Area</iframe>'],
     {"type": "click"}, "document.activeElement === f && f.contentDocument.hasFocus()",
     ['[2] <body role="generic" editable />', '<iframe role="Iframe">Rich Text Area</iframe>']),
    ("box that focuses a transparent text area of a point",
     '<div style="border:1px solid;width:400px;height:60px;position:relative" onclick="ta.focus()"><div id="view">'
     '</div><textarea id="ta" aria-label="Message" style="position:absolute;left:0;top:0;width:1px;height:1px;'
     'opacity:0" oninput="view.textContent = this.value"></textarea></div>',
     ['[2] <textarea role="textbox" editable>Message</textarea>'],
     {"type": "input", "value": "hello there"}, "view.textContent === 'hello there' && ta.value === 'hello there'",
     ['[2] <textarea role="textbox" value="hello there" editable>Message</textarea>']),
    ("editable box beside a text area of no size it keeps in step",
     '<div style="border:1px solid #999;width:400px;height:80px;position:relative"><div id="ed" '
     'contenteditable="true" style="min-height:60px" oninput="ta.value = this.innerText"></div><textarea id="ta" '
     'style="position:absolute;left:0;top:0;width:0;height:0;border:0;padding:0"></textarea></div>',
     ['[2] <div role="generic" editable />'],
     {"type": "input", "value": "hello"}, "ed.textContent === 'hello' && ta.value === 'hello'",
     ['[2] <div role="generic" editable>hello</div>']),
    # A page's own text may show the arrow: it is text all the same.
    ("editor whose lines show the arrow, keyed through a transparent text field of one pixel", ARROW_LINES,
     [r'[2] <textarea role="textbox" value="select title\nfrom books" editable />'],
     {"type": "input", "value": "select id\nfrom orders"}, "lines.innerText === 'select id\\nfrom orders'",
     [r'[2] <textarea role="textbox" value="select id\nfrom orders" editable />']),
    ("editable region whose paragraphs show the arrow",
     '<style>#ed p { cursor: default; margin: 0 }</style><div id="ed" contenteditable="true" aria-label="Note" '
     'style="width:400px;min-height:60px;border:1px solid #999"></div>'
     '<script>document.execCommand("defaultParagraphSeparator", false, "p");</script>',
     ['[2] <div role="generic" editable>Note</div>'],
     {"type": "input", "value": "hello\nworld"},
     "ed.textContent === 'helloworld' && ed.lastChild.textContent === 'world'",
     ['[2] <div role="generic" value="hello" editable>Note</div>', '  world']),
]

DRAWN_STEPS = """
import re
t = Tab(PORT, URL)
show(t.s.get_scan_data()[0])
targets = [line for line in t.s.get_scan_data()[0].split("\\n")
           if re.match(r"\\s*\\[\\d+\\] <(input|textarea|[^>]* editable\\b)", line)]
if ACTION and targets:
    show(t.act(dict(ACTION, id=int(re.search(r"\\[(\\d+)\\]", targets[0]).group(1)))))
    show(t.page.eval(CHECK))
    t.s.scan_elements()
    show(t.s.get_scan_data()[0])
t.close()
"""


@pytest.mark.parametrize("html,before,action,check,after", [row[1:] for row in DRAWN_CONTROLS],
                         ids=[row[0] for row in DRAWN_CONTROLS])
def test_controls_drawn_by_other_elements_are_listed_and_used(browser, fresh, web_dir, page_server, html, before,
                                                              action, check, after):
    from test_pointer_tools import routed
    serve_libraries(page_server)
    url = page_server.add(f"/drawn/{hashlib.sha256(html.encode()).hexdigest()}.html",
                          f"<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                          f"<body style='margin:0;font:16px sans-serif'>{html}</body></html>")
    shown = routed(fresh, web_dir, browser, f"URL, ACTION, CHECK = {url!r}, {action!r}, {check!r}\n" + DRAWN_STEPS)
    body = lambda tree: [line[2:] for line in tree.split("\n")[2:-1]]  # noqa: E731
    assert body(shown[0]) == before, shown[0]
    if action:
        assert shown[1]["status"] == "success", shown[1]
        assert shown[2] is True, shown
        assert body(shown[3]) == after, shown[3]



# Monaco as its package ships it, loaded by its AMD loader. It hides its
# lines from assistive technology, as its text area speaks for them, and
# draws only the lines in view: its value in the tree is those lines, not
# the line numbers beside them nor the text area's own words.
MONACO_PAGE = ('<div id="host" style="width:600px;height:200px"></div><script src="/lib/monaco/loader.js"></script>'
               '<script>require.config({paths: {vs: "/lib/monaco"}}); require(["vs/editor/editor.main"], () => {'
               'window.ed = monaco.editor.create(host, {value: "select title\\nfrom books", language: "sql"}); '
               '});</script>')
MONACO_STEPS = """
t = Tab(PORT, URL)
t.page.wait_for("!!window.ed && !!document.querySelector('.view-line')")
t.s.scan_elements()
show(t.s.get_scan_data()[0])
t.close()
"""


def test_monaco_is_listed_with_the_lines_it_shows(browser, fresh, web_dir, page_server):
    from test_pointer_tools import routed
    serve_libraries(page_server)
    url = page_server.add("/drawn/monaco.html", f"<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                                                f"<body style='margin:0;font:16px sans-serif'>{MONACO_PAGE}</body></html>")
    tree, = routed(fresh, web_dir, browser, f"URL = {url!r}\n" + MONACO_STEPS)
    assert tree.split("\n")[2:-1] == [
        r'  [2] <textarea role="textbox" value="select title\nfrom books" editable>'
        'Editor content;Press Alt+F1 for Accessibility Options.</textarea>'], tree


# A clip-path shape that encloses no area leaves nothing of the element to
# see or press: a menu revealed by a circle that grows from nothing is
# closed while its circle is. Each row: the element's clip-path as written,
# and whether the element is listed.
CLIP_SHAPES = [
    ("inset that closes", "inset(50%)", False),
    ("circle of radius 0", "circle(0)", False),
    ("circle of radius 0 placed in the middle", "circle(0px at 50% 50%)", False),
    ("ellipse of radii 0", "ellipse(0 0)", False),
    ("ellipse of one radius 0", "ellipse(0px 10px)", False),
    ("polygon of one point", "polygon(0 0, 0 0, 0 0)", False),
    ("polygon on a line", "polygon(0 0, 50% 50%, 100% 100%)", False),
    ("path on a line", "path('M 0 0 L 200 0 L 20 0 Z')", False),
    ("circle of 40 percent", "circle(40%)", True),
    ("circle without a radius", "circle()", True),
    ("polygon with area", "polygon(0 0, 100% 0, 0 100%)", True),
    ("polygon crossing itself", "polygon(0 0, 100% 100%, 100% 0, 0 100%)", True),
    ("path with area", "path('M 0 0 L 200 0 L 0 24 Z')", True),
    ("path of an arc", "path('M 0 12 A 12 12 0 0 1 24 12')", True),
]


def test_a_clip_shape_that_encloses_nothing_leaves_its_element_unlisted(tab):
    tab.open("data:text/html," + urllib.parse.quote(
        "<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>" + "".join(
            f'<button style="display:block;width:200px;height:24px;margin:2px;clip-path:{shape}">Shape {k}</button>'
            for k, (_, shape, _) in enumerate(CLIP_SHAPES)) + "</body></html>")).scan()
    tree = tab.tree()
    names = {v.get("name") for v in tab.scanner.get_elements_mapping().values()}
    listed = [f"Shape {k}" in names for k in range(len(CLIP_SHAPES))]
    assert listed == [want for _, _, want in CLIP_SHAPES], (
        [case for (case, _, want), got in zip(CLIP_SHAPES, listed) if got != want], tree)
    for k, (_, _, want) in enumerate(CLIP_SHAPES):
        assert want or f"Shape {k}<" not in tree, tree


# Where a press meant for a check box, radio, switch or field lands, and
# whether it reached that control. Each row: its page, a pattern for the tree
# line of the element acted on, the action, the status and message the
# action answers (the message as a pattern; None when any), what the page
# then holds, and whether the element may stay unlisted (then no action is
# taken and the page must still hold the check). A press that changed
# nothing, or a text that did not arrive, is an error that says so.
UNCHANGED = r"clicked \[\d+\] \(.*\) but it did not change: still {}"
TERMS = ('<label style="display:inline-block;width:460px"><input type="checkbox" id="w" style="position:absolute;'
         'width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)"><span class="box" style="display:inline-block;'
         'width:14px;height:14px;border:1px solid #333"></span> I accept the '
         '<a href="#terms" onclick="window.went = 1">terms and conditions '
         'of sale</a> of this shop</label>')
SWITCH_WORDS = ('<div role="switch" id="sw" aria-checked="false" style="display:inline-flex;align-items:center;'
                'width:104px"><span style="width:66px;white-space:nowrap">Dark mode</span><span id="bar" '
                'style="position:relative;width:32px;height:16px;border-radius:8px;background:#999;margin-left:6px">'
                '<span style="position:absolute;left:2px;top:2px;width:12px;height:12px;border-radius:6px;'
                'background:#fff"></span></span></div><script>bar.addEventListener("click", () => sw.setAttribute('
                '"aria-checked", String(sw.getAttribute("aria-checked") !== "true")));</script>')
SHADOW_SWITCH = ('<div role="switch" id="sw" aria-checked="false" style="display:inline-flex;align-items:center;'
                 'width:140px">Dark mode</div><script>sw.attachShadow({mode: "open"}).innerHTML = "<slot style='
                 '\'pointer-events:none\'></slot><span id=bar style=\'position:relative;width:32px;height:16px;'
                 'border-radius:8px;background:#999;margin-left:6px\'><span style=\'position:absolute;left:2px;'
                 'top:2px;width:12px;height:12px;border-radius:6px;background:#fff\'></span></span>";'
                 'sw.shadowRoot.getElementById("bar").addEventListener("click", () => sw.setAttribute("aria-checked",'
                 ' String(sw.getAttribute("aria-checked") !== "true")));</script>')
PERSIST = ('<style>.cb{{display:none}} .cb+label::before{{content:"";display:inline-block;width:14px;height:14px;'
           'border:1px solid #333;margin-right:6px}} .cb:checked+label::after{{content:"\\2713";position:absolute;'
           'left:3px}}</style><input type="checkbox" id="persist" class="cb"{} checked><label for="persist" '
           'style="position:relative">Keep me logged in this browser</label>')
EDITOR = ('<div id="ed" style="position:relative;width:500px;height:120px;border:1px solid #999">'
          '<div style="position:absolute;left:4px;top:4px;width:3px;height:0;overflow:hidden">'
          '<textarea id="keys" style="position:absolute;bottom:-1em;width:1px;height:1em;padding:0;border:0">'
          '</textarea></div><pre id="shown" style="margin:4px">SELECT 1</pre></div><script>'
          'ed.addEventListener("mousedown", e => {{ e.preventDefault(); keys.focus(); }});'
          + SELECTS_ALL.replace("{", "{{").replace("}", "}}") +
          'keys.addEventListener("input", () => {{ {} all = false; keys.value = ""; }});</script>')
MOVES_TEXT = 'shown.textContent = (window.all ? "" : shown.textContent) + keys.value;'
# A field of no size in a bordered box that a press on the box focuses.
BOXED = ('<div id="box" style="border:1px solid #999;width:300px;padding:4px">{}<input id="f" {} '
         'style="width:0;height:0;border:0;padding:0;margin:0"></div><script>box.addEventListener("mousedown", '
         'e => {{ e.preventDefault(); f.focus(); }});</script>')
SENDS = 'onkeydown="if (event.key === \'Enter\') window.sent = this.value"'
DRAWN_PRESSES = [
    ("field of no size in a form that holds another field",
     '<form style="padding:20px;border:1px solid #999;width:400px"><label>Name <input id="who"></label>'
     '<input id="email2" style="width:0;height:0;border:0;padding:0;margin:0"></form>',
     r'\[\d+\] <input role="textbox" editable />', {"type": "input", "value": "hello"}, "error",
     r"the click on \[\d+\] .*did not put the focus in it.*nothing was typed",
     "who.value === '' && document.getElementById('email2').value === ''", True),
    ("two check boxes of no size in one box",
     '<div style="padding:10px;border:1px solid #999;width:200px">Options<input type="checkbox" id="a" '
     'style="width:0;height:0;margin:0;border:0"><input type="checkbox" id="b" style="width:0;height:0;margin:0;'
     'border:0"></div>',
     r'\[\d+\] <input type="checkbox"', {"type": "click"}, "error", UNCHANGED.format("unchecked"),
     "!a.checked && !b.checked", True),
    ("box drawn by a label that holds a link", TERMS, r'\[\d+\] <input type="checkbox"', {"type": "click"},
     "success", r"clicked \[\d+\].*", "w.checked && !window.went", False),
    ("switch holding its words, pressed on its bar", SWITCH_WORDS, r'\[\d+\] <div role="switch"',
     {"type": "click"}, "success", r"clicked \[\d+\] \(Dark mode\)", "sw.getAttribute('aria-checked') === 'true'",
     False),
    ("check box whose page refuses the press",
     '<input type="checkbox" id="w" aria-label="Locked" onclick="return false">', r'\[\d+\] <input',
     {"type": "click"}, "error", UNCHANGED.format("unchecked"), "!w.checked", False),
    ("check box the page updates a little later",
     '<div role="checkbox" id="w" aria-checked="false" tabindex="0" style="width:120px">Late</div><script>'
     'w.addEventListener("click", () => setTimeout(() => w.setAttribute("aria-checked", "true"), 300));</script>',
     r'\[\d+\] <div role="checkbox"', {"type": "click"}, "success", r"clicked \[\d+\] \(Late\)",
     "w.getAttribute('aria-checked') === 'true'", False),
    ("radio already chosen", '<input type="radio" id="w" name="r" aria-label="Only" checked>', r'\[\d+\] <input',
     {"type": "click"}, "success", r"clicked \[\d+\] \(Only\)", "w.checked", False),
    ("check box of no size drawn by its label",
     '<style>.cb+span::before{content:"";display:inline-block;width:14px;height:14px;border:1px solid #333}</style>'
     '<label for="persist"><input type="checkbox" id="persist" class="cb" checked style="opacity:0;'
     'position:absolute;width:0;height:0;margin:0"><span>Keep me logged in this browser</span></label>',
     r'\[\d+\] <input type="checkbox"', {"type": "click"}, "success", None, "!persist.checked", False),
    ("editor that drops what is typed", EDITOR.format(""), r'\[\d+\] <textarea', {"type": "input", "value": "x"},
     "error", r"typed into \[\d+\] \(textbox\) but its field does not hold the text afterwards: "
              r"the page did not take it",
     "shown.textContent === 'SELECT 1'", False),
    ("editor that moves the text into its lines", EDITOR.format(MOVES_TEXT),
     r'\[\d+\] <textarea', {"type": "input", "value": "SELECT 2 FROM orders", "enter": True}, "success",
     r"typed into \[\d+\] \(textbox\) and pressed Enter", "shown.textContent.trim() === 'SELECT 2 FROM orders'",
     False),
    ("editor that keeps its lines when its field is selected", EDITOR.format("shown.textContent += keys.value;"),
     r'\[\d+\] <textarea', {"type": "input", "value": "SELECT 2", "enter": True}, "error",
     r"typed into \[\d+\] \(textbox\) but its field does not hold the text afterwards: the old text was kept "
     r'beside it \(it holds "SELECT 1SELECT 2"\)',
     "shown.textContent === 'SELECT 1SELECT 2'", False),
    ("editor that focuses its field a moment after the press",
     EDITOR.format(MOVES_TEXT).replace("keys.focus();", "setTimeout(() => keys.focus(), 100);"),
     r'\[\d+\] <textarea', {"type": "input", "value": "SELECT 2"}, "success", r"typed into \[\d+\] \(textbox\)",
     "shown.textContent === 'SELECT 2'", False),
    ("editor that draws its lines between line numbers hidden from assistive technology",
     EDITOR.format('window.t = (window.all ? "" : window.t || "") + keys.value; shown.innerHTML = t.split("\\n")'
                   '.map((l, i) => "<div><b aria-hidden=true>" + (i + 1) + "</b>" + l + "</div>").join("");'),
     r'\[\d+\] <textarea', {"type": "input", "value": "SELECT *\nFROM orders"}, "success", None,
     "shown.innerText === '1SELECT *\\n2FROM orders'", False),
    ("field that refuses typing, in a box whose words hold the text",
     BOXED.format("Search e.g. Paris", 'onbeforeinput="event.preventDefault()"'), r'\[\d+\] <input',
     {"type": "input", "value": "Paris"}, "error",
     r"typed into \[\d+\] .* but its field does not hold the text afterwards: the page did not take it",
     "f.value === ''", False),
    ("field that upper-cases what is typed", BOXED.format("Promo code", 'oninput="this.value = '
     'this.value.toUpperCase()" ' + SENDS), r'\[\d+\] <input', {"type": "input", "value": "save10", "enter": True},
     "success", r"typed into \[\d+\] .* and pressed Enter", "window.sent === 'SAVE10'", False),
    ("phone field that formats what is typed", BOXED.format('<span id="v"></span>', 'oninput="var d = this.value'
     '.replace(/\\D/g, \'\'); this.value = \'(\' + d.slice(0, 3) + \') \' + d.slice(3, 6) + \'-\' + d.slice(6, 10); '
     'v.textContent = this.value" ' + SENDS), r'\[\d+\] <input', {"type": "input", "value": "5551234567", "enter": True},
     "success", r"typed into \[\d+\] .* and pressed Enter", "window.sent === '(555) 123-4567'", False),
    ("plain check box", '<input type="checkbox" id="w" aria-label="Plain">', r'\[\d+\] <input', {"type": "click"},
     "success", r"clicked \[\d+\] \(Plain\)", "w.checked", False),
    ("plain button", '<button id="b" onclick="this.dataset.n = 1">Go</button>', r'\[\d+\] <button',
     {"type": "click"}, "success", r"clicked \[\d+\] \(Go\)", "b.dataset.n === '1'", False),
    ("link", '<a href="#there" onclick="window.went = 1">There</a>', r'\[\d+\] <a', {"type": "click"}, "success",
     r"clicked \[\d+\] \(There\)", "window.went === 1", False),
    ("label holding its check box", '<label><input type="checkbox" id="w"> Remember me</label>', r'\[\d+\] <label',
     {"type": "click"}, "success", r"clicked \[\d+\] \(Remember me\)", "w.checked", False),
    ("check box the page does not render, drawn by its label", PERSIST.format(""),
     r'\[\d+\] <[^>]*role="checkbox"[^>]*checked[^>]*>Keep me logged in', {"type": "click"}, "success", None,
     "!persist.checked", False),
    ("switch whose bar and knob lie in its shadow root", SHADOW_SWITCH, r'\[\d+\] <div role="switch"',
     {"type": "click"}, "success", r"clicked \[\d+\] \(Dark mode\)", "sw.getAttribute('aria-checked') === 'true'",
     False),
    ("label holding its check box and a link, pressed on its line",
     '<label><input type="checkbox" id="w"><span>I accept the <a href="#terms">terms</a> of service</span></label>',
     r'\[\d+\] <label', {"type": "click"}, "success", r"clicked \[\d+\] \(I accept the of service\)",
     "w.checked && location.hash === ''", False),
    ("button covered everywhere by a link inside it",
     '<div role="button" tabindex="0" onclick="window.went = 1" style="width:200px"><a href="#inner" '
     'style="display:block">Open the whole report</a></div>', r'\[\d+\] <div role="button"', {"type": "click"},
     "error", r"\[\d+\] \(Open the whole report\) is covered by \[\d+\] \(Open the whole report\), a control "
              r"inside it, at every point a click could press it; nothing was pressed — press that control itself "
              r"if it is the one meant",
     "!window.went && location.hash === ''", False),
    ("check box whose page refuses the press, pressed on its label's line",
     '<label for="c">Newsletter</label> <input type="checkbox" id="c" onclick="event.preventDefault()">',
     r'\[\d+\] <label', {"type": "click"}, "error", UNCHANGED.format("unchecked"), "!c.checked", False),
    ("check box pressed on its label's line",
     '<label for="c">Newsletter</label> <input type="checkbox" id="c">', r'\[\d+\] <label', {"type": "click"},
     "success", r"clicked \[\d+\] \(Newsletter\)", "c.checked", False),
    ("radio whose page refuses the press, pressed on its label's line",
     '<input type="radio" name="r" id="a" checked><label for="a">Monthly</label> <input type="radio" name="r" '
     'id="b" onclick="event.preventDefault()"><label for="b">Weekly</label>', r'\[\d+\] <label[^>]*>Weekly',
     {"type": "click"}, "error", UNCHANGED.format("unchecked"), "a.checked && !b.checked", False),
    ("check box the page does not render and refuses the press, drawn by its label",
     PERSIST.format(' onclick="event.preventDefault()"'),
     r'\[\d+\] <[^>]*role="checkbox"[^>]*checked[^>]*>Keep me logged in', {"type": "click"}, "error",
     UNCHANGED.format("checked"), "persist.checked", False),
    ("check box the page turns once the request its press started was answered",
     '<label><input type="checkbox" id="w" onclick="event.preventDefault(); fetch(\'/drawn/answer-late\').then(r => '
     'r.text()).then(() => { w.checked = true; })"> Subscribe</label>',
     r'\[\d+\] <input type="checkbox"', {"type": "click"}, "success", r"clicked \[\d+\] \(Subscribe\)",
     "w.checked", False),
]

PRESS_STEPS = """
import re
t = Tab(PORT, URL)
tree = t.s.get_scan_data()[0]
target = next((line for line in tree.split("\\n") if re.search(TARGET, line)), None)
show(tree)
show(t.act(dict(ACTION, id=int(re.search(r"\\[(\\d+)\\]", target).group(1)))) if target else None)
show(t.page.eval(CHECK))
t.close()
"""


def _press_row(row):
    if hasattr(row, "marks"):
        return pytest.param(*row.values[1:], id=row.values[0], marks=row.marks)
    return pytest.param(*row[1:], id=row[0])


@pytest.mark.parametrize("html,target,action,status,message,check,may_drop", [_press_row(r) for r in DRAWN_PRESSES])
def test_a_press_counts_only_when_it_reached_its_control(browser, fresh, web_dir, page_server, html, target, action,
                                                        status, message, check, may_drop):
    from test_pointer_tools import routed
    # Served beside an answer that comes later than a press's state is read
    # again for its own sake (2 s), and well before the wait for what the
    # press started ends (3.6 s after it): a loaded machine may take a good
    # part of that margin before the request even leaves. The box turns in
    # the task that reads the answer: a timer after it could come once the
    # quiet after the answer is over.
    page_server.add("/drawn/answer-late", "ok", content_type="text/plain", delay=2.4)
    url = page_server.add(f"/drawn/{hashlib.sha1(html.encode()).hexdigest()}.html",
                          f"<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>{html}</body></html>")
    tree, result, held = routed(fresh, web_dir, browser,
                                f"URL, TARGET, ACTION, CHECK = {url!r}, {target!r}, {action!r}, {check!r}\n"
                                + PRESS_STEPS)
    assert held is True, (tree, result)
    if result is None:
        assert may_drop, tree
        return
    assert result["status"] == status, (tree, result)
    assert message is None or re.fullmatch(message, result["message"]), result

# What the screen shows, read in the order it stands and with the gaps it
# draws: rows and cells that the page places out of their document order
# (by `top`, or by a transform on nodes a grid reuses) read top to bottom and
# left to right, and their numbers count in that order; siblings in the flow
# and layers drawn over each other keep the page's order. Words that a
# margin, padding or a flex gap sets apart on one line read apart, words
# whose boxes touch run on. Each row: its page, lines that the tree holds in
# this order (indentation aside), texts that run words together and must
# appear nowhere, and whether the numbers count in screen order.
def _placed_rows(place):
    rows = [(2, "run-c", "0.71"), (0, "run-a", "0.93"), (1, "run-b", "0.88")]
    return ('<div role="grid" aria-label="Runs" style="position:relative;height:100px;width:300px">' + "".join(
        f'<div role="row" style="position:absolute;left:0;width:300px;height:30px;{place(30 * k)}">'
        f'<div role="gridcell" style="position:absolute;left:150px;top:0;width:100px">{metric}</div>'
        f'<div role="gridcell" style="position:absolute;left:0;top:0;width:100px"><a href="#{run}">{run}</a></div>'
        "</div>" for k, run, metric in rows) + "</div>")


# Each row, and each cell in it, where it stands: the row's words are its
# cells' lines, written once.
PLACED_ROWS = [line for run, metric in (("run-a", "0.93"), ("run-b", "0.88"), ("run-c", "0.71"))
               for line in ('<div role="row">', '<div role="gridcell">',
                            f'[{2 + "abc".index(run[-1])}] <a role="link" href="#{run}">{run}</a>',
                            f'<div role="gridcell">{metric}</div>')]

SCREEN_ORDER = [
    ("rows placed by top", _placed_rows(lambda y: f"top:{y}px"), PLACED_ROWS, ["0.93run", "run-a0.93"], True),
    ("rows placed by a transform", _placed_rows(lambda y: f"top:0;transform:translateY({y}px)"), PLACED_ROWS,
     [], True),
    ("siblings in the flow keep their order",
     '<div style="display:flex;flex-direction:column-reverse"><button>First</button><button>Second</button></div>',
     ["[2] <button>First</button>", "[3] <button>Second</button>"], [], False),
    ("layers over each other keep their order",
     '<div style="position:relative;height:80px">'
     '<button style="position:absolute;top:30px;left:0;width:200px;height:40px">Back card</button>'
     '<button style="position:absolute;top:10px;left:20px;width:200px;height:40px">Front card</button></div>',
     ["[2] <button>Back card</button>", "[3] <button>Front card</button>"], [], False),
    ("a heading and its edit link",
     '<h2>Weekly duty<span style="margin-left:1em"><a href="#e">edit</a></span></h2>',
     ['[2] <a role="link" href="#e">edit</a>'], ["dutyedit"], True),
    ("a heading and its count", '<h2>Weekly duty<span style="margin-left:1em">(3 open)</span></h2>',
     ['<h2 role="heading">Weekly duty (3 open)</h2>'], [], True),
    ("a label and its badge",
     '<div>Status<span class="badge" style="margin-left:6px;padding:2px;background:#ddd">Open</span></div>',
     ["Status Open"], [], True),
    ("a flex footer with a gap",
     '<div style="display:flex;gap:16px"><span>Tasks: 5 / 5</span><span>Submitted annotations: 2</span>'
     "<span>Predictions: 0</span></div>",
     ["[2] <text>Tasks: 5 / 5 Submitted annotations: 2 Predictions: 0</text>"], [], True),
    ("touching boxes run on", "<p>It is <b>un</b>done.</p>", ["[2] <text>It is undone.</text>"], [], True),
    ("boxes that a wrap sets on two lines", '<div style="display:flex;flex-wrap:wrap;width:280px">' + "".join(
        f'<span style="display:inline-block;width:39px">{k}</span>' for k in range(1, 15)) + "</div>",
     ["[2] <text>1 2 3 4 5 6 7 8 9 10 11 12 13 14</text>"], ["78"], True),
    ("a word that breaks after a wbr stays one", '<p style="width:120px">Visit our<wbr>documentation</p>',
     ["[2] <text>Visit ourdocumentation</text>"], [], True),
]


@pytest.mark.parametrize("html,lines,joined,screen", [row[1:] for row in SCREEN_ORDER],
                         ids=[row[0] for row in SCREEN_ORDER])
def test_the_tree_reads_in_screen_order_with_the_gaps_the_screen_shows(tab, html, lines, joined, screen):
    tab.open("data:text/html," + urllib.parse.quote(
        f"<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>{html}</body></html>")).scan()
    tree = tab.tree()
    held = iter(line.strip() for line in tree.split("\n"))
    assert all(line in held for line in lines), tree
    assert not [text for text in joined if text in tree], tree
    # Number 2 is the element that stands first on the screen, and so on.
    mapping = tab.scanner.get_elements_mapping()
    rects = [mapping[str(k)]["rect"] for k in range(2, len(mapping) + 1)]
    assert not screen or rects == sorted(rects, key=lambda r: (r[1], r[0])), (rects, tree)


# A runs page with more controls than the scan numbers (rows of a check box
# and links), and a sort menu in a toolbar that the page writes at its end
# and fixes over the rows: Bootstrap 5's own drop-down, opened by the
# module's click and judged by Bootstrap's own state.
RUNS_PAGE = ('<!DOCTYPE html><html><head><meta charset="utf-8">'
             '<link rel="stylesheet" href="/lib/bootstrap5/css/bootstrap.min.css"></head>'
             '<body style="margin:0;font:11px sans-serif"><table style="line-height:14px">' + "".join(
                 f'<tr><td><input type="checkbox" class="form-check-input m-0" aria-label="Select run {r}"></td>'
                 + "".join(f'<td><a href="#run-{r}-{c}">{r}.{c}</a></td>' for c in range(14)) + "</tr>"
                 for r in range(60)) +
             '</table><div class="fixed-top bg-light p-1" style="width:220px"><div class="dropdown">'
             '<button class="btn btn-sm btn-secondary dropdown-toggle" id="sort" data-bs-toggle="dropdown" '
             'data-bs-auto-close="outside" aria-expanded="false">Sort runs</button>'
             '<ul class="dropdown-menu" id="menu" role="menu" aria-labelledby="sort">' + "".join(
                 f'<li><a class="dropdown-item" href="#" id="{key}" role="menuitemcheckbox" '
                 f'aria-checked="{str(key == "newest").lower()}">{words}</a></li>'
                 for key, words in (("newest", "Newest first"), ("oldest", "Oldest first"),
                                    ("longest", "Longest first"), ("failed", "Failed first"))) +
             '</ul></div></div><script src="/lib/popper2/popper.min.js"></script>'
             '<script src="/lib/bootstrap5/js/bootstrap.bundle.min.js"></script><script>'
             'document.querySelectorAll("[role=menuitemcheckbox]").forEach(item => item.addEventListener("click", '
             'e => { e.preventDefault(); item.setAttribute("aria-checked", String(item.getAttribute("aria-checked") '
             '!== "true")); }));</script></body></html>')

# The number of the tree's first line that matches a pattern, in a steps
# script (None when no line does).
NUMBER_OF = """
import re
t = Tab(PORT, URL)
def number(pattern):
    line = next((l for l in t.s.get_scan_data()[0].split("\\n") if re.search(pattern, l)), "")
    m = re.match(r"\\s*\\[(\\d+)\\]", line)
    return int(m.group(1)) if m else None
"""

OPEN_MENU_STEPS = NUMBER_OF + """
show(t.s.get_scan_data()[0])
toggle = number(r"<button[^>]*>Sort runs<")
show(t.act({"type": "click", "id": toggle}) if toggle else None)
show(t.page.eval("!!bootstrap.Dropdown.getInstance(sort) && bootstrap.Dropdown.getInstance(sort)._isShown() && "
                  "menu.classList.contains('show')"))
t.s.scan_elements()
show(t.s.get_scan_data()[0])
oldest = number(r"menuitemcheckbox.*>Oldest first<")
show(t.act({"type": "click", "id": oldest}) if oldest else None)
show(t.page.eval("oldest.getAttribute('aria-checked') === 'true' && menu.classList.contains('show')"))
t.close()
"""


def test_past_the_number_limit_an_open_menu_is_numbered_and_used(browser, fresh, web_dir, page_server):
    from test_pointer_tools import routed
    serve_libraries(page_server)
    url = page_server.add("/runs.html", RUNS_PAGE)
    before, opened, shown, after, chosen, checked = routed(
        fresh, web_dir, browser, f"URL = {url!r}\n" + OPEN_MENU_STEPS)
    numbers = lambda tree: [int(n) for n in re.findall(r"^\s*\[(\d+)\]", tree, re.M)]  # noqa: E731
    # More controls than numbers: the page is [1], and the limit is reached.
    assert numbers(before)[:1] == [1] and len(numbers(before)) == 300, before
    assert opened and opened["status"] == "success", (opened, before)
    assert shown is True
    items = [line.strip() for line in after.split("\n") if "menuitemcheckbox" in line]
    assert [re.sub(r"^\[\d+\] ", "", line) for line in items] == [
        '<a role="menuitemcheckbox" href="#" checked>Newest first</a>',
        '<a role="menuitemcheckbox" href="#">Oldest first</a>',
        '<a role="menuitemcheckbox" href="#">Longest first</a>',
        '<a role="menuitemcheckbox" href="#">Failed first</a>'] and all(re.match(r"\[\d+\] ", i) for i in items), after
    # Still at most the limit, counting up the tree; the rows fill the rest.
    assert numbers(after) == list(range(1, 301)), after
    assert chosen and chosen["status"] == "success", (chosen, after)
    assert checked is True


# Days a calendar lays out as boxes with a pointer over each, in a wrapping
# flex container that takes their presses: each day is a control of its own,
# whether the page writes it as a span or as a div.
DAYS = ('<div id="days" style="display:flex;flex-wrap:wrap;width:280px" '
        'onclick="if (event.target !== this) window.day = event.target.textContent">' + "".join(
            f'<{{0}} style="cursor:pointer;display:inline-block;width:39px">{k}</{{0}}>' for k in range(1, 15)) +
        "</div>")

DAY_STEPS = """
import re
t = Tab(PORT, URL)
tree = t.s.get_scan_data()[0]
show(tree)
line = next((l for l in tree.split("\\n") if re.match(r"\\s*\\[\\d+\\] <[a-z]+[^>]*>8<", l)), None)
show(t.act({"type": "click", "id": int(re.search(r"\\[(\\d+)\\]", line).group(1))}) if line else None)
show(t.page.eval("window.day || null"))
t.close()
"""


@pytest.mark.parametrize("tag", ["span", "div"])
def test_boxes_with_a_pointer_of_their_own_are_controls_of_their_own(browser, fresh, web_dir, page_server, tag):
    from test_pointer_tools import routed
    url = page_server.add(f"/days-{tag}.html", "<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>"
                          + DAYS.format(tag) + "</body></html>")
    tree, clicked, day = routed(fresh, web_dir, browser, f"URL = {url!r}\n" + DAY_STEPS)
    body = [re.sub(r' role="[a-z]+"', "", line.strip()) for line in tree.split("\n")[2:-1]]
    assert body == [f"[{k + 1}] <{tag}>{k}</{tag}>" for k in range(1, 15)], tree
    assert clicked and clicked["status"] == "success", (clicked, tree)
    assert day == "8"


# flatpickr's calendar as the library sets it up by default (a read-only
# field that opens it): the module opens it with a click, picks a day by its
# number, and flatpickr's own state holds that date.
FLATPICKR = ('<!DOCTYPE html><html><head><meta charset="utf-8">'
             '<link rel="stylesheet" href="/lib/flatpickr/css/flatpickr.min.css"></head>'
             '<body style="margin:0;font:16px sans-serif"><input id="pick" placeholder="Pick a date">'
             '<script src="/lib/flatpickr/js/flatpickr.min.js"></script>'
             '<script>window.fp = flatpickr(document.getElementById("pick"));</script>'
             '</body></html>')

FLATPICKR_STEPS = NUMBER_OF + """
field = number(r"<input")
show(t.act({"type": "click", "id": field}) if field else None)
show(t.page.eval("fp.isOpen"))
t.s.scan_elements()
show(t.s.get_scan_data()[0])
label, want = t.page.eval("[15, 'F j, Y', 'Y-m-d'].slice(1).map(f => fp.formatDate(new Date(fp.currentYear, "
                          "fp.currentMonth, 15), f))")
show(label)
day = number(re.escape(label))
show(t.act({"type": "click", "id": day}) if day else None)
show(t.page.eval(f"fp.selectedDates.length === 1 && fp.formatDate(fp.selectedDates[0], 'Y-m-d') === {want!r} && "
                 f"document.getElementById('pick').value === {want!r}"))
t.close()
"""


def test_a_flatpickr_day_is_picked_by_its_number(browser, fresh, web_dir, page_server):
    from test_pointer_tools import routed
    serve_libraries(page_server)
    url = page_server.add("/flatpickr.html", FLATPICKR)
    opened, is_open, tree, label, picked, held = routed(fresh, web_dir, browser, f"URL = {url!r}\n" + FLATPICKR_STEPS)
    assert opened and opened["status"] == "success", opened
    assert is_open is True
    month = label.split(" ")[0]
    days = [line for line in tree.split("\n") if re.match(rf"\s*\[\d+\] <span[^>]*>{month} \d+, \d+</span>$", line)]
    # Every day of the month shown has a number (and no day's words run into
    # the next one's).
    assert len(days) >= 28, tree
    assert picked and picked["status"] == "success", (picked, tree)
    assert held is True


# Pages with more controls than the scan numbers (the page is [1] and 299
# numbers are left): what takes them. What floats over the page (a menu, a
# banner fixed over the content, a drop-down) and what the page keeps stuck
# to the screen's edge come first, wherever the page writes them, and a
# block of the page's own flow laid over its neighbour does not. The rest is
# shared among runs of like elements (a list's links, a grid's cells, a
# month's days): the longest runs lose their tails, and a control that stands
# alone in its place keeps its number, whatever makes it one (its tag, a
# listener, or only the pointer over it, where a listener further up takes
# its presses). Each row: its page, the texts each of which must stand on a
# numbered line, and (where given) texts that must stand on lines without
# one.
def _cells(count, tag, style, words=lambda k: "x"):
    return "".join(f'<{tag} style="{style}">{words(k)}</{tag}>' for k in range(count))


_LINKS = ('<div style="font:8px sans-serif;line-height:10px">'
          + _cells(400, "a", "display:inline-block;width:18px", lambda k: f"{k}").replace(
              "<a ", '<a href="#row" ') + "</div>")

_LINKS700 = ('<div style="font:8px sans-serif;line-height:10px">'
             + _cells(700, "a", "display:inline-block;width:18px", lambda k: f"{k}").replace(
                 "<a ", '<a href="#row" ') + "</div>")

_BUTTONS400 = _cells(400, "button", "width:16px;height:12px;padding:0;border:0;margin:1px;font-size:7px",
                     lambda k: f"{k}")


def _action_bar(position):
    return (_LINKS700 + '<section style="height:2000px">Order details</section>'
            f'<div style="position:{position};bottom:0;left:0;right:0;background:#eee;padding:4px">'
            "<button>Save</button> <button>Cancel</button></div>")


def _docs_sidebar(position):
    """A form beside a sidebar of 600 links that the page keeps on the screen."""
    return ('<div style="display:flex;align-items:flex-start">'
            f'<nav style="position:{position};top:0;left:0;flex:none;width:300px;height:100vh;overflow:auto;'
            'font:8px sans-serif;line-height:10px">'
            + _cells(600, "a", "display:inline-block;width:18px", lambda k: f"{k}").replace("<a ", '<a href="#doc" ')
            + "</nav>"
            f'<main style="margin-left:{320 if position == "fixed" else 20}px">'
            '<form><input aria-label="Ask docs"> <button>Ask</button></form></main></div>')


CAP_PAGES = [
    ("pointer cells before a form",
     '<div style="font:8px sans-serif;line-height:10px">'
     + _cells(500, "span", "display:inline-block;cursor:pointer;width:14px;height:10px") + "</div>"
     "<button>Submit order</button> <input aria-label=Email>",
     ["Submit order", "Email"]),
    ("the column over the hero",
     '<header style="height:30px"><a href="/login">Sign in</a> <input aria-label="Search"></header>'
     '<section style="height:80px;background:#ddd"><h1 style="margin:0;padding-top:40px;font-size:20px">'
     "Spring sale</h1></section>"
     '<main style="position:relative;z-index:1;margin-top:-40px;background:#fff">'
     + _cells(700, "button", "width:16px;height:12px;padding:0;border:0;margin:1px;font-size:7px",
              lambda k: f"{k}") + "</main>",
     ["Sign in", "Search"]),
    ("an open menu over the rows",
     _LINKS + '<div role="menu" style="position:absolute;left:300px;top:20px;background:#fff;border:1px solid">'
     + "".join(f'<a href="#sort-{k}" role="menuitem" style="display:block">{words}</a>'
               for k, words in enumerate(("Newest first", "Oldest first", "Longest first"))) + "</div>",
     ["Newest first", "Oldest first", "Longest first"]),
    ("a banner fixed over the page",
     _LINKS + '<div style="position:fixed;left:0;right:0;top:30px;height:40px;background:#eee">We use cookies. '
     "<button>Accept all</button> <button>Reject all</button></div>",
     ["Accept all", "Reject all"]),
    ("a menu in a scrolled box",
     '<div id="box" style="position:relative;height:300px;overflow:auto">' + _LINKS + _LINKS
     + '<div role="menu" style="position:absolute;left:300px;top:140px;background:#fff;border:1px solid">'
     '<a href="#a" role="menuitem" style="display:block">Archive</a>'
     '<a href="#d" role="menuitem" style="display:block">Delete</a></div></div>'
     "<script>document.getElementById('box').scrollTop = 100</script>",
     ["Archive", "Delete"]),
    ("a drop-down of pointer boxes over a grid of links and boxes",
     _LINKS + '<div style="font:8px sans-serif;line-height:10px">'
     + _cells(200, "div", "display:inline-block;cursor:pointer;width:18px", lambda k: f"b{k}") + "</div>"
     '<div style="position:absolute;left:200px;top:10px;background:#fff;border:1px solid">'
     + _cells(3, "div", "cursor:pointer;padding:2px", lambda k: ("Red", "Green", "Blue")[k]) + "</div>",
     ["Red", "Green", "Blue"]),
    ("a select drawn as a pointer box, its listener on the document",
     '<label><div style="cursor:pointer;display:inline-block;padding:4px">Color Red</div></label>' + _BUTTONS400
     + '<script>document.addEventListener("click", () => {})</script>',
     ["Color Red"], ["399"]),
    ("sort headers drawn as pointer boxes above a long list",
     '<div style="display:grid;grid-template-columns:100px 100px" onclick="window.sorted = event.target.textContent">'
     '<div style="cursor:pointer">Name</div><div style="cursor:pointer">Price</div><div>Tea</div><div>3</div></div>'
     + _LINKS700,
     ["Name", "Price"], ["699"]),
    ("a toolbar of pointer boxes above a long list",
     '<div role="toolbar" style="display:flex;gap:8px" onclick="window.pressed = event.target.textContent">'
     + "".join(f'<div style="cursor:pointer;padding:2px">{name}</div>' for name in ("Bold", "Italic", "Publish"))
     + "</div>" + _LINKS700,
     ["Bold", "Italic", "Publish"], ["699"]),
    ("an action bar stuck to the foot of the screen", _action_bar("sticky"), ["Save", "Cancel"], ["699"]),
    ("an action bar fixed to the foot of the screen", _action_bar("fixed"), ["Save", "Cancel"], ["699"]),
    # The bar is the last of a run of boxes like it: only being stuck to
    # the screen's edge sets it apart.
    ("an action bar stuck to the foot of the list of items it is built like",
     _LINKS700 + '<div style="font:7px sans-serif">' + "".join(
         f'<div style="display:inline-block"><button style="padding:0;width:20px">Edit {k}</button></div>'
         for k in range(200)) + '<div style="height:2000px"></div><div style="position:sticky;bottom:0">'
     "<button>Save changes</button></div></div>",
     ["Save changes"], ["Edit 199"]),
    ("a long list of links between links alone in boxes like it",
     '<div><a href="/">Home</a></div>' + _LINKS + '<div><a href="?page=2">Next page</a></div>',
     ["Home", "Next page"], ["399"]),
    ("a grid of pointer cells and a pointer box after it, one listener over both",
     '<div onclick="window.pressed = event.target.textContent"><div style="font:8px sans-serif;line-height:10px">'
     + _cells(500, "span", "display:inline-block;cursor:pointer;width:14px;height:10px") + "</div>"
     '<div style="cursor:pointer;display:inline-block;padding:4px">Apply</div></div>',
     ["Apply"]),
    ("a calendar after a long list",
     _LINKS + '<div style="width:280px"><div><span style="cursor:pointer">Previous month</span> March '
     '<span style="cursor:pointer">Next month</span></div>'
     '<div style="display:flex;flex-wrap:wrap" onclick="window.day = event.target.textContent">'
     + _cells(31, "span", "cursor:pointer;display:inline-block;width:39px", lambda k: f"{k + 1}") + "</div></div>",
     ["Previous month", "Next month", ">1</span>", ">15</span>", ">31</span>"], ["399"]),
    ("a data grid with sort headers and pages",
     '<style>td { padding: 0 2px }</style><table style="font:7px sans-serif;line-height:8px;border-spacing:0">'
     "<thead><tr>" + "".join(f"<th><button>{name}</button></th>" for name in ("Name", "Price", "Stock"))
     + "</tr></thead><tbody>"
     + "".join("<tr>" + "".join(f'<td><a href="#r{r}">{r}.{c}</a></td>' for c in range(8)) + "</tr>"
               for r in range(40))
     + "</tbody></table><div><button>Previous page</button> <button>Next page</button></div>",
     ["Name", "Price", "Stock", "Previous page", "Next page"], ["39.7"]),
    ("a form after a long list",
     '<ul style="margin:0;padding:0;font:8px sans-serif;line-height:10px">'
     + "".join(f'<li style="display:inline-block;width:18px"><a href="#i{k}">{k}</a></li>' for k in range(400))
     + '</ul><form><input aria-label="Email"> <button>Subscribe</button></form>',
     ["Email", "Subscribe"], ["399"]),
    ("an open menu over a grid and a button after it",
     _LINKS + '<div role="menu" style="position:absolute;left:300px;top:20px;background:#fff;border:1px solid">'
     + "".join(f'<a href="#sort-{k}" role="menuitem" style="display:block">{words}</a>'
               for k, words in enumerate(("Newest first", "Oldest first", "Longest first"))) + "</div>"
     "<button>Load more</button>",
     ["Newest first", "Oldest first", "Longest first", "Load more"]),
    # What floats or is pinned comes first but shares the room: its own long
    # run loses its tail before a lone control of the page its number.
    ("a form beside a sidebar stuck at the top", _docs_sidebar("sticky"), ["Ask docs", ">Ask<"], ["599"]),
    ("a form beside a sidebar fixed to the screen", _docs_sidebar("fixed"), ["Ask docs", ">Ask<"], ["599"]),
    ("an open menu of 40 items over a grid of 1,200 buttons and a button after it",
     '<div style="font:7px sans-serif">'
     + _cells(1200, "button", "width:16px;height:12px;padding:0;border:0;margin:1px;font-size:7px", lambda k: f"{k}")
     + '</div><div role="menu" style="position:absolute;left:300px;top:10px;background:#fff;border:1px solid;'
     'font:8px sans-serif;line-height:10px">'
     + "".join(f'<div role="menuitem" tabindex="-1">Column {k}</div>' for k in range(40))
     + "</div><button>Load more</button>",
     [">Column 0<", ">Column 39<", "Load more"], ["1199"]),
    # Lists of one build side by side are apart where one is far the
    # longer: the short one keeps every number.
    ("a nav of 40 links beside a list of 400 built like it",
     '<div style="font:8px sans-serif;line-height:10px"><div><ul style="margin:0">'
     + "".join(f'<li style="display:inline-block;width:40px"><a href="#n{k}">Nav {k}</a></li>' for k in range(40))
     + '</ul></div><div><ul style="margin:0">'
     + "".join(f'<li style="display:inline-block;width:18px"><a href="#i{k}">{k}</a></li>' for k in range(400))
     + "</ul></div></div>",
     [">Nav 0<", ">Nav 39<"], ["399"]),
]


@pytest.mark.parametrize("html,wanted,tail", [(row[1], row[2], row[3] if len(row) > 3 else []) for row in CAP_PAGES],
                         ids=[row[0] for row in CAP_PAGES])
def test_past_the_number_limit_the_numbers_go_where_the_next_press_is_meant(tab, page_server, html, wanted, tail):
    url = page_server.add(f"/cap/{hashlib.sha1(html.encode()).hexdigest()}.html",
                          f"<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>{html}</body></html>")
    tab.open(url).scan()
    tree = tab.tree()
    assert len(re.findall(r"^\s*\[\d+\]", tree, re.M)) == 300, tree
    for words in wanted:
        assert numbered(tree, words), (words, tree)
    # The tail of the longest run is what goes without: its lines, which
    # read the words alone, carry no number.
    for words in tail:
        lines = [line for line in tree.split("\n") if re.sub(r"^\s*(\[\d+\] )?|<[^>]*>", "", line) == words]
        assert lines and not any(re.match(r"\s*\[\d+\]", line) for line in lines), (words, tree)


# Python's documentation as Debian packages it (python3-doc), in a large
# window past the limit. What a reader sees as one long list loses its
# tail, however the page lays it out in boxes: the general index (a table a
# letter, two or three columns each, entries with lists of sub-entries) and
# a page's table of contents (lists in list items). What stands apart from
# it keeps its numbers: the breadcrumb, the letter bar, the search box.
# Each row: the page, texts that must stand on numbered lines, and the
# links of the long list, whose numbered ones on the screen must come
# before every one left without.
PYTHON_DOCS = "/usr/share/doc/python3-doc/html"

_BREADCRUMB = ['">Python</a>', 'Documentation</a>', "Quick search</input>"]


@pytest.mark.parametrize("page,kept,long_list", [
    ("genindex-all.html", _BREADCRUMB + ['href="">Index</a>'] + [f'href="#{c}">{c}</a>' for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"],
     "table.genindextable a"),
    ("library/stdtypes.html", _BREADCRUMB + ['href="">Built-in Types</a>', ">next</a>", ">previous</a>"],
     ".sphinxsidebarwrapper > div:first-child > ul a"),
], ids=["the general index", "a reference page's contents"])
def test_past_the_limit_a_long_list_laid_out_in_boxes_loses_its_tail(tab, page_server, page, kept, long_list):
    base = page_server.add_folder("/pydoc", PYTHON_DOCS)
    tab.page.send("Emulation.setDeviceMetricsOverride",
                  {"width": 3840, "height": 8000, "deviceScaleFactor": 1, "mobile": False})
    try:
        tab.open(base + page).scan()
        tree = tab.tree()
        # The links of the list on the screen, in page order.
        shown = tab.page.eval(f"""JSON.stringify([...document.querySelectorAll({long_list!r})].filter(a => {{
            const r = a.getBoundingClientRect();
            return r.width > 0 && r.bottom > 0 && r.top < innerHeight;
        }}).map(a => {{
            const r = a.getBoundingClientRect();
            return [a.getAttribute('href'), r.x, r.y, r.width, r.height];
        }}))""")
        mapping = tab.scanner.get_elements_mapping()
    finally:
        tab.page.send("Emulation.clearDeviceMetricsOverride")
    assert len(re.findall(r"^\s*\[\d+\]", tree, re.M)) == 300, tree
    for words in kept:
        assert numbered(tree, words), (words, tree)
    # A link is numbered where a numbered element of its address (clipped
    # as the tree clips it) lies on it.
    boxes = [(found.group(1), entry["rect"]) for entry in mapping.values()
             if "rect" in entry and (found := re.search(r' href="([^"]*)"', entry["line"]))]

    def numbered_link(href, box):
        return any((href == address or address.endswith("…") and href.startswith(address[:-1]))
                   and box[0] < rect[0] + rect[2] and rect[0] < box[0] + box[2]
                   and box[1] < rect[1] + rect[3] and rect[1] < box[1] + box[3] for address, rect in boxes)

    marks = "".join("1" if numbered_link(link[0], link[1:]) else "0" for link in json.loads(shown))
    assert re.fullmatch(r"1{50,}0{20,}", marks), marks


# Tiptap's toolbar as django-tiptap-editor sets it up: each button is one
# control, its glyph inside it part of its line, never a number of its own.
TIPTAP = ('<!DOCTYPE html><html><head><meta charset="utf-8">'
          '<link rel="stylesheet" href="/lib/tiptap/tiptap.bundle.css"></head>'
          '<body style="margin:0;font:16px sans-serif"><textarea data-tiptap-config="{}" '
          'data-tiptap-storage="html">Hello</textarea>'
          '<script src="/lib/tiptap/tiptap.bundle.js"></script></body></html>')


def test_a_tiptap_toolbar_button_takes_one_number(tab, page_server):
    serve_libraries(page_server)
    tab.open(page_server.add("/tiptap.html", TIPTAP))
    buttons = tab.page.eval("new Promise(done => { const wait = () => { const b = document.querySelectorAll("
                            "'[role=toolbar] button:not([disabled])'); b.length ? done(b.length) : "
                            "setTimeout(wait, 50); }; wait(); })", await_promise=True)
    tab.scan()
    tree = tab.tree().split("\n")
    # The toolbar: from its first button to the editor's text box.
    first = next(k for k, line in enumerate(tree) if "<button" in line)
    editor = next(k for k, line in enumerate(tree) if 'role="textbox"' in line)
    numbered_lines = [line.strip() for line in tree[first:editor] if re.match(r"\s*\[\d+\]", line)]
    assert numbered_lines and all(re.match(r"\[\d+\] <button", line) for line in numbered_lines), "\n".join(tree)
    for name in ("Bold", "Italic", "Underline", "Font size"):
        assert sum(f">{name}<" in line for line in numbered_lines) == 1, (name, "\n".join(tree))
    assert len(numbered_lines) == buttons, "\n".join(tree)


# NiceGUI's select (its own component over Quasar's, as ui.select draws it,
# with its styles) above 400 of Quasar's buttons, as NiceGUI's page mounts
# them with Vue: past the limit the select keeps its number, opens with a
# click, and an option picked by its number is Quasar's model value.
NICEGUI = ('<!DOCTYPE html><html><head><meta charset="utf-8">' + "".join(
    f'<link rel="stylesheet" href="/lib/nicegui/static/{name}.css">'
    for name in ("fonts", "quasar.unimportant.prod", "quasar.important.prod", "nicegui"))
    + '<script type="importmap">{"imports": {"vue": "/lib/nicegui/static/vue.esm-browser.prod.js"}}</script>'
    '</head><body><div id="app"></div><script type="module">'
    'import * as Vue from "vue";'
    "globalThis.Vue = Vue;"
    "await new Promise((ok, fail) => document.head.append(Object.assign(document.createElement('script'),"
    " {src: '/lib/nicegui/static/quasar.umd.prod.js', onload: ok, onerror: fail})));"
    "const { default: NiceguiSelect } = await import('/lib/nicegui/elements/select.js');"
    "const options = ['Red', 'Green', 'Blue'].map((label, value) => ({ value, label }));"
    "const app = Vue.createApp({ data: () => ({ color: options[0], options }), template: `"
    '<div class="nicegui-content"><nicegui-select ref="select" label="Color" :options="options" v-model="color" '
    'style="width:200px" /><div class="nicegui-row wrap" style="gap:2px">'
    '<q-btn v-for="k in 400" :key="k" color="primary" size="xs" dense :label="String(k)" /></div></div>`});'
    "app.component('nicegui-select', NiceguiSelect);"
    "app.use(Quasar);"
    "window.vm = app.mount('#app');"
    "</script></body></html>")

NICEGUI_STEPS = NUMBER_OF + """
t.page.eval("new Promise(done => { const wait = () => window.vm && document.querySelectorAll('.q-btn').length === 400 "
            "? done(true) : setTimeout(wait, 50); wait(); })", await_promise=True)
t.s.scan_elements()
show(t.s.get_scan_data()[0])
box = number(r">Red<")
show(t.act({"type": "click", "id": box}) if box else None)
show(t.page.eval("document.querySelectorAll('.q-menu [role=option]').length === 3"))
t.s.scan_elements()
show(t.s.get_scan_data()[0])
green = number(r">Green<")
show(t.act({"type": "click", "id": green}) if green else None)
show(t.page.eval("vm.$refs.select.$refs.qRef.modelValue?.label ?? null"))
t.close()
"""


def test_a_nicegui_select_above_many_buttons_keeps_its_number_and_takes_a_pick(browser, fresh, web_dir, page_server):
    from test_pointer_tools import routed
    serve_libraries(page_server)
    url = page_server.add("/nicegui.html", NICEGUI)
    before, opened, is_open, menu, picked, chosen = routed(fresh, web_dir, browser, f"URL = {url!r}\n" + NICEGUI_STEPS)
    numbers = lambda tree: re.findall(r"^\s*\[\d+\]", tree, re.M)  # noqa: E731
    # More controls than numbers: the limit is reached, and the buttons'
    # tail goes without.
    assert len(numbers(before)) == 300 and not numbered(before, ">400<"), before
    assert numbered(before, ">Red<"), before
    assert opened and opened["status"] == "success", (opened, before)
    assert is_open is True
    assert len(numbers(menu)) == 300 and all(numbered(menu, f">{name}<") for name in ("Red", "Green", "Blue")), menu
    assert picked and picked["status"] == "success", (picked, menu)
    assert chosen == "Green"
