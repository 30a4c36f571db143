"""The block editor's rows of the typing table (block_editor.ROWS), each
typed with three lines and with a longer text holding an empty line."""
import pytest

import editor_table
from block_editor import ROWS


@pytest.mark.parametrize("text", [editor_table.THREE, editor_table.LONGER], ids=["three lines", "longer"])
@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_block_editor_keeps_each_typed_line(row, text, request, fresh, web_dir, chromium, page_server):
    seconds = editor_table.check_row(row, text, request, fresh, web_dir, chromium, page_server)
    print(f"{row['name']}: input took {seconds:.2f} s")
