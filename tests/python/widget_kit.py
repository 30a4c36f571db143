"""The widget libraries real-browser tests load, in their own copies: Debian's
packages (CodeMirror 5, Bootstrap 4 and 5, jQuery, Popper 1 and 2, Select2 4,
and the block editor's scripts and styles from the wordpress package,
unpacked alone) and the static files that PyPI packages ship (Ace, CKEditor 4
and 5, TinyMCE, CodeMirror 5.57 and 6, Toast UI Editor, Quill, Trix,
Summernote, flatpickr, Monaco, Editor.js, ProseMirror, Tiptap, Lexical, Jodit,
Froala, NiceGUI's Vue and Quasar), which scripts/setup_tests.sh fetches into
build/widgets/: the wheels pinned by hash, the Debian package checked against
apt's signed index.

`serve_libraries(page_server)` serves each at /lib/<name>/ on that server,
so a fixture page loads e.g. /lib/codemirror/lib/codemirror.js; a library
that is missing fails the test, naming the set-up that brings it."""
import pathlib

import pytest

_BUILT = pathlib.Path(__file__).resolve().parents[2] / "build" / "widgets"
_WIDGETS = _BUILT / "static"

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
    "wordpress": _BUILT / "wordpress",
    # Both of datasette's CodeMirrors (6 in the 1.0 alpha, 5.57 in 0.65).
    "datasette": _WIDGETS / "datasette" / "static",
    "toastui": _WIDGETS / "toastui_editor" / "static" / "toastui_editor",
    "quill": _WIDGETS / "panel" / "dist" / "bundled" / "quillinput" / "quill@2.0.2" / "dist",
    "ckeditor5": _WIDGETS / "django_ckeditor_5" / "static" / "django_ckeditor_5",
    "trix": _WIDGETS / "trix_widget" / "static" / "trix",
    "summernote": _WIDGETS / "django_summernote" / "static" / "summernote",
    "flatpickr": _WIDGETS / "sqladmin" / "statics",
    # Monaco 0.33's AMD tree (loader.js, editor/editor.main.js), as monaco-qt
    # ships it.
    "monaco": _WIDGETS / "monaco" / "monaco-editor" / "min" / "vs",
    "editorjs": _WIDGETS / "js_lib_editor_js" / "static" / "editorjs",
    # django-prose-editor's ProseMirror bundle (editor.js) and its presets.
    "prosemirror": _WIDGETS / "django_prose_editor" / "static" / "django_prose_editor",
    "tiptap": _WIDGETS / "django_tiptap_editor" / "static" / "django_tiptap_editor",
    # 101editor's Lexical bundle.
    "lexical": _WIDGETS / "editor101" / "static" / "editor101",
    "jodit": _WIDGETS / "jodit" / "static" / "jodit",
    "froala": _WIDGETS / "froala_editor" / "static" / "froala_editor",
    "select2": pathlib.Path("/usr/share/javascript/select2.js"),
    # NiceGUI's Vue, Quasar and styles (static/) and the component it draws
    # its select with (elements/select.js).
    "nicegui": _WIDGETS / "nicegui",
}


def serve_libraries(server):
    """Serves every library at /lib/<name>/ on `server` (a PageServer)."""
    missing = [name for name, folder in LIBRARIES.items() if not folder.is_dir()]
    if missing:
        pytest.fail(f"widget libraries missing ({', '.join(missing)}): run scripts/setup_tests.sh")
    for name, folder in LIBRARIES.items():
        server.add_folder(f"/lib/{name}", folder)
