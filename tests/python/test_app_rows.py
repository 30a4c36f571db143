"""The editors that come inside apps (editor_apps.py), typed into through
`input` with each of the table's texts."""
import pytest

import editor_table
from editor_apps import ROWS, jupyter_app, wagtail_app  # noqa: F401  (the rows' fixtures)


@pytest.mark.parametrize("text", [editor_table.THREE, editor_table.LONGER], ids=["three lines", "longer"])
@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_input_types_lines_into_an_apps_editor(row, text, request, fresh, web_dir, chromium, page_server):
    editor_table.check_row(row, text, request, fresh, web_dir, chromium, page_server)
