"""The table every real editor is checked on: a row per editor and starting
state, each typed into through the real controller and judged by the
editor's own model.

A row is a dict:
- "name": the row's test id ("CodeMirror 6, holding text").
- "page": the body of a fixture page served beside the widget libraries
  (widget_kit.serve_libraries: /lib/<name>/...), or "url": a callable taking
  pytest's `request` and answering the page's URL (an app a module-scoped
  fixture runs on loopback).
- "ready": a page expression that is true once the editor is up and holds
  its starting text.
- "target": a pattern over the tree text whose group "id" is the number of
  the element a model would type into.
- "held": a page expression (a promise is awaited) answering the text the
  editor's own model holds, its lines joined by "\\n": each paragraph, list
  item, hard break or text line one line, an empty paragraph an empty line.
- "apart": for an editor that holds paragraphs and line breaks inside
  them, a page expression answering the same text read as paragraphs:
  paragraphs apart by an empty line, a hard break a line break. The editor
  holds the text when either reading is the text: an empty line kept as an
  empty line, or as the boundary between two paragraphs that stands
  exactly where the text has an empty line.
- "guard": a page expression that is true when nothing else happened (no
  message sent, no cell run, no form submitted); true when absent.
- "texts": the texts typed into it, by name (default TEXTS; code editors
  CODE_TEXTS).
- "fails": {text name: a piece of the message} for a text the editor cannot
  hold whatever is done: `input` must answer an error naming what the field
  holds instead of success, the editor must indeed not hold the text by
  either reading, and the guard must still hold.
"""
import hashlib
import re

from test_pointer_tools import routed
from widget_kit import serve_libraries

THREE = "alpha one\nbeta two\ngamma three"
# A longer text with an empty line inside it.
LONGER = "First line here.\nSecond line here.\n\nAfter an empty line.\nlast line"
# Code whose brackets and indentation an editor must not add to or take from,
# and code whose blocks are its indentation.
CODE = "if (ready) {\n  start(1);\n}"
PYTHON = "def f(x):\n    if x:\n        return 1\n    return 0"
INDENTED = {"code": CODE, "python": PYTHON}

TEXTS = {"three lines": THREE, "longer, with an empty line": LONGER}
CODE_TEXTS = {**TEXTS, **INDENTED}
# More lines than a small code editor shows at once, an empty one among
# them: the editor draws only those near its cursor. A rich-text editor
# holds it as two paragraphs of hard breaks, or with an empty line.
TWELVE = "\n".join([f"row {k} before the gap" for k in range(1, 7)] + [""]
                   + [f"row {k} after the gap" for k in range(7, 12)])

STEPS = """
import re, time
t = Tab(PORT, URL)
t.page.wait_for(READY, timeout=60)
t.s.scan_elements()
tree = t.s.get_scan_data()[0]
found = re.search(TARGET, tree)
show(tree)
started = time.monotonic()
show(t.act({"type": "input", "id": int(found.group("id")), "value": TEXT}) if found else None)
show(time.monotonic() - started)
show(t.page.eval(HELD, await_promise=True))
show(APART and t.page.eval(APART, await_promise=True))
show(t.page.eval(GUARD, await_promise=True))
if any(line != line.lstrip() for line in TEXT.split("\\n")):
    t.s.scan_elements()
    show(t.s.get_scan_data()[0])
else:
    show(None)
t.close()
"""


def page_url(row, request, page_server):
    """The row's page: its app's URL, or its fixture page beside the libraries."""
    if "url" in row:
        return row["url"](request)
    serve_libraries(page_server)
    body = row["page"]
    return page_server.add(f"/editors/{hashlib.sha1(body.encode()).hexdigest()[:12]}.html",
                           '<!DOCTYPE html><html><head><meta charset="utf-8"></head>'
                           f'<body style="margin:0;font:16px sans-serif">{body}</body></html>')


def type_into(row, text, request, fresh, web_dir, chromium, page_server):
    """Types `text` into the row's editor: (tree, result, seconds, held, apart,
    guard, after), `apart` None where the row reads no paragraphs, `after` the
    next tree where the text has indented lines, else None."""
    url = page_url(row, request, page_server)
    head = (f"URL, READY, TARGET, TEXT = {url!r}, {row.get('ready', 'true')!r}, {row['target']!r}, {text!r}\n"
            f"HELD, APART, GUARD = {row['held']!r}, {row.get('apart')!r}, {row.get('guard', 'true')!r}\n")
    return routed(fresh, web_dir, chromium.port, head + STEPS)


def cases(rows):
    """Each row with each of its texts: (row, text name) pairs and their ids."""
    pairs = [(row, name) for row in rows for name in row.get("texts", TEXTS)]
    return pairs, [f"{row['name']}-{name}" for row, name in pairs]


def check_row(row, name, request, fresh, web_dir, chromium, page_server):
    text = row.get("texts", TEXTS)[name]
    tree, result, seconds, held, apart, guard, after = type_into(row, text, request, fresh, web_dir, chromium,
                                                                 page_server)
    assert result is not None, tree
    readings = [held] if apart is None else [held, apart]

    def lines(t):
        return [line.rstrip() for line in t.split("\n")]

    kept = [r for r in readings if lines(r) == lines(text)]
    if name in row.get("fails", {}):
        assert result["status"] == "error", (result, readings)
        assert row["fails"][name] in result["message"] and 'it holds "' in result["message"], (result, readings)
        assert not kept, (result, readings)
        assert guard is True, (guard, readings)
        return seconds
    assert result["status"] == "success", (result, readings)
    assert re.fullmatch(r"typed into \[\d+\].*", result["message"]), result
    assert kept, (readings, result)
    # Spaces the text ends a line with are its own: kept as typed.
    if any(line != line.rstrip() for line in text.split("\n")):
        assert text in kept, (readings, result)
    assert guard is True, (guard, readings)
    assert after is None or shows_indentation(after, text), after
    return seconds


def shows_indentation(tree, text):
    """Whether the tree scanned after the typing shows each indented line of
    `text` with its indentation: inside a line's text or a value, after a
    tag or a line break, where its spaces cannot read as the tree's own. A
    value its limit cuts shows the text as far as the "…", its first
    indented line at least."""
    indented = [line for line in text.split("\n") if line.strip() and line != line.lstrip()]
    escaped = text.replace("\n", "\\n")
    for k in range(len(escaped) - 1, 0, -1):
        if re.search(r'[">]' + re.escape(escaped[:k]) + "\u2026", tree):
            return "\\n" + indented[0] in escaped[:k]
    return all(re.search(r'(?:>|\\n)' + re.escape(line) + r'(?:<|\\n|")', tree) for line in indented)
