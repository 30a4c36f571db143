import json, os
import pytest
import library_editors
from editor_table import type_into, TEXTS, CODE_TEXTS, TWELVE

NAMES = ["CodeMirror 6 (datasette 1.0) in a form, holding text", "Quill 2 (panel), holding text",
         "ProseMirror (django-prose-editor), holding text", "Monaco 0.33 (monaco-qt), holding text",
         "Trix 2 (django-trix-widget), holding text", "Editor.js 2.29 with header and list, empty"]
ROWS = [r for r in library_editors.ROWS if r["name"] in NAMES]

@pytest.mark.parametrize("row", ROWS, ids=[r["name"] for r in ROWS])
def test_time(row, request, fresh, web_dir, chromium, page_server):
    out = []
    for name, text in [("three", TEXTS["three lines"]), ("twelve", TWELVE)]:
        for k in range(3):
            tree, result, seconds, held, guard = type_into(row, text, request, fresh, web_dir, chromium, page_server)
            out.append((name, round(seconds, 2), result and result["status"]))
    with open("/tmp/timing-" + os.environ.get("TAG", "x") + ".txt", "a") as f:
        f.write(row["name"] + " " + json.dumps(out) + "\n")
