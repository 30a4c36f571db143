"""Rows of editor_table for editors as the packages that ship them set them
up (widget_kit.py serves each from its own copy), each empty and holding
old text. A rich-text editor's data is read back as lines by LINES_OF."""
import json

# The old text a row starts with: code editors get two lines, rich-text
# editors two paragraphs.
OLD = "old line one\nold line two"
OLD_HTML = "<p>old line one</p><p>old line two</p>"

# A form whose submissions are counted and stopped, whichever way they
# come: the submit event, or form.submit() (which fires no event), as the
# code editors' Shift+Enter calls it.
COUNTED_FORM = ("window.submits = 0; f.addEventListener('submit', e => { submits++; e.preventDefault(); });"
                " f.submit = () => { submits++; };")

# The lines of an editor's HTML data: each top-level block a line, a <br> a
# line break, except the last in its block (an empty paragraph's
# placeholder), an empty block an empty line. A line break left raw in the
# words is none: HTML shows it as a space.
LINES_OF = """(html => {
  const box = document.createElement('div');
  box.innerHTML = html;
  const read = node => {
    const kids = [...node.childNodes];
    if (kids.length && kids[kids.length - 1].nodeName === 'BR') kids.pop();
    return kids.map(n => n.nodeName === 'BR' ? '\\n' : n.nodeType === 3 ? n.data.replace(/\\n/g, '\\u23ce')
      : read(n)).join('');
  };
  return [...box.childNodes].filter(n => n.nodeType === 1 || n.data.trim())
    .map(n => n.nodeType === 1 ? read(n) : n.data.replace(/\\n/g, '\\u23ce')).join('\\n').replace(/\\u00a0/g, ' ');
})"""

# datasette 1.0's query form: cm.editorFromTextArea over its textarea.
CODEMIRROR6 = """<form id="f" class="sql core" action="/nowhere" method="get">
<p class="sql-editor"><textarea id="sql-editor" name="sql">{old}</textarea></p>
<p><input type="submit" value="Run SQL"></p></form>
<style>.cm-editor { resize: both; overflow: hidden; width: 80%; border: 1px solid #ddd; }</style>
<script src="/lib/datasette/cm-editor-6.0.1.bundle.js"></script>
<script>""" + COUNTED_FORM + """
window.editor = cm.editorFromTextArea(document.querySelector("textarea#sql-editor"), {schema: {}});
</script>"""

# datasette 0.65's query form: CodeMirror.fromTextArea with line numbers.
CODEMIRROR557 = """<link rel="stylesheet" href="/lib/datasette/codemirror-5.57.0.min.css">
<script src="/lib/datasette/codemirror-5.57.0.min.js"></script>
<script src="/lib/datasette/codemirror-5.57.0-sql.min.js"></script>
<style>.CodeMirror { height: auto; min-height: 70px; width: 80%; border: 1px solid #ddd; }</style>
<form id="f" class="sql" action="/nowhere" method="get">
<p class="sql-editor"><textarea id="sql-editor" name="sql">{old}</textarea></p>
<p><input type="submit" value="Run SQL"></p></form>
<script>""" + COUNTED_FORM + """
window.editor = CodeMirror.fromTextArea(document.querySelector("textarea#sql-editor"),
  {lineNumbers: true, mode: "text/x-sql", lineWrapping: true});
editor.setOption("extraKeys", {"Shift-Enter": function () { document.getElementsByClassName("sql")[0].submit(); },
  Tab: false});
</script>"""

# django-toastui-markdown-editor's widget: its textarea, turned into an
# editor by the package's own tui-widget.js.
TOASTUI = """<link rel="stylesheet" href="/lib/toastui/toastui-editor.min.css">
<link rel="stylesheet" href="/lib/toastui/tui-widget.css">
<textarea name="body" id="t" class="tui-editor-textarea" data-tui-config='{config}'>{old}</textarea>
<script src="/lib/toastui/toastui-editor-all.min.js"></script>
<script src="/lib/toastui/tui-widget.js"></script>"""

# Quill 2 as panel ships it, with its snow theme and a toolbar.
QUILL = """<link rel="stylesheet" href="/lib/quill/quill.snow.css">
<script src="/lib/quill/quill.js"></script>
<div style="width:600px"><div id="q" style="height:200px">{old}</div></div>
<script>window.quill = new Quill("#q", {theme: "snow",
  modules: {toolbar: [["bold", "italic", "underline"], [{list: "ordered"}, {list: "bullet"}]]}});</script>"""

# django-ckeditor-5's widget markup with its default configuration; the
# package's bundle starts every editor it finds.
CKEDITOR5 = """<link rel="stylesheet" href="/lib/ckeditor5/dist/styles.css">
<div class="ck-editor-container">
<textarea name="body" id="id_body" class="django_ckeditor_5">{old}</textarea>
<span class="word-count" id="id_body_script-word-count"></span></div>
<input type="hidden" id="id_body_script-ck-editor-5-upload-url" data-upload-url="/upload/"
  data-upload-file-types='["jpeg", "png"]' data-csrf_cookie_name="csrftoken">
<span id="id_body_script-span"><script id="id_body_script" type="application/json">
{"toolbar": ["heading", "|", "bold", "italic"]}</script></span>
<script src="/lib/ckeditor5/dist/bundle.js"></script>"""

# django-trix-widget's markup: a hidden input and the trix-editor tied to it.
TRIX = """<link rel="stylesheet" href="/lib/trix/trix.css">
<script src="/lib/trix/trix.min.js"></script>
<input value="{old}" type="hidden" name="body" id="id_body">
<trix-editor input="id_body" style="width:600px"></trix-editor>"""

# Summernote's lite build (no Bootstrap) on Debian's jQuery.
SUMMERNOTE = """<link rel="stylesheet" href="/lib/summernote/summernote-lite.min.css">
<script src="/lib/jquery/jquery.min.js"></script>
<script src="/lib/summernote/summernote-lite.min.js"></script>
<div style="width:700px"><textarea id="s" name="body">{old}</textarea></div>
<script>$("#s").summernote({height: 200});</script>"""

# The tree line a model types into: on each of these pages the first
# editable element, the editor's text area.
TEXTBOX = r'\[(?P<id>\d+)\] <[\w-]+ role="(?:textbox|generic)"[^\n]*\beditable\b'

CM6_READY = "!!window.editor"
CM6_HELD = "editor.state.doc.toString()"
CM5_HELD = "editor.getValue()"
TOAST_READY = "!!(document.querySelector('#t') || {})._tuiEditor"
TOAST_HELD = "document.querySelector('#t')._tuiEditor.getMarkdown()"
# Quill's lines, each its own block: a line break left raw inside a block
# (shown by its pre-wrap, but one line to Quill's formats) is no line of it.
QUILL_HELD = ("quill.getLines().map(line => quill.getText(quill.getIndex(line), line.length() - 1)"
              ".replace(/\\n/g, '\\u23ce')).join('\\n')")
CK5_READY = "!!(window.editors && window.editors.id_body)"
CK5_HELD = LINES_OF + "(editors.id_body.getData())"
TRIX_READY = "!!(document.querySelector('trix-editor') || {}).editor"
TRIX_HELD = "document.querySelector('trix-editor').editor.getDocument().toString().replace(/\\n$/, '')"
SUMMERNOTE_READY = "!!document.querySelector('.note-editable')"
SUMMERNOTE_HELD = LINES_OF + "($('#s').summernote('code'))"


def _row(name, page, ready, target, held, guard=None):
    row = {"name": name, "page": page, "ready": ready, "target": target, "held": held}
    if guard:
        row["guard"] = guard
    return row


def _both(name, page, old, **row):
    """The row empty and holding `old`."""
    return [_row(f"{name}, empty", page(""), **row), _row(f"{name}, holding text", page(old), **row)]


def _page(template):
    return lambda old: template.replace("{old}", old)


def _toast(mode):
    return _page(TOASTUI.replace("{config}", json.dumps({"initialEditType": mode})))


ROWS = [
    *_both("CodeMirror 6 (datasette 1.0) in a form", _page(CODEMIRROR6), OLD,
           ready=CM6_READY, target=TEXTBOX, held=CM6_HELD, guard="submits === 0"),
    *_both("CodeMirror 5.57 (datasette 0.65) with line numbers in a form", _page(CODEMIRROR557),
           OLD, ready="!!window.editor", target=TEXTBOX, held=CM5_HELD, guard="submits === 0"),
    *_both("Toast UI Editor 3, markdown", _toast("markdown"), OLD,
           ready=TOAST_READY, target=TEXTBOX, held=TOAST_HELD),
    *_both("Toast UI Editor 3, WYSIWYG", _toast("wysiwyg"), OLD,
           ready=TOAST_READY, target=TEXTBOX, held=TOAST_HELD),
    *_both("Quill 2 (panel)", _page(QUILL), OLD_HTML,
           ready="!!window.quill", target=TEXTBOX, held=QUILL_HELD),
    *_both("CKEditor 5 (django-ckeditor-5)", _page(CKEDITOR5), OLD_HTML,
           ready=CK5_READY, target=TEXTBOX, held=CK5_HELD),
    *_both("Trix 2 (django-trix-widget)", _page(TRIX), OLD_HTML.replace("p>", "div>"),
           ready=TRIX_READY, target=TEXTBOX, held=TRIX_HELD),
    *_both("Summernote lite", _page(SUMMERNOTE), OLD_HTML,
           ready=SUMMERNOTE_READY, target=TEXTBOX, held=SUMMERNOTE_HELD),
]
