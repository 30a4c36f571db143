"""Editors as the widespread libraries build them, each on its own copy
(widget_kit.py), acted on through the real controller: the tree line an
editor is listed on and the text it shows there, what `input` answers, and
the editor's text afterwards as the editor's own API gives it. `input`
replaces an editor's text, empty or not. Beside them, small pages of
editable blocks and boxes that take typed lines in their own ways."""
import hashlib
import os
import re

import pytest

import block_editor
import editor_apps
import library_editors
from editor_apps import jupyter_app, wagtail_app  # noqa: F401  (the app rows' fixtures)
from editor_table import cases, check_row
from test_pointer_tools import routed
from widget_kit import serve_libraries

CODEMIRROR = ('<link rel="stylesheet" href="/lib/codemirror/lib/codemirror.css">'
              '<script src="/lib/codemirror/lib/codemirror.js"></script><div id="host"></div>'
              '<script>window.ed = CodeMirror(host, {{value: {!r}, lineNumbers: {}}}); window.ready = true;</script>')
# CodeMirror 5.57 as datasette 0.65 ships it: its line numbers are not
# hidden from assistive technology.
CODEMIRROR_557 = CODEMIRROR.replace("/lib/codemirror/lib/codemirror.css", "/lib/datasette/codemirror-5.57.0.min.css") \
    .replace("/lib/codemirror/lib/codemirror.js", "/lib/datasette/codemirror-5.57.0.min.js")
ACE = ('<script src="/lib/ace/ace.js"></script><div id="host" style="width:600px;height:200px"></div>'
       '<script>window.ed = ace.edit("host"); ed.setValue({!r}, -1); window.ready = true;</script>')
TINYMCE = ('<script src="/lib/tinymce/tinymce.min.js"></script><textarea id="t">{}</textarea><script>'
           'tinymce.init({{selector: "#t", license_key: "gpl", promotion: false, '
           'init_instance_callback: () => window.ready = true}});</script>')
CKEDITOR = ('<script src="/lib/ckeditor/ckeditor.js"></script><textarea id="c">{}</textarea><script>'
            'CKEDITOR.replace("c", {{versionCheck: false}}).on("instanceReady", () => window.ready = true);</script>')

# The line an editor is listed on, with the text the tree shows for it: a
# key field's value, a rich-text body's text on the line after it.
KEY_FIELD = r'\[(?P<id>\d+)\] <textarea role="textbox"(?: value="(?P<value>(?:[^"\\]|\\.)*)")? editable\b'
BODY = r'\[(?P<id>\d+)\] <body role="{}" editable>{}</body>(?:\n *(?P<value>[^ \[<\n][^\n]*))?'

SQL = "select id\nfrom books limit 2"
PROSE = "first line\nsecond line"
LONG = "\n".join(f"select {k} from t{k};" for k in range(120))


def code_editor(page, shows, line):
    """A code editor's row: its one line is the whole tree (nothing inside it
    writes a line of its own, line numbers included), and `input` of SQL
    leaves the editor holding exactly that."""
    return (page, KEY_FIELD, shows, [line], SQL, r"typed into \[{n}\] \(.*\)", "ed.getValue()", SQL)


def rich_text(page, role, name, shows, after):
    return (page, BODY.format(role, name), shows, None, PROSE, rf"typed into \[{{n}}\] \({name}\)", after[0], after[1])


# Each paragraph a line, a hard break a line break.
TINY_TEXT = ('tinymce.activeEditor.getContent().replace(/<br ?\\/?>/g, "\\n").replace(/<\\/p>\\s*<p>/g, "\\n")'
             '.replace(/<[^>]+>/g, "")', PROSE)
CK_DATA = ('CKEDITOR.instances.c.getData().replace(/<br \\/>\\n?/g, "\\n").replace(/<\\/p>\\s*<p>/g, "\\n")'
           '.replace(/<[^>]+>/g, "").trim()', PROSE)

# (row: page, listed line, the text it shows (None: none), the tree's lines
# past the page line when the row pins them all, text typed, the result's
# message with {n} for the number, the editor's API, its text after)
EDITORS = [
    ("CodeMirror 5, empty", code_editor(CODEMIRROR.format("", "false"), None,
                                        '[2] <textarea role="textbox" editable />')),
    ("CodeMirror 5, holding text", code_editor(CODEMIRROR.format("SELECT 1", "false"), "SELECT 1",
                                               '[2] <textarea role="textbox" value="SELECT 1" editable />')),
    ("CodeMirror 5 with line numbers, empty", code_editor(CODEMIRROR.format("", "true"), None,
                                                          '[2] <textarea role="textbox" editable />')),
    ("CodeMirror 5 with line numbers, holding text",
     code_editor(CODEMIRROR.format("select title\nfrom books", "true"), r"select title\nfrom books",
                 r'[2] <textarea role="textbox" value="select title\nfrom books" editable />')),
    ("CodeMirror 5.57 with line numbers, holding text",
     code_editor(CODEMIRROR_557.format("select title\nfrom books", "true"), r"select title\nfrom books",
                 r'[2] <textarea role="textbox" value="select title\nfrom books" editable />')),
    ("Ace, empty", code_editor(ACE.format(""), None,
                               '[2] <textarea role="textbox" editable>Cursor at row 1</textarea>')),
    ("Ace, holding text", code_editor(ACE.format("old one\nold two"), r"old one\nold two",
                                      r'[2] <textarea role="textbox" value="old one\nold two" editable>'
                                      'Cursor at row 1</textarea>')),
    # Past its view a code editor draws only the lines near its cursor.
    ("CodeMirror 5 with line numbers, a text longer than its view",
     (CODEMIRROR.format("SELECT 1", "true"), KEY_FIELD, "SELECT 1", None, LONG, r"typed into \[{n}\] \(.*\)",
      "ed.getValue()", LONG)),
    ("Ace, a text longer than its view",
     (ACE.format("old"), KEY_FIELD, "old", None, LONG, r"typed into \[{n}\] \(.*\)", "ed.getValue()", LONG)),
    ("TinyMCE 7 in its frame, empty", rich_text(TINYMCE.format(""), "generic", "Rich Text Area", None, TINY_TEXT)),
    ("TinyMCE 7 in its frame, holding text",
     rich_text(TINYMCE.format("hello there"), "generic", "Rich Text Area", "hello there", TINY_TEXT)),
    ("CKEditor 4 in its frame, empty", rich_text(CKEDITOR.format(""), "textbox", "Editor, c", None, CK_DATA)),
    ("CKEditor 4 in its frame, holding text",
     rich_text(CKEDITOR.format("hello there"), "textbox", "Editor, c", "hello there", CK_DATA)),
]

EDITOR_STEPS = """
import re
t = Tab(PORT, URL)
t.page.wait_for("window.ready === true")
t.s.scan_elements()
tree = t.s.get_scan_data()[0]
found = re.search(LISTED, tree)
show(tree)
show(found and found.group("value"))
show(t.act({"type": "input", "id": int(found.group("id")), "value": TEXT}) if found else None)
show(t.page.eval(API))
t.close()
"""


@pytest.mark.parametrize("body,listed,shows,whole,text,message,api,after", [row[1] for row in EDITORS],
                         ids=[row[0] for row in EDITORS])
def test_input_replaces_an_editors_text_as_its_own_api_reads_it(web_dir, fresh, chromium, page_server, body, listed,
                                                                shows, whole, text, message, api, after):
    serve_libraries(page_server)
    url = page_server.add(f"/editors/{hashlib.sha1(body.encode()).hexdigest()[:12]}.html",
                          f'<!DOCTYPE html><html><head><meta charset="utf-8"></head>'
                          f'<body style="margin:0;font:16px sans-serif">{body}</body></html>')
    tree, value, result, held = routed(fresh, web_dir, chromium.port,
                                       f"URL, LISTED, TEXT, API = {url!r}, {listed!r}, {text!r}, {api!r}\n"
                                       + EDITOR_STEPS)
    assert result is not None, tree
    assert value == shows, tree
    assert whole is None or [line[2:] for line in tree.split("\n")[2:-1]] == whole, tree
    assert result["status"] == "success", result
    assert re.fullmatch(message.format(n=result["id"]), result["message"]), result
    assert held == after


# A block editor's blocks, each editable on its own: text inserted there
# loses its line breaks and Enter makes a new block after the block (a
# title's block takes no line break at all); beside them a chat box whose
# Enter sends what it holds, and a notebook cell that runs on Shift+Enter.
BLOCKS = """<!DOCTYPE html><html><body style="font:16px sans-serif">
<div id="doc"><ul><li contenteditable="true" id="item">first item</li></ul>
<p contenteditable="true" id="para">a paragraph</p>
<h1 contenteditable="true" id="title" style="font-size:20px">Title</h1></div>
<div id="chat" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Message"
  style="border:1px solid #999;width:400px;min-height:40px"></div>
<div id="cell" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Cell"
  style="border:1px solid #999;width:400px;min-height:40px;white-space:pre-wrap"></div>
<div id="doubler" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Doubler"
  style="border:1px solid #999;width:400px;min-height:40px"></div>
<div id="reverser" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Reverser"
  style="border:1px solid #999;width:400px;min-height:40px"></div>
<div id="plain" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Plain"
  style="border:1px solid #999;width:400px;min-height:40px;white-space:pre-line"></div>
<script>
// Boxes that take a text's lines wrongly: an empty line after each break,
// or the lines the other way round.
function takes(box, lines) {
  box.addEventListener('beforeinput', function (e) {
    if (e.inputType !== 'insertText' || !/\\n/.test(e.data)) return;
    e.preventDefault();
    box.innerHTML = lines(e.data.split('\\n')).map(function (l) { return '<div>' + (l || '<br>') + '</div>'; }).join('');
  });
}
takes(doubler, function (ls) { return ls.reduce(function (all, l, i) { return all.concat(i ? ['', l] : [l]); }, []); });
takes(reverser, function (ls) { return ls.slice().reverse(); });
// A box that keeps its line breaks and collapses its spaces, and writes the
// text in as it stands: the spaces a line starts with do not show.
plain.addEventListener('beforeinput', function (e) {
  if (e.inputType !== 'insertText') return;
  e.preventDefault();
  plain.textContent = e.data;
});
window.sent = []; window.runs = [];
document.querySelectorAll('#doc [contenteditable]').forEach(function (b) {
  b.addEventListener('beforeinput', function (e) {
    if (e.inputType === 'insertText' && /\\n/.test(e.data)) {
      e.preventDefault();
      document.execCommand('insertText', false, e.data.replace(/\\n/g, ''));
    }
    if (b === title && e.inputType === 'insertLineBreak') e.preventDefault();
  });
  b.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    var next = document.createElement(b === title ? 'P' : b.tagName);
    next.contentEditable = 'true';
    b.after(next);
    next.focus();
  });
});
chat.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); sent.push(chat.innerText); chat.textContent = ''; }
});
cell.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && e.shiftKey) { e.preventDefault(); runs.push(cell.innerText); }
});
</script></body></html>"""

UNTAKEN = r"typed into \[\d+\] \(.*\) but its field does not hold the text afterwards: the page did not take it"
BLOCKS_WHOLE = "doc.querySelectorAll('[contenteditable]').length === 3"
# (row, the element's line, the action, its status, its message, what the page then holds)
LINES = [
    # No key gives a block a line break: no Enter that makes blocks, no
    # Shift+Enter that a page may take as send or run.
    ("lines a list item runs together are no success, and no block is made",
     r'\[(\d+)\] <li role="listitem" editable>first item', {"value": "alpha item\nbeta item\ngamma item"}, "error",
     UNTAKEN.replace("the page did not take it", "") + r'its lines ran together \(it holds "alpha itembeta itemgamma item"\)',
     "item.innerText === 'alpha itembeta itemgamma item' && " + BLOCKS_WHOLE),
    ("lines a paragraph runs together are no success, and no block is made",
     r'\[(\d+)\] <p role="paragraph" editable>a paragraph', {"value": "para line one\npara line two"}, "error",
     UNTAKEN.replace("the page did not take it", "") + r'its lines ran together \(it holds "para line onepara line two"\)',
     "para.innerText === 'para line onepara line two' && " + BLOCKS_WHOLE),
    ("lines a title runs together are no success", r'\[(\d+)\] <h1 role="heading" editable>Title',
     {"value": "A title\nsecond"}, "error", UNTAKEN.replace("the page did not take it", "")
     + r'its lines ran together \(it holds "A titlesecond"\)', "title.innerText === 'A titlesecond' && " + BLOCKS_WHOLE),
    ("a chat box keeps the lines and is not sent", r'\[(\d+)\] <div role="textbox" editable>Message',
     {"value": "hi\nthere"}, "success", r"typed into \[\d+\] \(Message\)",
     "chat.innerText === 'hi\\nthere' && sent.length === 0"),
    ("a chat box is sent once, whole, when Enter is asked", r'\[(\d+)\] <div role="textbox" editable>Message',
     {"value": "hi\nthere", "enter": True}, "success", r"typed into \[\d+\] \(Message\) and pressed Enter",
     "JSON.stringify(sent) === JSON.stringify(['hi\\nthere'])"),
    ("a box that adds an empty line at each break is no success", r'\[(\d+)\] <div role="textbox" editable>Doubler',
     {"value": "one\ntwo\nthree"}, "error",
     UNTAKEN.replace("the page did not take it", "") + r'extra empty lines came between its lines '
     r'\(it holds "one\\n\\ntwo\\n\\nthree"\)', "doubler.children.length === 5"),
    ("a box that turns the lines round is no success", r'\[(\d+)\] <div role="textbox" editable>Reverser',
     {"value": "one\ntwo\nthree", "enter": True}, "error",
     UNTAKEN.replace("the page did not take it", "") + r'its lines are out of order '
     r'\(it holds "three\\ntwo\\none"\)', "reverser.innerText === 'three\\ntwo\\none'"),
    ("the spaces a line starts with in a box that collapses them are no indentation",
     r'\[(\d+)\] <div role="textbox" editable>Plain', {"value": "one\n  two"}, "error",
     UNTAKEN.replace("the page did not take it", "") + r"the page changed its lines' indentation as it went in "
     r'\(it holds "one\\ntwo"\)', "plain.textContent === 'one\\n  two'"),
    ("a cell that runs on Shift+Enter keeps the lines and does not run", r'\[(\d+)\] <div role="textbox" editable>Cell',
     {"value": "x = 1\nprint(x)"}, "success", r"typed into \[\d+\] \(Cell\)",
     "cell.innerText === 'x = 1\\nprint(x)' && runs.length === 0"),
]

LINES_STEPS = """
import re
t = Tab(PORT, URL)
tree = t.s.get_scan_data()[0]
found = re.search(TARGET, tree)
show(tree)
show(t.act(dict(ACTION, type="input", id=int(found.group(1)))) if found else None)
show(t.page.eval(CHECK))
t.close()
"""


def act_on_small_page(fresh, web_dir, chromium, url, target, action, status, message, check):
    tree, result, held = routed(fresh, web_dir, chromium.port,
                                f"URL, TARGET, ACTION, CHECK = {url!r}, {target!r}, {action!r}, {check!r}\n"
                                + LINES_STEPS)
    assert result is not None, tree
    assert result["status"] == status, result
    assert re.fullmatch(message, result["message"]), result
    assert held is True, (tree, result)


@pytest.mark.parametrize("target,action,status,message,check", [row[1:] for row in LINES],
                         ids=[row[0] for row in LINES])
def test_each_line_reaches_an_editable_region_as_a_line(web_dir, fresh, chromium, page_server, target, action,
                                                        status, message, check):
    url = page_server.add("/editors/blocks.html", BLOCKS)
    act_on_small_page(fresh, web_dir, chromium, url, target, action, status, message, check)


# Native fields: a page that takes Control+A for itself (its own "select all
# rows"), a text area with a length limit, and a field that completes what
# is typed inline.
FIELDS = """<!DOCTYPE html><html><body style="font:16px sans-serif">
<input id="who" aria-label="Name" value="old text"><textarea id="short" aria-label="Short" maxlength="10"></textarea>
<input id="city" aria-label="City" value="Lyon">
<script>
window.rows = 0;
document.addEventListener('keydown', function (e) {
  if (e.ctrlKey && e.key.toLowerCase() === 'a') { e.preventDefault(); rows++; }
}, true);
city.addEventListener('input', function (e) {
  var typed = city.value;
  if (e.inputType === 'insertText' && typed && 'paris, france'.indexOf(typed.toLowerCase()) === 0) {
    city.value = 'Paris, France';
    city.setSelectionRange(typed.length, city.value.length);
  }
});
</script></body></html>"""

FIELD_CASES = [
    ("a page that takes Control+A leaves the field replaced", r'\[(\d+)\] <input [^\n]*Name',
     {"value": "new words"}, "success", r"typed into \[\d+\] \(Name\)", "who.value === 'new words' && rows === 0"),
    ("a length limit that cuts the text is no success", r'\[(\d+)\] <textarea [^\n]*Short',
     {"value": "hello world again", "enter": True}, "error",
     r'typed into \[\d+\] \(Short\) but its field does not hold the text afterwards: the field cut it to 10 '
     r'characters \(it holds "hello worl"\)', "short.value === 'hello worl'"),
    ("a field that completes the text holds it", r'\[(\d+)\] <input [^\n]*City', {"value": "Par"}, "success",
     r"typed into \[\d+\] \(City\)", "city.value === 'Paris, France'"),
]


@pytest.mark.parametrize("target,action,status,message,check", [row[1:] for row in FIELD_CASES],
                         ids=[row[0] for row in FIELD_CASES])
def test_a_native_field_holds_the_text_or_the_answer_says_what_it_holds(web_dir, fresh, chromium, page_server, target,
                                                                         action, status, message, check):
    url = page_server.add("/editors/fields.html", FIELDS)
    act_on_small_page(fresh, web_dir, chromium, url, target, action, status, message, check)


# Every real editor, each as its package sets it up (an app's editor in the
# app, run from its package on loopback once for this module), empty and
# holding text:
# typed into with three lines and with a longer text holding an empty line
# (a code editor also with indented code in brackets), each must hold
# exactly the typed lines by its own model afterwards, with nothing else
# done (no form submitted, no message sent, no cell run, no other block
# changed).
# The sanitizer pass leaves them out: they send the module nothing the small
# pages above do not (the same insert, read-back and second try), and the
# apps and libraries they load cost its run minutes.
REAL_EDITORS, REAL_EDITOR_IDS = cases(library_editors.ROWS + block_editor.ROWS + editor_apps.ROWS)


@pytest.mark.skipif(os.environ.get("AN_SANITIZER_PASS") == "1", reason="run in the plain pass only")
@pytest.mark.parametrize("row,text", REAL_EDITORS, ids=REAL_EDITOR_IDS)
def test_each_line_reaches_a_real_editor_as_a_line(row, text, request, fresh, web_dir, chromium, page_server):
    check_row(row, text, request, fresh, web_dir, chromium, page_server)
