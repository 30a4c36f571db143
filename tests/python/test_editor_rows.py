"""Typing lines into real editors as their packages set them up (the rows
of library_editors.py), judged by each editor's own model."""
import pytest

from editor_table import LONGER, THREE, check_row
from library_editors import ROWS


@pytest.mark.parametrize("text", [THREE, LONGER], ids=["three lines", "longer, with an empty line"])
@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_input_leaves_a_real_editor_holding_the_lines(row, text, request, fresh, web_dir, chromium, page_server):
    check_row(row, text, request, fresh, web_dir, chromium, page_server)
