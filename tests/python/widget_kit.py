"""The widget libraries real-browser tests load, in their own copies: Debian's
packages (CodeMirror 5, Bootstrap 4 and 5, jQuery, Popper 1 and 2) and the
static files that PyPI packages ship (Ace, CKEditor 4, TinyMCE, flatpickr), which
scripts/setup.sh fetches pinned by hash into build/widgets/.

`serve_libraries(page_server)` serves each at /lib/<name>/ on that server,
so a fixture page loads e.g. /lib/codemirror/lib/codemirror.js; a library
that is missing fails the test, naming the set-up that brings it."""
import pathlib

import pytest

_WIDGETS = pathlib.Path(__file__).resolve().parents[2] / "build" / "widgets" / "static"

LIBRARIES = {
    "codemirror": pathlib.Path("/usr/share/javascript/codemirror"),
    "bootstrap4": pathlib.Path("/usr/share/javascript/bootstrap4"),
    "bootstrap5": pathlib.Path("/usr/share/javascript/bootstrap5"),
    "jquery": pathlib.Path("/usr/share/javascript/jquery"),
    "popper": pathlib.Path("/usr/share/javascript/popper.js"),
    # Bootstrap 5 places its drop-downs with Popper 2 (Debian's node-popper2).
    "popper2": pathlib.Path("/usr/share/javascript/popperjs2"),
    "ace": _WIDGETS / "django_ace" / "static" / "django_ace" / "ace",
    "ckeditor": _WIDGETS / "ckeditor" / "static" / "ckeditor" / "ckeditor",
    "tinymce": _WIDGETS / "tinymce" / "static" / "tinymce",
    "flatpickr": _WIDGETS / "sqladmin" / "statics",
}


def serve_libraries(server):
    """Serves every library at /lib/<name>/ on `server` (a PageServer)."""
    missing = [name for name, folder in LIBRARIES.items() if not folder.is_dir()]
    if missing:
        pytest.fail(f"widget libraries missing ({', '.join(missing)}): run scripts/setup.sh")
    for name, folder in LIBRARIES.items():
        server.add_folder(f"/lib/{name}", folder)
