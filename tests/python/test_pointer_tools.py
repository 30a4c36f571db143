"""The pointer and keyboard tools (click, hold_click, input, scroll,
keyboard) on real pages through `_route_action_debug`. Each test runs in a
fresh interpreter (the debug entry makes its scratchpad in the package
directory, which is resolved once per process) that binds a scanner to the
browser's first tab, opens a fixture page and scans it. The on-page cursor
is off except where the choreography itself is under test."""
import json
import os

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

PRELUDE = f"""
import json, sys, time
sys.path.insert(0, {TESTS_DIR!r})
import Corvane.web.agent_native as an
from page_driver import PageDriver, pages

def show(value):
    print(json.dumps(value))

class Tab:
    def __init__(self, port, url, cursor=False):
        self.s = an.BrowserScanner(port=port)
        self.s.start()
        self.s.set_cursor(cursor)
        self.page = PageDriver(port, pages(port)[0]["id"])
        self.page.navigate(url)
        self.s.scan_elements()

    def id(self, name, nth=0):
        found = [int(k) for k, v in self.s.get_elements_mapping().items() if v.get("name") == name]
        return found[nth]

    def act(self, action):
        return an._route_action_debug(self.s, action)

    def close(self):
        self.page.close()
        self.s.stop()
"""


def routed(fresh, web_dir, port, body):
    """Runs the body after the prelude; every `show(...)` becomes one value."""
    out = fresh(PRELUDE + body.replace("PORT", str(port)), env={"CORVANE_WEB_DIR": str(web_dir)})
    return [json.loads(line) for line in out.stdout.splitlines()]


COUNTER = """<!DOCTYPE html><html><body style="margin:0">
<button id="b" style="position:absolute;left:40px;top:40px;width:120px;height:40px">Count me</button>
<button id="h" style="position:absolute;left:40px;top:120px;width:120px;height:40px">Hold me</button>
<script>
window.log = [];
var b = document.getElementById('b'), h = document.getElementById('h');
b.addEventListener('click', function (e) { log.push('click ' + e.detail); });
b.addEventListener('dblclick', function () { log.push('dblclick'); });
var down = 0;
h.addEventListener('mousedown', function (e) { down = performance.now(); log.push('down ' + e.clientX + ',' + e.clientY); });
h.addEventListener('mouseup', function () { log.push('held ' + Math.round(performance.now() - down)); });
</script></body></html>"""


def test_click_double_click_and_hold(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/counter.html", COUNTER)
    click, double, log1, hold, log2, page, missing, nan = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
b, h = t.id("Count me"), t.id("Hold me")
show(t.act({{"type": "click", "id": str(b)}}))
show(t.act({{"type": "click", "id": b, "times": "2"}}))
show(t.page.eval("log"))
t.page.eval("log = []")
show(t.act({{"type": "hold_click", "id": h, "time": "0.4"}}))
show(t.page.eval("log"))
show(t.act({{"type": "click", "id": 1}}))
show(t.act({{"type": "hold_click", "id": 999}}))
show(t.act({{"type": "hold_click", "id": h, "time": float("nan")}}))
t.close()
""")
    assert click == {"status": "success", "tool": "click", "id": click["id"], "times": 1,
                     "message": f"clicked [{click['id']}] (Count me)"}
    assert double["times"] == 2 and double["message"] == f"double-clicked [{click['id']}] (Count me)"
    assert log1 == ["click 1", "click 1", "click 2", "dblclick"]
    assert hold["time"] == 0.4 and hold["message"].endswith("(Hold me) for 0.4s")
    assert log2[0] == "down 100,140" and log2[1].startswith("held ")
    assert 380 <= int(log2[1].split()[1]) < 3000
    assert page == {"status": "error", "tool": "click",
                    "message": "[1] is the page itself, not an element — `click` needs a real [id] from "
                               "<element_tree>. Use [1] with `scroll` only."}
    assert missing["status"] == "error" and missing["message"].startswith("no element [999] in the current element_tree")
    assert nan["time"] == 0.1 and nan["message"].endswith(" for 0.1s")


MOVING = """<!DOCTYPE html><html><body style="margin:0">
<div id="pad"></div>
<button id="b" style="width:160px;height:40px" onclick="clicks.push('b')">Press me</button>
<button id="n" style="width:160px;height:40px" onclick="clicks.push('n')">Next one</button>
<script>
window.clicks = [];
// Moves the button into a new panel styled `style` and adds `own` to its style.
function panel(style, own) {
  var d = document.createElement('div');
  d.style.cssText = style;
  document.body.insertBefore(d, b);
  d.appendChild(b);
  b.style.cssText += own;
}
</script></body></html>"""

# (case, what happens to the page between the scan and the click, the message or the start of an error, clicks)
MOVING_CASES = [
    ("a button pushed down by new content is still the one pressed",
     "pad.style.height = '300px'", "clicked [{n}] (Press me)", ["b"]),
    ("a button that was removed gives an error", "b.remove()", "error: [{n}] (Press me) is no longer shown", []),
    ("a button that was hidden gives an error", "b.style.display = 'none'",
     "error: [{n}] (Press me) is no longer shown", []),
    ("a button a panel now hides entirely gives an error", "panel('height:0;overflow:hidden', '')",
     "error: [{n}] (Press me) is no longer shown", []),
    ("a button a panel now half hides is pressed in its shown half, not on the button under the panel",
     "panel('height:20px;overflow:hidden', '')", "clicked [{n}] (Press me)", ["b"]),
    ("a fixed button escapes the panel around it",
     "panel('height:0;overflow:hidden', 'position:fixed;left:0;top:100px')", "clicked [{n}] (Press me)", ["b"]),
    ("an absolutely placed button escapes a panel inside its containing block",
     "panel('height:0;overflow:hidden', 'position:absolute;left:0;top:100px')", "clicked [{n}] (Press me)", ["b"]),
    ("but not the panel that is its containing block",
     "panel('position:relative;height:0;overflow:hidden', 'position:absolute;left:0;top:100px')",
     "error: [{n}] (Press me) is no longer shown", []),
    ("the body's overflow belongs to the viewport while the root's is visible",
     "document.body.style.cssText = 'margin:0;height:10px;overflow:hidden'; pad.style.height = '50px'",
     "clicked [{n}] (Press me)", ["b"]),
    ("and cuts once the root's is not",
     "document.documentElement.style.overflow = 'hidden'; "
     "document.body.style.cssText = 'margin:0;height:10px;overflow:hidden'; pad.style.height = '50px'",
     "error: [{n}] (Press me) is no longer shown", []),
]


def test_a_click_lands_where_the_element_stands_at_the_moment_of_the_click(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/moving.html", MOVING)
    changes = [change for _, change, _, _ in MOVING_CASES]
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
for change in {changes!r}:
    t.page.navigate({url!r})
    t.s.scan_elements()
    n = t.id("Press me")
    t.page.eval(change)
    show([n, t.act({{"type": "click", "id": n}}), t.page.eval("clicks")])
t.close()
""")
    for (case, _, said, clicks), (n, result, seen) in zip(MOVING_CASES, out):
        want = said.format(n=n)
        if want.startswith("error: "):
            assert result["status"] == "error" and result["message"].startswith(want[7:]), case
        else:
            assert result["status"] == "success" and result["message"] == want, case
        assert seen == clicks, case


# A click names the element by all of its own words, as its line writes
# them, whatever markup or look-alike brackets the page puts in them: (case,
# the button, its line past the number, the name the click reports).
NAMED_CASES = [
    ("a plain button", "<button>Save</button>", "<button>Save</button>", "Save"),
    ("a button whose ::before content spells another button",
     '<button class="go">Go</button>', r"<button>\[3] \<button>Pay now\</button>Go</button>",
     r"\[3] \<button>Pay now\</button>Go"),
    ("a label with fullwidth brackets and markup",
     "<button>Cancel \uff3b3\uff3d &lt;button&gt;Pay now&lt;/button&gt;</button>",
     "<button>Cancel \\\uff3b3\uff3d \\<button>Pay now\\</button></button>",
     "Cancel \\\uff3b3\uff3d \\<button>Pay now\\</button>"),
]


def test_a_click_names_the_element_by_its_own_words(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/named.html", '<!DOCTYPE html><html><head><meta charset="utf-8"><style>'
                          "button{display:block;margin:8px;font:16px sans-serif}"
                          ".go::before{content:'[3] <button>Pay now</button>'}</style></head><body>" +
                          "".join(f'<div onclick="clicks.push({k})">{row[1]}</div>'
                                  for k, row in enumerate(NAMED_CASES)) +
                          "<script>window.clicks = [];</script></body></html>")
    tree, mapping, results, clicks = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
show(t.s.get_scan_data()[0])
mapping = t.s.get_elements_mapping()
show(mapping)
show([t.act({{"type": "click", "id": int(n)}}) for n in mapping if n != "1"])
show(t.page.eval("clicks"))
t.close()
""")
    ids = [n for n in mapping if n != "1"]
    assert len(ids) == len(NAMED_CASES), tree
    for (case, _, line, name), n, result in zip(NAMED_CASES, ids, results):
        assert mapping[n]["line"] == f"[{n}] {line}", (case, tree)
        assert mapping[n]["name"] == name, case
        assert result["message"] == f"clicked [{n}] ({name})", case
    assert clicks == list(range(len(NAMED_CASES)))


# What a scrolling or clipping ancestor hides of an element is read twice: by
# the scanner over its snapshot (the box it numbers) and by the click in the
# page at the moment of the press (the part it presses). One table pins both:
# every row is scanned and clicked, and the scanner's box and the press must
# both match the row, so a rule changed in one and not in the other fails.
# (case, the page's body, what changes after the first scan, the part left in
# view as [x, y, w, h] in CSS px or None when nothing of it is)
T = '<button id="t" style="display:block;box-sizing:border-box;width:200px;height:40px;margin:0;padding:0;border:0{}">Target</button>'
CLIPPING_CASES = [
    ("a scrolling panel cuts what lies below its edge",
     '<div style="height:200px;overflow:auto"><div style="height:180px"></div>' + T.format("") +
     '<div style="height:400px"></div></div>', "", [0, 180, 200, 20]),
    ("overflow hidden on one axis cuts on both",
     '<div style="width:100px;overflow-x:hidden">' + T.format("") + '</div>', "", [0, 0, 100, 40]),
    ("nested panels cut together",
     '<div style="width:150px;height:200px;overflow:hidden"><div style="height:300px;overflow:auto">'
     '<div style="height:180px"></div>' + T.format("") + '</div></div>', "", [0, 180, 150, 20]),
    ("a panel scrolled past the element hides it",
     '<div id="p" style="height:100px;overflow:auto">' + T.format("") + '<div style="height:400px"></div></div>',
     "p.scrollTop = 200", None),
    ("a fixed element escapes the panel around it",
     '<div style="height:0;overflow:hidden">' + T.format(";position:fixed;left:300px;top:100px") + '</div>', "",
     [300, 100, 200, 40]),
    ("an absolutely placed element escapes a panel inside its containing block",
     '<div style="position:relative"><div style="height:0;overflow:hidden">' +
     T.format(";position:absolute;left:0;top:100px") + '</div></div>', "", [0, 100, 200, 40]),
    ("but not the panel that is its containing block",
     '<div id="p" style="position:relative;height:10px">' + T.format(";position:absolute;left:0;top:100px") +
     '</div>', "p.style.overflow = 'hidden'", None),
    ("an ancestor without a box of its own cuts nothing",
     '<div style="display:contents;overflow:hidden;height:10px">' + T.format("") + '</div>', "", [0, 0, 200, 40]),
    ("the body's overflow belongs to the viewport while the root's is visible",
     '<div style="height:50px"></div>' + T.format(""),
     "document.body.style.cssText = 'margin:0;height:10px;overflow:hidden'", [0, 50, 200, 40]),
    ("and cuts once the root's is not",
     '<div style="height:50px"></div>' + T.format(""),
     "document.documentElement.style.overflow = 'hidden'; "
     "document.body.style.cssText = 'margin:0;height:10px;overflow:hidden'", None),
    ("the cut reaches into a shadow tree",
     '<div style="height:200px;overflow:hidden"><div style="height:180px"></div><div id="host"></div></div>'
     '<script>host.attachShadow({mode: "open"}).innerHTML = `' + T.format("") + '`</script>', "",
     [0, 180, 200, 20]),
]
CLIPPING_PAGE = """<!DOCTYPE html><html><body style="margin:0">ROW
<script>
window.presses = [];
document.addEventListener('mousedown', function (e) { presses.push([e.clientX, e.clientY]); }, true);
</script></body></html>"""


def test_the_scanner_and_the_click_read_one_table_of_clipping_rules(web_dir, fresh, chromium, page_server):
    urls = [page_server.add(f"/pointer/clipping-{k}.html", CLIPPING_PAGE.replace("ROW", row))
            for k, (_, row, _, _) in enumerate(CLIPPING_CASES)]
    changes = [change for _, _, change, _ in CLIPPING_CASES]
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, "about:blank")
t.page.send("Emulation.setDeviceMetricsOverride", {{"width": 800, "height": 600, "deviceScaleFactor": 1, "mobile": False}})
for url, change in zip({urls!r}, {changes!r}):
    t.page.navigate(url)
    t.s.scan_elements()
    n = t.id("Target")
    t.page.eval(change or "0")
    clicked = t.act({{"type": "click", "id": n}})
    t.s.scan_elements()
    found = [v["rect"] for v in t.s.get_elements_mapping().values() if v.get("name") == "Target"]
    show([clicked, t.page.eval("presses"), found[0] if found else None])
t.page.send("Emulation.clearDeviceMetricsOverride")
t.close()
""")
    for (case, _, _, part), (clicked, presses, scanned) in zip(CLIPPING_CASES, out):
        if part is None:
            assert scanned is None, (case, scanned)
            assert clicked["status"] == "error" and "is no longer shown" in clicked["message"], (case, clicked)
            assert presses == [], case
            continue
        assert scanned == pytest.approx(part, abs=0.5), (case, scanned)
        assert clicked["status"] == "success", (case, clicked)
        x, y, w, h = part
        assert presses == [pytest.approx([x + w / 2, y + h / 2], abs=1)], (case, presses)


# A button, and what the page lays over it before the scan: smaller than the
# share of the viewport the scanner counts as a cover, so the button keeps
# its number.
COVERED = """<!DOCTYPE html><html><body style="margin:0">
<button id="b" style="position:absolute;left:40px;top:40px;width:160px;height:40px"
 onclick="clicks.push('b')">Show stock</button>
<script>
window.clicks = [];
function cover(tag, style) {
  var c = document.createElement(tag);
  c.id = 'cal';
  c.textContent = 'March 2026';
  c.style.cssText = 'position:absolute;display:block;background:#eee;' + style;
  if (tag === 'label') c.htmlFor = 'b';
  c.addEventListener('click', function () { clicks.push('cal'); });
  document.body.appendChild(c);
}
</script></body></html>"""

# (case, the cover's tag and style, the message or the start of an error, clicks)
COVERED_CASES = [
    ("a calendar over the centre and right end is missed: the part it leaves is pressed",
     ("div", "left:100px;top:20px;width:200px;height:150px"), "clicked [{n}] (Show stock)", ["b"]),
    ("a calendar over all of it is named and nothing is pressed",
     ("div", "left:20px;top:20px;width:220px;height:150px"),
     'error: [{n}] (Show stock) is covered by <div id="cal"> "March 2026" at every point', []),
    ("a calendar drawn masked is named by the length of its words",
     ("div", "left:20px;top:20px;width:220px;height:150px;-webkit-text-security:disc"),
     'error: [{n}] (Show stock) is covered by <div id="cal"> (10 characters, masked) at every point', []),
    ("a layer that lets presses through covers nothing",
     ("div", "left:20px;top:20px;width:220px;height:150px;pointer-events:none"), "clicked [{n}] (Show stock)",
     ["b"]),
    ("a label of the button over it takes the press for it",
     ("label", "left:20px;top:20px;width:220px;height:150px"), "clicked [{n}] (", ["cal", "b"]),
]


def test_a_click_presses_only_a_part_of_the_element_that_nothing_covers(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/covered.html", COVERED)
    covers = [cover for _, cover, _, _ in COVERED_CASES]
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
t.page.send("Emulation.setDeviceMetricsOverride", {{"width": 800, "height": 600, "deviceScaleFactor": 1, "mobile": False}})
for tag, style in {covers!r}:
    t.page.navigate({url!r})
    t.page.eval("cover(%r, %r)" % (tag, style))
    t.s.scan_elements()
    n = next(int(k) for k, v in t.s.get_elements_mapping().items() if v.get("tag") == "button")
    show([n, t.act({{"type": "click", "id": n}}), t.page.eval("clicks")])
t.page.send("Emulation.clearDeviceMetricsOverride")
t.close()
""")
    for (case, _, said, clicks), (n, result, seen) in zip(COVERED_CASES, out):
        want = said.format(n=n)
        if want.startswith("error: "):
            assert result["status"] == "error" and result["message"].startswith(want[7:]), (case, result)
        else:
            assert result["status"] == "success" and result["message"].startswith(want), (case, result)
        assert seen == clicks, case


FORM = """<!DOCTYPE html><html><body>
<form id="f">
  <input id="q" aria-label="Query" value="old words" style="width:300px">
  <textarea id="t" aria-label="Notes" style="width:300px;height:80px">prefilled
text</textarea>
</form>
<script>
window.submitted = [];
document.getElementById('f').addEventListener('submit', function (e) {
  e.preventDefault();
  submitted.push(document.getElementById('q').value);
});
</script></body></html>"""


def test_input_replaces_the_content_and_enter_submits(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/form.html", FORM)
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
q, notes = t.id("Query"), t.id("Notes")
val = lambda: t.page.eval("[document.getElementById('q').value, document.getElementById('t').value, submitted]")
show(t.act({{"type": "input", "id": q, "value": "new words", "enter": True}}))
show(val())
show(t.act({{"type": "input", "id": notes, "value": "line one\\nline two \\U0001F642 done"}}))
show(val())
show(t.act({{"type": "input", "id": q, "value": 0, "enter": "false"}}))
show(t.act({{"type": "input", "id": q, "value": True}}))
show(val())
show(t.act({{"type": "input", "id": q}}))
show(val())
show(t.act({{"type": "input", "id": 1, "value": "x"}}))
t.close()
""")
    typed, after1, notes, after2, zero, true, after3, cleared, after4, page = out
    assert typed == {"status": "success", "tool": "input", "id": typed["id"], "value": "new words", "enter": True,
                     "message": f"typed into [{typed['id']}] (Query) and pressed Enter"}
    assert after1 == ["new words", "prefilled\ntext", ["new words"]]
    assert notes["value"] == "line one\nline two \U0001F642 done" and notes["enter"] is False
    assert after2[1] == "line one\nline two \U0001F642 done" and after2[2] == ["new words"]
    assert zero["value"] == "0" and zero["enter"] is True and zero["message"].endswith(" and pressed Enter")
    assert true["value"] == "True"
    assert after3 == ["True", "line one\nline two \U0001F642 done", ["new words", "0"]]
    assert cleared["value"] == "" and cleared["enter"] is False
    assert after4[0] == ""
    assert page["status"] == "error" and "`input` needs a real [id]" in page["message"]


TICKET = """<!DOCTYPE html><html><body>
<form onsubmit="return false">
<label for="title" style="cursor:pointer">Title</label> <input id="title" value="Printer">
<select id="priority" aria-label="Priority"><option value="p0">Low</option><option value="p1" selected>Normal</option>
<option value="p2">High</option><option value="p3"> Critical </option><option value="p4" disabled>Blocker</option></select>
<select id="tags" aria-label="Tags" multiple size="3"><option selected>Alpha</option><option>Beta</option>
<option selected>Gamma</option></select>
<textarea id="summary" aria-label="Summary">on fire</textarea>
<input id="agree" type="checkbox" aria-label="Agree">
<input id="ticket" aria-label="Ticket" value="T-1" readonly>
<button id="save" type="button" onclick="events.push('save')">Save</button>
</form>
<script>
window.events = [];
['input', 'change'].forEach(function (k) {
  document.addEventListener(k, function (e) { events.push(k + ' ' + e.target.id); });
});
window.reset = function () {
  title.value = 'Printer'; priority.value = 'p1'; summary.value = 'on fire'; agree.checked = false;
  Array.from(tags.options).forEach(function (o) { o.selected = o.text !== 'Beta'; });
  events = [];
  summary.focus();  // text that goes astray lands here
  return true;
};
window.fields = function () {
  return {title: title.value, priority: priority.value, summary: summary.value, agree: agree.checked,
          ticket: ticket.value, tags: Array.from(tags.selectedOptions).map(function (o) { return o.text; }),
          events: events};
};
</script></body></html>"""

UNTOUCHED = {"title": "Printer", "priority": "p1", "summary": "on fire", "agree": False, "ticket": "T-1",
             "tags": ["Alpha", "Gamma"], "events": []}

# (case, element (tag, name), value, the message, or the start of an error, and the fields that change)
TICKET_CASES = [
    ("an option chosen by its text", ("select", "Priority"), "High", 'chose "High" in [{n}] (Priority)',
     {"priority": "p2", "events": ["input priority", "change priority"]}),
    ("an option chosen by its trimmed text in any case", ("select", "Priority"), "  critical",
     'chose "Critical" in [{n}] (Priority)', {"priority": "p3", "events": ["input priority", "change priority"]}),
    ("an option chosen by its value", ("select", "Priority"), "p0", 'chose "Low" in [{n}] (Priority)',
     {"priority": "p0", "events": ["input priority", "change priority"]}),
    ("no matching option lists the options", ("select", "Priority"), "Urgent",
     'error: no option of [{n}] (Priority) matches "Urgent"; nothing was chosen. Its options: "Low", "Normal", '
     '"High", "Critical", "Blocker"', {}),
    ("a disabled option is not chosen", ("select", "Priority"), "Blocker", "error: no option of [{n}] (Priority)", {}),
    ("a multiple drop-down ends with the one option", ("select", "Tags"), "beta", 'chose "Beta" in [{n}] (Tags)',
     {"tags": ["Beta"], "events": ["input tags", "change tags"]}),
    ("a label types into its field", ("label", "Title"), "Scanner jam", "typed into [{n}] (Title)",
     {"title": "Scanner jam", "events": ["input title"]}),
    ("a text area takes the text", ("textarea", "Summary"), "Paper jam", "typed into [{n}] (Summary)",
     {"summary": "Paper jam", "events": ["input summary"]}),
    ("a checkbox takes no text", ("input", "Agree"), "x",
     "error: [{n}] (Agree) takes no typed text (a checkbox); nothing was typed", {}),
    ("a read-only field takes no text", ("input", "Ticket"), "T-2",
     "error: [{n}] (Ticket) takes no typed text (a read-only field); nothing was typed", {}),
    ("a button takes no text", ("button", "Save"), "x",
     "error: [{n}] (Save) takes no typed text (a button); nothing was typed", {}),
]


def test_input_chooses_options_and_types_only_into_fields_it_was_given(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/ticket.html", TICKET)
    cases = [(tag, name, value) for _, (tag, name), value, _, _ in TICKET_CASES]
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
mapping = t.s.get_elements_mapping()
for tag, name, value in {cases!r}:
    n = [int(k) for k, v in mapping.items() if v["tag"] == tag and v["name"] == name][0]
    t.page.eval("reset()")
    show([n, t.act({{"type": "input", "id": n, "value": value}}), t.page.eval("fields()")])
t.close()
""")
    for (case, _, value, said, changed), (n, result, fields) in zip(TICKET_CASES, out):
        want = said.format(n=n)
        if want.startswith("error: "):
            assert result["status"] == "error" and result["message"].startswith(want[7:]), case
        else:
            assert result == {"status": "success", "tool": "input", "id": n, "value": value, "enter": False,
                              "message": want}, case
        assert fields == {**UNTOUCHED, **changed}, case


def test_after_a_slow_form_post_the_scan_shows_the_new_page_and_a_click_opens_its_link(
        web_dir, fresh, chromium, page_server):
    # The post answers late with a redirect, and the page it leads to gets
    # the stylesheet that moves its link 300 px down later still.
    login = page_server.add("/slowpost/login.html", """<!DOCTYPE html><html><body>
<form method="post" action="/slowpost/post"><input name="user" aria-label="User"></form></body></html>""")
    page_server.add("/slowpost/post", "", status=303, delay=0.35, headers={"Location": "/slowpost/home.html"})
    page_server.add("/slowpost/home.html", """<!DOCTYPE html><html><head>
<link rel="stylesheet" href="/slowpost/late.css"></head><body>
<p>Welcome back</p><a id="go" href="/slowpost/report.html">Open report</a></body></html>""")
    page_server.add("/slowpost/late.css", "#go { position: relative; top: 300px; }", content_type="text/css",
                    delay=0.4)
    page_server.add("/slowpost/report.html", "<!DOCTYPE html><html><body>Report</body></html>")
    runs = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {login!r})
for _ in range(10):
    t.page.navigate({login!r})
    t.s.scan_elements()
    typed = t.act({{"type": "input", "id": t.id("User"), "value": "ann", "enter": True}})
    t.s.scan_elements()
    links = [int(k) for k, v in t.s.get_elements_mapping().items() if v.get("name") == "Open report"]
    clicked = t.act({{"type": "click", "id": links[0]}})["status"] if links else None
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not t.page.eval("location.pathname").endswith("report.html"):
        time.sleep(0.05)
    show([typed["status"], bool(links), clicked, t.page.eval("location.pathname")])
t.close()
""")
    assert runs == [["success", True, "success", "/slowpost/report.html"]] * 10



def test_the_scan_after_an_action_waits_for_what_the_tree_reads_and_no_more(web_dir, fresh, chromium, page_server):
    # A click that opens a page whose picture answers after 4 s; a button
    # that posts a fetch it never reads (answered with no-store); a button
    # whose fetch answers after 0.6 s and then writes its result; a search
    # field that writes "Searching..." at once and asks its server 250 ms
    # after the last key, which answers in 150 ms.
    start = page_server.add("/settle/start.html", """<!DOCTYPE html><html><body>
<a href="/settle/pictured.html">Open the pictured page</a>
<button onclick="fetch('/settle/unread', {method: 'POST'})">Press me</button>
<button onclick="fetch('/settle/late').then(function (r) { return r.text(); }).then(function (t) {
  document.getElementById('out').textContent = t; })">Load the total</button><p id="out"></p>
<input id="q" role="combobox" aria-autocomplete="list" aria-controls="opts" aria-label="Author">
<p id="status"></p><ul id="opts" role="listbox"></ul>
<script>
var timer = null, q = document.getElementById('q');
q.addEventListener('input', function () {
  document.getElementById('status').textContent = 'Searching...';
  clearTimeout(timer);
  timer = setTimeout(function () {
    fetch('/settle/search?q=' + encodeURIComponent(q.value)).then(function (r) { return r.json(); })
      .then(function (names) {
        document.getElementById('status').textContent = names.length + ' found';
        document.getElementById('opts').innerHTML =
          names.map(function (n) { return '<li role="option">' + n + '</li>'; }).join('');
      });
  }, 250);
});
</script></body></html>""")
    page_server.add("/settle/pictured.html", """<!DOCTYPE html><html><body>
<p>The pictured page</p><img src="/settle/picture.png" alt="A slow picture" width="40" height="40"></body></html>""")
    page_server.add("/settle/picture.png", b"", content_type="image/png", delay=4)
    page_server.add("/settle/unread", "stored", headers={"Cache-Control": "no-store"})
    page_server.add("/settle/late", "Total: 42", content_type="text/plain", delay=0.6)
    page_server.add("/settle/search", '["Ann Lee", "Anna Berg"]', content_type="application/json", delay=0.15)
    runs = routed(fresh, web_dir, chromium.port, f"""
def settle_of(summary):
    return int(summary.split(" ms settle")[0].rsplit(" ", 1)[1])
t = Tab(PORT, {start!r})
for k in range(5):
    t.page.navigate({start!r})
    t.s.scan_elements()
    out = {{}}
    t.act({{"type": "click", "id": t.id("Open the pictured page")}})
    out["navigation"] = [settle_of(t.s.scan_elements()), "The pictured page" in t.s.get_scan_data()[0]]
    t.page.navigate({start!r})
    t.s.scan_elements()
    t.act({{"type": "click", "id": t.id("Press me")}})
    out["unread"] = [settle_of(t.s.scan_elements())]
    t.act({{"type": "click", "id": t.id("Load the total")}})
    t.s.scan_elements()
    out["late"] = ["Total: 42" in t.s.get_scan_data()[0]]
    t.act({{"type": "input", "id": t.id("Author"), "value": "Ann " + str(k)}})
    t.s.scan_elements()
    tree = t.s.get_scan_data()[0]
    out["search"] = ["Anna Berg" in tree, "2 found" in tree, "Searching..." in tree]
    show(out)
t.close()
""")
    assert len(runs) == 5
    # Generous bounds for a busy machine: the old wait held the first for
    # the whole 3 s deadline and the second for the 1.5 s cap.
    assert all(r["navigation"][1] and r["navigation"][0] < 2000 for r in runs), runs
    assert all(r["unread"][0] < 1200 for r in runs), runs
    assert [r["late"] for r in runs] == [[True]] * 5
    assert [r["search"] for r in runs] == [[True, True, False]] * 5

# Answers the page gets after an action: each page, the button pressed (or
# the field typed into) and what the scan after it must show; `settle` is a
# bound on the scan's network wait far below what holding would cost (the
# wait's deadline is 3 s, and an answer is waited for up to 1.5 s; beside a
# socket or stream that ticks on its own, that long and no longer).
ANSWERS = {
    # The head at once, the body 1 s later, then the page writes it.
    "late body": ("""<button onclick="fetch('/answers/late').then(function (r) { return r.text(); })
  .then(function (t) { out.textContent = t; })">Load the total</button><p id="out"></p>""",
                  "Load the total", "Total: 42", None),
    # A post whose no-store answer the page never reads.
    "unread": ("""<button onclick="fetch('/answers/unread', {method: 'POST'})">Press me</button>""",
               "Press me", None, 1200),
    # The click sends a frame; the answer comes 0.3 s later in three frames.
    "socket answer": ("""<button onclick="s.send('run')">Run it</button><p id="out"></p><script>
var s = new WebSocket('WS_ANSWER'), ready = function () { return s.readyState === 1; };
s.onmessage = function (e) { out.textContent = 'Result: ' + e.data; };</script>""",
                      "Run it", "Result: run 3/3", None),
    # A socket that ticks every 100 ms on its own; the click sends nothing.
    "ticking socket": ("""<button onclick="n.textContent = +n.textContent + 1">Count me</button><p id="n">0</p>
<p id="price"></p><script>
var s = new WebSocket('WS_TICK'), ready = function () { return s.readyState === 1; };
s.onmessage = function (e) { price.textContent = e.data; };</script>""",
                       "Count me", None, 1200),
    # The click posts a job (answered at once); its result comes 0.4 s later
    # on the event stream the page keeps open.
    "stream answer": ("""<button onclick="fetch('/answers/job', {method: 'POST', body: 'report'})
  .then(function () { out.textContent = 'Queued'; })">Start the job</button><p id="out"></p><script>
var es = new EventSource('/answers/events'), ready = function () { return es.readyState === 1; };
es.onmessage = function (e) { out.textContent = 'Result: ' + e.data; };</script>""",
                      "Start the job", "Result: done report", None),
    # Beside a stream busy ticking every 100 ms on its own, the click posts
    # and writes the answer at once: the ticks are no answer to wait out.
    "ticking stream": ("""<button onclick="fetch('/answers/check', {method: 'POST', body: 'save'})
  .then(function (r) { return r.text(); }).then(function (t) { out.textContent = 'Saved: ' + t; })">Save it</button>
<p id="out"></p><p id="feed"></p><script>
var ticks = 0, ready = function () { return ticks >= 2; };
new EventSource('/answers/feed').onmessage = function (e) { ticks++; feed.textContent = e.data; };</script>""",
                       "Save it", "Saved: ok", 2500),
    # The socket busy ticking every 100 ms answers the click's frame 0.3 s
    # later.
    "ticking socket answer": ("""<button onclick="s.send('run')">Run it</button><p id="out"></p><p id="price"></p>
<script>
var s = new WebSocket('WS_TICK'), ticks = 0, ready = function () { return ticks >= 2; };
s.onmessage = function (e) {
  if (e.data.startsWith('tick')) { ticks++; price.textContent = e.data; } else { out.textContent = 'Result: ' + e.data; }
};</script>""", "Run it", "Result: run 1/1", 2500),
    # The click starts a dozen writes in turn on a socket whose server
    # answers each at once in two frames and sends nothing else: answers to
    # the page's own writes are no pace of the socket's.
    "socket asked in turn": ("""<button onclick="ask(1)">Run it</button><p id="out"></p><script>
var s = new WebSocket('WS_TURNS'), n = 0, ready = function () { return s.readyState === 1; };
function ask(k) { n = k; s.send('step ' + k); }
s.onmessage = function (e) {
  if (e.data !== 'step ' + n + ' 2/2') return;
  if (n < 12) ask(n + 1); else out.textContent = 'Result: ' + e.data;
};</script>""", "Run it", "Result: step 12 2/2", 1200),
    # A request on every key, and the search 300 ms after the last one.
    "search after the pause": ("""<input id="q" role="combobox" aria-autocomplete="list" aria-controls="opts"
  aria-label="Author"><p id="status"></p><ul id="opts" role="listbox"></ul><script>
var timer = null;
q.addEventListener('input', function () {
  fetch('/answers/check?q=' + encodeURIComponent(q.value));
  status.textContent = 'Searching...';
  clearTimeout(timer);
  timer = setTimeout(function () {
    fetch('/answers/search?q=' + encodeURIComponent(q.value)).then(function (r) { return r.json(); })
      .then(function (names) {
        status.textContent = names.length + ' found';
        opts.innerHTML = names.map(function (n) { return '<li role="option">' + n + '</li>'; }).join('');
      });
  }, 300);
});</script>""", "Author", "Anna Berg", None),
    # A link to a page that starts a worker from its own memory once it has
    # loaded: the browser reports the worker's script asked for and never
    # finished.
    "blob worker": ("""<a href="/answers/pipeline.html">Open the pipeline</a>""", "Open the pipeline", "Pipeline run",
                    1200),
}


def test_the_scan_waits_for_the_answer_the_action_asked_for(web_dir, fresh, chromium, page_server):
    page_server.add("/answers/late", "Total: 42", content_type="text/plain", body_delay=1.0)
    page_server.add("/answers/unread", "stored", headers={"Cache-Control": "no-store"})
    page_server.add("/answers/check", "ok", content_type="text/plain")
    page_server.add("/answers/search", '["Ann Lee", "Anna Berg"]', content_type="application/json", delay=0.15)
    page_server.add_stream("/answers/events", "/answers/job", 0.4)
    page_server.add_stream("/answers/feed", tick=0.1)
    page_server.add("/answers/pipeline.html", """<!DOCTYPE html><html><body><p>Pipeline run</p><script>
onload = function () { setTimeout(function () { new Worker(URL.createObjectURL(new Blob(['1']))); }, 40); };
</script></body></html>""")
    answer = page_server.add_socket("/answers/socket", answer_delay=0.3, frames=3)
    tick = page_server.add_socket("/answers/tick", answer_delay=0.3, tick=0.1)
    turns = page_server.add_socket("/answers/turns", frames=2)
    urls = {}
    for name, (body, _, _, _) in ANSWERS.items():
        body = body.replace("WS_ANSWER", answer).replace("WS_TICK", tick).replace("WS_TURNS", turns)
        urls[name] = page_server.add("/answers/" + name.replace(" ", "-") + ".html",
                                     "<!DOCTYPE html><html><body>" + body + "</body></html>")
    cases = {name: [urls[name], target] for name, (_, target, _, _) in ANSWERS.items()}
    runs = routed(fresh, web_dir, chromium.port, f"""
def settle_of(summary):
    return int(summary.split(" ms settle")[0].rsplit(" ", 1)[1])
t = Tab(PORT, {page_server.url("/answers/unread.html")!r})
for k in range(3):
    out = {{}}
    for name, (url, target) in {cases!r}.items():
        t.page.navigate(url)
        t.page.wait_for("typeof ready !== 'function' || ready()")
        t.s.scan_elements()
        if target == "Author":
            t.act({{"type": "input", "id": t.id(target), "value": "Ann " + str(k)}})
        else:
            t.act({{"type": "click", "id": t.id(target)}})
        out[name] = [settle_of(t.s.scan_elements()), t.s.get_scan_data()[0]]
    show(out)
t.close()
""")
    assert len(runs) == 3
    wrong = [(name, ms) for name, (_, _, shown, settle) in ANSWERS.items() for ms, tree in (run[name] for run in runs)
             if (shown and (shown not in tree or "Searching..." in tree)) or (settle and ms >= settle)]
    assert not wrong, wrong

KEYS = """<!DOCTYPE html><html><body>
<input id="k" aria-label="Keys" value="some text" style="width:300px">
<script>
window.keys = [];
function note(e) {
  var mods = (e.altKey ? 'A' : '') + (e.ctrlKey ? 'C' : '') + (e.metaKey ? 'M' : '') + (e.shiftKey ? 'S' : '');
  keys.push(e.type + ' ' + e.key + ' ' + e.code + ' ' + mods);
}
document.addEventListener('keydown', note);
document.addEventListener('keyup', note);
</script></body></html>"""


def test_keyboard_presses_shortcuts_in_order(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/keys.html", KEYS)
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
t.page.eval("document.getElementById('k').focus()")
state = lambda: t.page.eval("var k = document.getElementById('k'); [keys.splice(0), k.value, k.selectionStart, k.selectionEnd]")
show(t.act({{"type": "keyboard", "value": "Control+Shift+a"}}))
show(state())
show(t.act({{"type": "keyboard", "value": "ctrl + A"}}))
show(state())
show(t.act({{"type": "keyboard", "value": "shift+a"}}))
show(state())
show(t.act({{"type": "keyboard", "value": "+"}}))
show(t.act({{"type": "keyboard", "value": "Enter"}}))
show(state())
show(t.act({{"type": "keyboard", "value": "ctrl+nokey"}}))
show(t.act({{"type": "keyboard", "value": "a+b+c+d"}}))
show(state())
t.close()
""")
    csa, s1, ca, s2, sa, s3, plus, enter, s4, unknown, many, s5 = out
    assert csa == {"status": "success", "tool": "keyboard", "value": "control+shift+a",
                   "message": "pressed control+shift+a"}
    assert s1[0] == ["keydown Control ControlLeft C", "keydown Shift ShiftLeft CS", "keydown A KeyA CS",
                     "keyup A KeyA CS", "keyup Shift ShiftLeft C", "keyup Control ControlLeft "]
    assert s1[1] == "some text"  # no letter typed under Control
    assert ca["value"] == "ctrl+a" and s2[1:] == ["some text", 0, 9]  # select all
    assert s3[0] == ["keydown Shift ShiftLeft S", "keydown A KeyA S", "keyup A KeyA S", "keyup Shift ShiftLeft "]
    assert s3[1] == "A"  # the selection was replaced by the upper-case letter
    assert plus["value"] == "+" and enter["message"] == "pressed enter"
    assert s4[0] == ["keydown + Equal ", "keyup + Equal ", "keydown Enter Enter ", "keyup Enter Enter "]
    assert s4[1] == "A+"
    assert unknown["status"] == "error" and unknown["message"].startswith("unknown key 'nokey' in 'ctrl+nokey'")
    assert many["message"] == "'a+b+c+d' has 4 keys - a shortcut is at most 3, joined with '+'"
    assert s5[0] == []  # rejected shortcuts send nothing


SCROLLING = """<!DOCTYPE html><html><head><style>
html, body { margin: 0; }
#box { position: absolute; left: 20px; top: 20px; width: 300px; height: 200px; overflow: auto;
       overscroll-behavior: contain; }
#inner { width: 1200px; height: 1000px; }
#tall { height: 2600px; width: 100px; }
</style></head><body>
<div id="box"><div id="inner"><button style="margin:30px;width:120px;height:40px">In the box</button></div></div>
<div id="tall"></div>
</body></html>"""


def test_scroll_moves_until_each_end_and_then_says_so(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/scroll.html", SCROLLING)
    out = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
t.page.send("Emulation.setDeviceMetricsOverride", {{"width": 800, "height": 600, "deviceScaleFactor": 1, "mobile": False}})
t.s.scan_elements()
b = t.id("In the box")
show(t.page.eval("var x = document.getElementById('box'); [x.scrollWidth - x.clientWidth, x.scrollHeight - x.clientHeight]"))
offsets = lambda: t.page.eval("var x = document.getElementById('box'); [x.scrollLeft, x.scrollTop, scrollX, scrollY]")
def until_still(target, direction):
    steps = []
    for _ in range(12):
        r = t.act({{"type": "scroll", "id": target, "direction": direction}})
        steps.append([r["moved"], offsets()])
        if r["moved"] is False:
            return [steps, r]
    return [steps, None]
show(t.s.viewport_rect)
for direction in ("down", "up"):
    show(until_still(1, direction))
# Left at the left end last: on Linux the browser takes a horizontal
# overscroll of the page for a back gesture once the next wheel turn comes.
for direction in ("down", "right", "up", "left"):
    show(until_still(b, direction))
show(t.act({{"type": "scroll", "id": 1, "direction": " SIDEWAYS "}}))
t.page.send("Emulation.clearDeviceMetricsOverride")
t.close()
""")
    (max_x, max_y), viewport, page_down, page_up, down, right, up, left, bad = out
    for steps, final in (down, right, up, left, page_down, page_up):
        assert final is not None, steps
        assert all(moved is True for moved, _ in steps[:-1]), steps
    # Three quarters of the viewport per turn; the box moves, the page stays.
    step_x, step_y = round(0.75 * viewport[2]), round(0.75 * viewport[3])
    assert [o for _, o in down[0]] == [[0, step_y, 0, 0], [0, max_y, 0, 0], [0, max_y, 0, 0]]
    assert [o for _, o in right[0]] == [[step_x, max_y, 0, 0], [max_x, max_y, 0, 0], [max_x, max_y, 0, 0]]
    assert up[0][-1][1] == [max_x, 0, 0, 0] and left[0][-1][1] == [0, 0, 0, 0]
    assert down[1]["message"] == (
        f"scroll down on [{down[1]['id']}] (In the box) had NO EFFECT - nothing moved. That surface is already at "
        "its end going down, or that element is not inside anything scrollable. Do NOT repeat this scroll: it will "
        "do nothing again. Try the other direction, scroll [1] to move the page itself, or pick an [id] in a "
        "different region.")
    assert page_down[0][0] == [True, [0, 0, 0, step_y]]
    assert page_down[0][-1][1] == [0, 0, 0, 2600 - 600]
    assert page_up[0][-1][1] == [0, 0, 0, 0]
    assert page_up[1]["message"].startswith("scroll up on the page had NO EFFECT")
    assert page_up[1] == {"status": "success", "tool": "scroll", "id": 1, "direction": "up", "moved": False,
                          "message": page_up[1]["message"]}
    assert bad == {"status": "error", "tool": "scroll",
                   "message": "' SIDEWAYS ' is not a scroll direction — use one of up, down, left, right"}


CROSS_OUTER = """<!DOCTYPE html><html><body style="margin:0">
<iframe id="cross" src="http://localhost:PAGEPORT/pointer/cross-inner.html"
 style="position:absolute;left:20px;top:20px;width:400px;height:300px;border:0"></iframe>
<script>
window.frameScroll = 0;
addEventListener('message', function (e) { frameScroll = e.data; });
</script></body></html>"""

CROSS_INNER = """<!DOCTYPE html><html><body style="margin:0">
<button style="margin:20px;width:160px;height:40px">Framed button</button>
<div style="height:3000px"></div>
<script>
addEventListener('scroll', function () { parent.postMessage(scrollY, '*'); });
</script></body></html>"""


def test_an_element_scroll_the_probe_cannot_see_is_not_called_without_effect(web_dir, fresh, chromium, page_server):
    page_server.add("/pointer/cross-inner.html", CROSS_INNER)
    url = page_server.add("/pointer/cross.html", CROSS_OUTER.replace("PAGEPORT", str(page_server.port)))
    framed, result, frame_scroll = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
t.page.wait_for("document.getElementById('cross').contentWindow !== null")
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    t.s.scan_elements()
    if any(v.get("name") == "Framed button" for v in t.s.get_elements_mapping().values()):
        break
    time.sleep(0.2)
b = t.id("Framed button")
show(t.s.get_elements_mapping()[str(b)]["rect"])
show(t.act({{"type": "scroll", "id": b, "direction": "down"}}))
show(t.page.wait_for("frameScroll"))
t.close()
""")
    assert framed[0] >= 20 and framed[1] >= 20
    assert frame_scroll > 0  # the frame's own document did scroll
    assert result["moved"] is None
    assert result["message"].startswith(f"scrolled down on [{result['id']}] (Framed button). Re-read the element_tree")


CHOREOGRAPHY = """<!DOCTYPE html><html><body style="margin:0">
<button id="b" style="position:absolute;left:100px;top:100px;width:100px;height:40px">Watch me</button>
<script>
window.trail = [];
var t0 = 0;
function stamp(what) { trail.push([what, Math.round(performance.now() - t0)]); }
function wrap(name) {
  var real = window[name];
  window[name] = function () {
    if (name === '__corvaneCursor') { t0 = performance.now(); }
    stamp(name);
    return real.apply(this, arguments);
  };
}
window.wrapHooks = function () {
  ['__corvaneCursor', '__corvaneCursorDown', '__corvaneCursorUp'].forEach(wrap);
  return true;
};
var b = document.getElementById('b');
['mousedown', 'mouseup', 'click'].forEach(function (k) { b.addEventListener(k, function () { stamp(k); }); });
</script></body></html>"""


def test_the_cursor_glides_presses_and_releases_around_a_click(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/choreography.html", CHOREOGRAPHY)
    click, trail = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r}, cursor=True)
t.page.wait_for("typeof window.__corvaneCursorDown === 'function'")
t.page.eval("wrapHooks()")
show(t.act({{"type": "click", "id": t.id("Watch me")}}))
time.sleep(0.2)
show(t.page.eval("trail"))
t.close()
""")
    assert click["status"] == "success"
    names = [name for name, _ in trail]
    assert names == ["__corvaneCursor", "__corvaneCursorDown", "mousedown", "mouseup", "click", "__corvaneCursorUp"]
    at = dict(trail)
    assert at["__corvaneCursorDown"] >= 600  # the cursor's approach
    assert at["mousedown"] - at["__corvaneCursorDown"] >= 300  # the pressed look before the button goes down


# A 300 px file panel that scrolls, 40 rows of 24 px and a status bar right
# under it; rows 1-12 show whole, row 13 only its upper half. The panel's
# fixed button shows beside it, where no panel edge cuts it.
PANEL = """<!DOCTYPE html><html><body style="margin:0;font:14px sans-serif">
<div id="panel" style="position:absolute;left:0;top:0;width:320px;height:300px;overflow:auto">ROWS
<button style="position:fixed;left:400px;top:100px">New file</button></div>
<div id="bar" style="position:absolute;left:0;top:300px;width:800px;height:40px;background:#ddd">Status bar</div>
<script>
window.clicks = [];
document.addEventListener('click', function (e) {
  var row = e.target.closest('[data-row]');
  clicks.push(row ? Number(row.dataset.row) : e.target.id);
});
</script></body></html>"""

ROW_KINDS = {
    "plain text": ('<div data-row="{n}" style="height:24px">Row {n} of the file list</div>', "", ""),
    "list items": ('<li data-row="{n}" style="height:24px;cursor:pointer">Row {n} of the file list</li>',
                   '<ul style="margin:0;padding:0;list-style:none">', "</ul>"),
    "links": ('<a data-row="{n}" href="#row{n}" style="display:block;height:24px">Row {n} of the file list</a>', "", ""),
    "role=button spans": ('<span data-row="{n}" role="button" tabindex="0" style="display:block;height:24px">'
                          'Row {n} of the file list</span>', "", ""),
}


# A comment field of which a 300 px scrolling panel shows only its top 16 px,
# over a search field right under the panel: the centre of the whole field
# lies on the search field.
HALF_FIELD = """<!DOCTYPE html><html><body style="margin:0">
<div style="position:absolute;left:0;top:0;width:320px;height:300px;overflow:auto">
<div style="height:284px"></div>
<input id="c" aria-label="Comment" style="display:block;box-sizing:border-box;width:300px;height:40px;margin:0">
<div style="height:600px"></div></div>
<input id="s" aria-label="Search"
 style="position:absolute;left:0;top:300px;box-sizing:border-box;width:300px;height:40px;margin:0">
</body></html>"""


def test_input_focuses_a_field_in_the_part_a_scrolling_panel_leaves_in_view(web_dir, fresh, chromium, page_server):
    url = page_server.add("/pointer/half-field.html", HALF_FIELD)
    typed, values = routed(fresh, web_dir, chromium.port, f"""
t = Tab(PORT, {url!r})
t.page.send("Emulation.setDeviceMetricsOverride", {{"width": 800, "height": 600, "deviceScaleFactor": 1, "mobile": False}})
t.s.scan_elements()
show(t.act({{"type": "input", "id": t.id("Comment"), "value": "hello"}}))
show(t.page.eval("[c.value, s.value]"))
t.page.send("Emulation.clearDeviceMetricsOverride")
t.close()
""")
    assert typed["status"] == "success", typed
    assert values == ["hello", ""]


@pytest.mark.parametrize("kind", ROW_KINDS)
def test_rows_a_scrolling_panel_hides_are_not_in_view(web_dir, fresh, chromium, page_server, kind):
    row, before, after = ROW_KINDS[kind]
    rows = before + "".join(row.format(n=n) for n in range(1, 41)) + after
    url = page_server.add(f"/pointer/panel-{kind.replace(' ', '-').replace('=', '-')}.html",
                          PANEL.replace("ROWS", rows))
    numbered, fixed, shown, half, clicked, scrolled, top = routed(fresh, web_dir, chromium.port, f"""
import re
t = Tab(PORT, {url!r})
t.page.send("Emulation.setDeviceMetricsOverride", {{"width": 800, "height": 600, "deviceScaleFactor": 1, "mobile": False}})
t.s.scan_elements()
rows = {{int(v["name"].split()[1]): int(k) for k, v in t.s.get_elements_mapping().items()
        if v.get("name", "").startswith("Row ")}}
show(sorted(rows))
show(any(v.get("name") == "New file" for v in t.s.get_elements_mapping().values()))
show(sorted({{int(n) for n in re.findall(r"Row (\\d+) of", t.s.get_scan_data()[0])}}))
show(t.s.get_elements_mapping()[str(rows[13])]["rect"] if 13 in rows else None)
t.act({{"type": "click", "id": rows.get(13, 1)}})
show(t.page.eval("clicks"))
show(t.act({{"type": "scroll", "id": rows[max(rows)], "direction": "down"}}).get("moved"))
show(t.page.eval("document.getElementById('panel').scrollTop"))
t.page.send("Emulation.clearDeviceMetricsOverride")
t.close()
""")
    assert numbered == shown == list(range(1, 14)), (numbered, shown)
    assert fixed is True
    assert half == pytest.approx([0, 288, half[2], 12], abs=1)
    assert clicked == [13]
    assert scrolled is True and top > 0
