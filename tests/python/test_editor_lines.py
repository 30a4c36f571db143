"""How the tree lists a code editor that a library draws around a hidden text
field, on the libraries' own copies (widget_kit.py): one row per editor and
state, with the lines the tree must read. The field's value is judged
against the editor's own text (`getValue()`), and a click on the field's
line must reach the editor (its field takes the focus)."""
import re

import pytest

import widget_kit
from test_pointer_tools import routed

CODEMIRROR = ('<link rel="stylesheet" href="/lib/codemirror/lib/codemirror.css">'
              '<script src="/lib/codemirror/lib/codemirror.js"></script><div id="host"></div>'
              '<script>window.ed = CodeMirror(host, {}); window.text = () => ed.getValue();</script>')
ACE = ('<script src="/lib/ace/ace.js"></script><div id="host" style="width:600px;height:200px"></div>'
       '<script>window.ed = ace.edit("host"); ed.setValue({!r}, -1); ed.renderer.updateFull(true);'
       'window.text = () => ed.getValue();</script>')

EDITORS = [
    ("CodeMirror holding a line", CODEMIRROR.format("{value: 'SELECT 1'}"),
     ['[2] <textarea role="textbox" value="SELECT 1" editable />']),
    ("CodeMirror with line numbers", CODEMIRROR.format("{value: 'select title\\nfrom books', lineNumbers: true}"),
     [r'[2] <textarea role="textbox" value="select title\nfrom books" editable />']),
    ("CodeMirror empty", CODEMIRROR.format("{lineNumbers: true}"), ['[2] <textarea role="textbox" editable />']),
    ("Ace empty", ACE.format(""), ['[2] <textarea role="textbox" editable>Cursor at row 1</textarea>']),
    ("Ace holding lines", ACE.format("first line\nsecond line"),
     [r'[2] <textarea role="textbox" value="first line\nsecond line" editable>Cursor at row 1</textarea>']),
]

STEPS = """
import re
t = Tab(PORT, URL)
t.page.wait_for("window.text !== undefined")
t.s.scan_elements()
tree = t.s.get_scan_data()[0]
show(tree)
show(t.page.eval("text()"))
field = re.search(r"\\[(\\d+)\\] <textarea", tree)
show(t.act({"type": "click", "id": int(field.group(1))}) if field else None)
try:
    show(bool(t.page.wait_for("host.contains(document.activeElement)", timeout=3)))
except AssertionError:
    show(False)
t.close()
"""


@pytest.mark.parametrize("name,html,lines", EDITORS, ids=[row[0] for row in EDITORS])
def test_an_editor_is_one_field_whose_value_is_its_own_text(chromium, page_server, fresh, web_dir, name, html,
                                                            lines):
    widget_kit.serve_libraries(page_server)
    url = page_server.add(f"/editor-lines/{name.replace(' ', '-')}.html",
                          f"<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>{html}</body></html>")
    tree, text, clicked, focused = routed(fresh, web_dir, chromium.port, f"URL = {url!r}\n" + STEPS)
    assert [line[2:] for line in tree.split("\n")[2:-1]] == lines, tree
    field = next(line for line in lines if "<textarea" in line)
    held = re.search(r' value="((?:[^"\\]|\\.)*)"', field)
    assert (held.group(1) if held else "") == text.replace("\\", "\\\\").replace("\n", "\\n"), (field, text)
    assert clicked["status"] == "success", clicked
    assert focused, "the click on the editor's line did not reach the editor"
