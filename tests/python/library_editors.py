"""Rows of editor_table for editors as the packages that ship them set them
up (widget_kit.py serves each from its own copy), each empty and holding
old text. A rich-text editor's data is read back as lines by LINES_OF, a
ProseMirror document's by PM_LINES; each reads its paragraphs apart too,
given an empty line as their separator. Two chat boxes send on Enter and on
Shift+Enter alike, through their library's own keyboard API."""
import json

from editor_table import CODE_TEXTS, INDENTED, TEXTS, TWELVE

# The old text a row starts with: code editors get two lines, rich-text
# editors two paragraphs.
OLD = "old line one\nold line two"
OLD_HTML = "<p>old line one</p><p>old line two</p>"

# A form whose submissions are counted and stopped, whichever way they
# come: the submit event, or form.submit() (which fires no event), as the
# code editors' Shift+Enter calls it.
COUNTED_FORM = ("window.submits = 0; f.addEventListener('submit', e => { submits++; e.preventDefault(); });"
                " f.submit = () => { submits++; };")

# An empty rich-text editor also gets twelve lines with an empty one among
# them, which it holds as two paragraphs or with an empty line.
RICH_TEXTS = {**TEXTS, "twelve lines": TWELVE}
# A line of spaces after an empty line, which CKEditor 4 and TinyMCE keep
# in the paragraph after the gap, in no-break spaces before a hard break.
SPACED_TEXTS = {**RICH_TEXTS, "a line of spaces after an empty line": "alpha one\n\n    \nbeta two"}

# The lines of an editor's HTML data: each top-level block a line (or, read
# apart, a paragraph: `apart` is "\n\n"), a <br> a line break, except the
# last in its block (an empty paragraph's placeholder), an empty block an
# empty line. A line break left raw in the words is none: HTML shows it as
# a space (at a line's start or end, as after a <br> its data is written
# with, it shows nothing).
LINES_OF = """((html, apart = '\\n') => {
  const box = document.createElement('div');
  box.innerHTML = html;
  const read = node => {
    const kids = [...node.childNodes];
    if (kids.length && kids[kids.length - 1].nodeName === 'BR') kids.pop();
    return kids.map(n => n.nodeName === 'BR' ? '\\n' : n.nodeType === 3 ? n.data.replace(/\\n/g, '\\u23ce')
      : read(n)).join('');
  };
  return [...box.childNodes].filter(n => n.nodeType === 1 || n.data.trim())
    .map(n => n.nodeType === 1 ? read(n) : n.data.replace(/\\n/g, '\\u23ce')).join(apart).replace(/\\u00a0/g, ' ')
    .replace(/^\\u23ce+|\\u23ce+$/gm, '');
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
CK5_APART = LINES_OF + "(editors.id_body.getData(), '\\n\\n')"
TRIX_READY = "!!(document.querySelector('trix-editor') || {}).editor"
TRIX_HELD = "document.querySelector('trix-editor').editor.getDocument().toString().replace(/\\n$/, '')"
# Trix's blocks, each its text with its breaks.
TRIX_APART = ("document.querySelector('trix-editor').editor.getDocument().getBlocks()"
              ".map(b => b.toString().replace(/\\n$/, '')).join('\\n\\n')")
SUMMERNOTE_READY = "!!document.querySelector('.note-editable')"
SUMMERNOTE_HELD = LINES_OF + "($('#s').summernote('code'))"
SUMMERNOTE_APART = LINES_OF + "($('#s').summernote('code'), '\\n\\n')"

# Monaco as monaco-qt starts it: its AMD loader, then editor.main.
MONACO = """<div id="container" style="width:700px;height:160px"></div>
<script src="/lib/monaco/loader.js"></script>
<script>require.config({paths: {vs: "/lib/monaco"}});
require(["vs/editor/editor.main"], () => {
  window.editor = monaco.editor.create(document.getElementById("container"),
    {value: {old}, language: "javascript", fontFamily: "Verdana", automaticLayout: true});
});</script>"""

# Editor.js with the header and list tools, as the package's readme has it.
EDITORJS = """<script src="/lib/editorjs/editorjs.js"></script>
<script src="/lib/editorjs/header.js"></script>
<script src="/lib/editorjs/list.js"></script>
<div id="editorjs" style="width:700px"></div>
<script>window.editor = new EditorJS({holder: "editorjs", tools: {header: Header, list: List},
  data: {blocks: {old}}, onReady: () => { window.ready = true; }});</script>"""
# Each block a line: a paragraph's or heading's text, a list's items each a
# line; a <br> in a text a line break, a line break left raw none.
EDITORJS_LINES = """(apart => editor.save().then(data => data.blocks.map(block => {
  const texts = block.type === 'list' ? block.data.items.map(i => typeof i === 'string' ? i : i.content) : [block.data.text];
  return texts.map(html => {
    const box = document.createElement('div');
    box.innerHTML = html.replace(/\\n/g, '\\u23ce').replace(/<br\\s*\\/?>/gi, '\\n');
    return box.textContent.replace(/\\u00a0/g, ' ');
  }).join('\\n');
}).join(apart)))"""
EDITORJS_HELD = EDITORJS_LINES + "('\\n')"
EDITORJS_APART = EDITORJS_LINES + "('\\n\\n')"

# A ProseMirror document's lines: each top-level block a line (a list's
# items each one), a hard break a line break, a line break left raw in a
# text node none.
PM_LINES = """((editor, apart = '\\n') => editor.state.doc.content.content.map(block =>
  block.textBetween(0, block.content.size, '\\u0002', leaf => leaf.type.name === 'hardBreak' ? '\\u0001' : '')
    .replace(/\\n/g, '\\u23ce').replace(/[\\u0001\\u0002]/g, '\\n')).join(apart))"""

# django-prose-editor's default preset: its import map, its styles and the
# widget's textarea with the preset's configuration; default.js starts it
# and names the editor in its ready event.
PROSE_HEAD = """<link rel="stylesheet" href="/lib/prosemirror/material-icons.css">
<link rel="stylesheet" href="/lib/prosemirror/editor.css">
<script type="importmap">{"imports": {"django-prose-editor/editor": "/lib/prosemirror/editor.js",
  "django-prose-editor/configurable": "/lib/prosemirror/configurable.js"}}</script>
<script type="module" src="/lib/prosemirror/editor.js"></script>"""
PROSE = PROSE_HEAD + """
<script>document.addEventListener("prose-editor:ready", e => { window.editor = e.detail.editor; });</script>
<div style="width:700px"><textarea name="body" cols="40" rows="10" id="id_body"
  data-django-prose-editor-default='{"types":null,"history":true,"html":true,"typographic":true}'>{old}</textarea></div>
<script type="module" src="/lib/prosemirror/default.js"></script>"""
# A chat box of the same editor: Enter and Shift+Enter both send, counted
# in `sent`, through a Tiptap extension of the bundle's own.
PROSE_CHAT = PROSE_HEAD + """
<div style="width:700px"><textarea name="body" cols="40" rows="3" id="id_body">{old}</textarea></div>
<script type="module">
import {Document, Paragraph, HardBreak, Text, History, Extension, createTextareaEditor}
  from "django-prose-editor/editor";
window.sent = 0;
const SendOnEnter = Extension.create({name: "sendOnEnter", priority: 1000, addKeyboardShortcuts() {
  const send = () => { sent++; return true; };
  return {Enter: send, "Shift-Enter": send};
}});
window.editor = createTextareaEditor(document.getElementById("id_body"),
  [Document, Paragraph, HardBreak, Text, History, SendOnEnter]);
</script>"""

# django-tiptap-editor's widget: a textarea carrying its configuration,
# which the bundle mounts once the document is parsed.
TIPTAP = """<link rel="stylesheet" href="/lib/tiptap/tiptap.bundle.css">
<script src="/lib/tiptap/tiptap.bundle.js"></script>
{register}
<div style="width:700px"><textarea name="body" cols="40" rows="10" id="id_body"
  data-tiptap-config='{config}' data-tiptap-storage="html">{old}</textarea></div>"""
# The glue's default extensions, with one more that sends on Enter and on
# Shift+Enter, registered through the bundle's own registerExtension.
TIPTAP_DEFAULTS = ["bold", "italic", "underline", "strike", "code", "heading", "bulletList", "orderedList",
                   "listItem", "blockquote", "horizontalRule", "textAlign", "fontSize", "fontFamily", "color",
                   "highlight", "link", "image", "table", "subscript", "superscript", "characterCount"]
TIPTAP_SEND = """<script>window.sent = 0;
DjangoTipTap.registerExtension("sendOnEnter", () => DjangoTipTap.tiptap.Extension.create({
  name: "sendOnEnter", priority: 1000, addKeyboardShortcuts() {
    const send = () => { sent++; return true; };
    return {Enter: send, "Shift-Enter": send};
  }}));</script>"""
TIPTAP_READY = "!!(window.DjangoTipTap && DjangoTipTap.get('id_body'))"
TIPTAP_HELD = PM_LINES + "(DjangoTipTap.get('id_body'))"
TIPTAP_APART = PM_LINES + "(DjangoTipTap.get('id_body'), '\\n\\n')"

# 101editor's widget: its hidden textarea and the mount after it, with the
# package's default configuration.
LEXICAL = """<link rel="stylesheet" href="/lib/lexical/editor.css">
<div style="width:700px"><textarea name="body" cols="40" rows="10" class="editor101-textarea" style="display:none;"
  id="id_body">{old}</textarea><div class="editor101-mount"
  data-config='{"toolbar": "minimal", "uploadUrl": "/editor101/upload/", "csrfCookieName": "csrftoken", "language": "en"}'></div></div>
<script src="/lib/lexical/editor.bundle.js"></script>"""
LEXICAL_ROOT = "(document.querySelector('.editor101-mount [contenteditable]') || {}).__lexicalEditor"
# Lexical's own state: each top-level node a line (a list's items each one),
# a linebreak node a line break, and so a line break in a text: Lexical
# draws its text nodes' white space as it stands, and writes them out with
# it kept.
LEXICAL_LINES = """(apart => {
  const read = node => node.type === 'linebreak' ? '\\n' : node.type === 'text' ? node.text
    : (node.children || []).map(read).join(node.type === 'list' ? '\\n' : '');
  return """ + LEXICAL_ROOT + """.getEditorState().toJSON().root.children.map(read).join(apart);
})"""
LEXICAL_HELD = LEXICAL_LINES + "('\\n')"
LEXICAL_APART = LEXICAL_LINES + "('\\n\\n')"

# django-jodit's widget with the package's default configuration, started
# by its jodit-init.js.
JODIT_CONFIG = {"height": 400, "width": "100%", "toolbar": True, "spellcheck": True, "language": "auto",
                "theme": "auto", "toolbarButtonSize": "middle", "toolbarAdaptive": True, "showCharsCounter": True,
                "showWordsCounter": True, "showXPathInStatusbar": False, "askBeforePasteHTML": True,
                "askBeforePasteFromWord": True,
                "buttons": ["source", "|", "bold", "italic", "underline", "strikethrough", "|", "ul", "ol", "|",
                            "outdent", "indent", "|", "font", "fontsize", "brush", "paragraph", "|", "image",
                            "table", "link", "|", "align", "undo", "redo", "|", "hr", "eraser", "copyformat", "|",
                            "symbol", "fullsize", "print"],
                "uploader": {"insertImageAsBase64URI": True}, "removeButtons": []}
JODIT = """<link rel="stylesheet" href="/lib/jodit/jodit.min.css">
<script src="/lib/jodit/jodit.min.js"></script>
<div style="width:800px"><div class="django-jodit-widget" data-field-id="id_body" style="display: inline-block; width: 100%;">
<textarea name="body" cols="40" rows="10" id="id_body" data-jodit-config='""" + json.dumps(JODIT_CONFIG) + """'
  data-processed="0">{old}</textarea></div></div>
<script src="/lib/jodit/jodit-init.js"></script>"""
JODIT_READY = "!!(document.getElementById('id_body') || {}).joditEditor"
JODIT_HELD = LINES_OF + "(document.getElementById('id_body').joditEditor.value)"
JODIT_APART = LINES_OF + "(document.getElementById('id_body').joditEditor.value, '\\n\\n')"

# django-froala-editor's widget as it renders without upload views: the
# media it lists (the editor, the package's script, each default plugin and
# its styles), the textarea and the line that starts the editor.
FROALA_PLUGINS = ["align", "char_counter", "code_beautifier", "code_view", "colors", "draggable", "emoticons",
                  "entities", "file", "font_family", "font_size", "fullscreen", "help", "image", "image_manager",
                  "inline_style", "line_breaker", "link", "lists", "paragraph_format", "paragraph_style", "print",
                  "quick_insert", "quote", "save", "special_characters", "table", "url", "video", "word_paste"]
FROALA_STYLED = {"char_counter", "code_view", "colors", "draggable", "emoticons", "file", "fullscreen", "help",
                 "image", "image_manager", "line_breaker", "quick_insert", "special_characters", "table", "video"}
FROALA = "".join(
    [f'<link rel="stylesheet" href="/lib/froala/css/{css}">'
     for css in ["froala_editor.min.css", "froala_style.min.css", "froala-django.css"]]
    + [f'<link rel="stylesheet" href="/lib/froala/css/plugins/{p}.min.css">' for p in FROALA_PLUGINS if p in FROALA_STYLED]
    + ['<script src="/lib/froala/js/froala_editor.min.js"></script>',
       '<script src="/lib/froala/js/froala-django.js"></script>']
    + [f'<script src="/lib/froala/js/plugins/{p}.min.js"></script>' for p in FROALA_PLUGINS]) + """
<div style="width:800px"><textarea name="body" cols="40" rows="10" id="id_body">{old}</textarea></div>
<script>
    new FroalaEditor('#id_body',{"inlineMode": false, "imageUpload": false, "fileUpload": false})
</script>"""
FROALA_EDITOR = "FroalaEditor.INSTANCES[0]"
FROALA_READY = f"!!(window.FroalaEditor && FroalaEditor.INSTANCES && {FROALA_EDITOR} && {FROALA_EDITOR}.html)"
FROALA_HELD = LINES_OF + f"({FROALA_EDITOR}.html.get())"
FROALA_APART = LINES_OF + f"({FROALA_EDITOR}.html.get(), '\\n\\n')"

# TinyMCE 7 (django-tinymce) and CKEditor 4 (django-ckeditor), each in its
# frame over a textarea, and TinyMCE inline on the page's own block.
TINYMCE = """<script src="/lib/tinymce/tinymce.min.js"></script><textarea id="t">{old}</textarea>
<script>tinymce.init({selector: "#t", license_key: "gpl", promotion: false,
  init_instance_callback: () => { window.ready = true; }});</script>"""
TINYMCE_INLINE = """<script src="/lib/tinymce/tinymce.min.js"></script>
<div id="t" style="width:700px;min-height:100px;border:1px solid #999">{old}</div>
<script>tinymce.init({selector: "#t", inline: true, license_key: "gpl", promotion: false,
  init_instance_callback: () => { window.ready = true; }});</script>"""
TINYMCE_DATA = "tinymce.activeEditor.getContent()"
CKEDITOR4 = """<script src="/lib/ckeditor/ckeditor.js"></script><textarea id="c">{old}</textarea>
<script>CKEDITOR.replace("c", {versionCheck: false}).on("instanceReady", () => { window.ready = true; });</script>"""
CKEDITOR4_DATA = "CKEDITOR.instances.c.getData()"


# An editor that drops a text's empty line whichever way it goes in without
# a key (Editor.js, which makes a block of each pasted line and none of an
# empty one, nor a break between blocks of its own): the answer says so.
NO_EMPTY_LINES = {"longer, with an empty line": "its empty lines were left out",
                  "twelve lines": "its empty lines were left out"}
# Indented code, each line's spaces kept, into a rich-text editor: whether
# it draws them with no-break spaces or keeps a paste's spaces as ordinary
# ones in text that collapses (Jodit, Editor.js), the tree and the answer
# read the indentation the page holds.
WITH_CODE = {**TEXTS, **INDENTED}
WITH_PYTHON = {**TEXTS, "python": INDENTED["python"]}
RICH_WITH_CODE = {**RICH_TEXTS, **INDENTED}
RICH_WITH_PYTHON = {**RICH_TEXTS, "python": INDENTED["python"]}


def _row(name, page, ready, target, held, apart=None, guard=None, texts=None, fails=None):
    row = {"name": name, "page": page, "ready": ready, "target": target, "held": held}
    if apart:
        row["apart"] = apart
    if guard:
        row["guard"] = guard
    if texts:
        row["texts"] = texts
    if fails:
        row["fails"] = fails
    return row


def _both(name, page, old, empty_texts=None, **row):
    """The row empty (typed `empty_texts` where given) and holding `old`."""
    empty = dict(row, texts=empty_texts) if empty_texts else row
    return [_row(f"{name}, empty", page(""), **empty), _row(f"{name}, holding text", page(old), **row)]


def _page(template):
    return lambda old: template.replace("{old}", old)


def _toast(mode):
    return _page(TOASTUI.replace("{config}", json.dumps({"initialEditType": mode})))


def _editorjs(old):
    """Editor.js holding the old lines in one paragraph, as its Shift+Enter
    breaks them: the block a model types into."""
    blocks = [{"type": "paragraph", "data": {"text": old.replace("\n", "<br>")}}] if old else []
    return EDITORJS.replace("{old}", json.dumps(blocks))


def _tiptap(config, register=""):
    return _page(TIPTAP.replace("{config}", json.dumps(config)).replace("{register}", register))


ROWS = [
    *_both("CodeMirror 6 (datasette 1.0) in a form", _page(CODEMIRROR6), OLD,
           ready=CM6_READY, target=TEXTBOX, held=CM6_HELD, guard="submits === 0", texts=CODE_TEXTS),
    *_both("CodeMirror 5.57 (datasette 0.65) with line numbers in a form", _page(CODEMIRROR557),
           OLD, ready="!!window.editor", target=TEXTBOX, held=CM5_HELD, guard="submits === 0", texts=CODE_TEXTS),
    *_both("Toast UI Editor 3, markdown", _toast("markdown"), OLD,
           ready=TOAST_READY, target=TEXTBOX, held=TOAST_HELD, texts=WITH_CODE),
    *_both("Toast UI Editor 3, WYSIWYG", _toast("wysiwyg"), OLD,
           ready=TOAST_READY, target=TEXTBOX, held=TOAST_HELD, empty_texts=RICH_TEXTS),
    *_both("Quill 2 (panel)", _page(QUILL), OLD_HTML,
           ready="!!window.quill", target=TEXTBOX, held=QUILL_HELD, empty_texts=RICH_TEXTS),
    *_both("CKEditor 5 (django-ckeditor-5)", _page(CKEDITOR5), OLD_HTML,
           ready=CK5_READY, target=TEXTBOX, held=CK5_HELD, apart=CK5_APART, texts=WITH_PYTHON,
           empty_texts=RICH_WITH_PYTHON),
    *_both("CKEditor 4 (django-ckeditor) in its frame", _page(CKEDITOR4), OLD_HTML, ready="window.ready === true",
           target=TEXTBOX, held=LINES_OF + f"({CKEDITOR4_DATA})", apart=LINES_OF + f"({CKEDITOR4_DATA}, '\\n\\n')",
           empty_texts=SPACED_TEXTS),
    *_both("TinyMCE 7 (django-tinymce) in its frame", _page(TINYMCE), OLD_HTML, ready="window.ready === true",
           target=TEXTBOX, held=LINES_OF + f"({TINYMCE_DATA})", apart=LINES_OF + f"({TINYMCE_DATA}, '\\n\\n')",
           empty_texts=SPACED_TEXTS),
    *_both("TinyMCE 7 (django-tinymce) inline", _page(TINYMCE_INLINE), OLD_HTML, ready="window.ready === true",
           target=TEXTBOX, held=LINES_OF + f"({TINYMCE_DATA})", apart=LINES_OF + f"({TINYMCE_DATA}, '\\n\\n')",
           empty_texts=SPACED_TEXTS),
    *_both("Trix 2 (django-trix-widget)", _page(TRIX), OLD_HTML.replace("p>", "div>"),
           ready=TRIX_READY, target=TEXTBOX, held=TRIX_HELD, apart=TRIX_APART, texts=WITH_PYTHON,
           empty_texts=RICH_WITH_PYTHON),
    *_both("Summernote lite", _page(SUMMERNOTE), OLD_HTML,
           ready=SUMMERNOTE_READY, target=TEXTBOX, held=SUMMERNOTE_HELD, apart=SUMMERNOTE_APART,
           texts=WITH_PYTHON, empty_texts=RICH_WITH_PYTHON),
    *_both("Monaco 0.33 (monaco-qt)", lambda old: MONACO.replace("{old}", json.dumps(old)), OLD,
           ready="!!window.editor", target=TEXTBOX, held="editor.getValue()",
           texts={**CODE_TEXTS, "twelve lines": TWELVE}),
    *_both("Editor.js 2.29 with header and list", _editorjs, OLD,
           ready="window.ready === true", target=TEXTBOX, held=EDITORJS_HELD, apart=EDITORJS_APART,
           texts=WITH_CODE, empty_texts=RICH_WITH_CODE, fails=NO_EMPTY_LINES),
    *_both("ProseMirror (django-prose-editor)", _page(PROSE), OLD_HTML, ready="!!window.editor", target=TEXTBOX,
           held=PM_LINES + "(editor)", apart=PM_LINES + "(editor, '\\n\\n')", empty_texts=RICH_TEXTS),
    *_both("ProseMirror (django-prose-editor) as a chat box sending on Enter", _page(PROSE_CHAT), OLD_HTML,
           ready="!!window.editor", target=TEXTBOX, held=PM_LINES + "(editor)", guard="sent === 0"),
    *_both("Tiptap 3 (django-tiptap-editor)", _tiptap({}), OLD_HTML,
           ready=TIPTAP_READY, target=TEXTBOX, held=TIPTAP_HELD, apart=TIPTAP_APART, empty_texts=RICH_TEXTS),
    *_both("Tiptap 3 (django-tiptap-editor) as a chat box sending on Enter",
           _tiptap({"extensions": TIPTAP_DEFAULTS + ["sendOnEnter"]}, TIPTAP_SEND), OLD_HTML,
           ready=TIPTAP_READY, target=TEXTBOX, held=TIPTAP_HELD, guard="sent === 0"),
    *_both("Lexical (101editor)", _page(LEXICAL), OLD_HTML,
           ready=f"!!{LEXICAL_ROOT}", target=TEXTBOX, held=LEXICAL_HELD, apart=LEXICAL_APART, empty_texts=RICH_TEXTS),
    *_both("Jodit (django-jodit)", _page(JODIT), OLD_HTML,
           ready=JODIT_READY, target=TEXTBOX, held=JODIT_HELD, apart=JODIT_APART, texts=WITH_CODE,
           empty_texts=RICH_WITH_CODE),
    *_both("Froala (django-froala-editor)", _page(FROALA), OLD_HTML,
           ready=FROALA_READY, target=TEXTBOX, held=FROALA_HELD, apart=FROALA_APART, texts=WITH_PYTHON,
           empty_texts=RICH_WITH_PYTHON),
]
