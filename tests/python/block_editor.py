"""The block editor as Debian's wordpress package ships it, run alone: its
own scripts (React and the wp-* packages, in the order their dependency
lists give) and styles, served at /lib/wordpress/ beside the other widget
libraries, with the core blocks registered and an editor of a paragraph and
a list drawn by the package's own BlockEditorProvider and BlockList. No PHP
runs: the two files that list each script's dependencies are read here.

Each page holds, in order: a paragraph "Kept above.", the paragraph typed
into in the paragraph rows, a list of "Kept first", the list item typed into
in the list rows and "Kept last", and a paragraph "Kept below.". The row's
starting text is in its target; the other target holds "Other target.".

`ROWS` are rows of editor_table: "held" reads the package's data store
(wp.data.select('core/block-editor').getBlocks()): the blocks the typing
left where the target was, each paragraph (or list item) a line and each
hard break in one a line break; "guard" is true when every other block is
as it was, in its place."""
import json
import re

from editor_table import CODE, TEXTS, TWELVE
from widget_kit import LIBRARIES

_INCLUDES = LIBRARIES["wordpress"] / "wp-includes"

# The packages the page itself calls; the rest come in as their
# dependencies.
_ROOTS = ["wp-element", "wp-data", "wp-blocks", "wp-components", "wp-keyboard-shortcuts", "wp-block-editor",
          "wp-block-library"]
_STYLES = ["components/style", "block-editor/style", "block-editor/default-editor-styles", "block-library/style",
           "block-library/editor", "block-library/theme"]


def _dependencies(includes):
    """Each script handle's file and dependencies, as the package's own lists
    give them: the wp-* packages' in assets/script-loader-packages.min.php,
    the vendor scripts' (React and the polyfills) in script-loader.php,
    with the one line the package runs after lodash."""
    packages = (includes / "assets" / "script-loader-packages.min.php").read_text()
    deps = {}
    for name, listed in re.findall(r"'([a-z0-9-]+)\.min\.js' => array\('dependencies' => array\(([^)]*)\)", packages):
        deps["wp-" + name] = (f"js/dist/{name}.min.js", re.findall(r"'([^']+)'", listed))
    loader = (includes / "script-loader.php").read_text()
    vendor = re.search(r"\$vendor_scripts = array\((.*?)\n\t\);", loader, re.S).group(1)
    for line in vendor.splitlines():
        entry = re.match(r"\s*'([^']+)'\s*(?:=> array\(([^)]*)\))?,?\s*$", line)
        if entry:
            deps[entry.group(1)] = (f"js/dist/vendor/{entry.group(1)}.min.js",
                                    re.findall(r"'([^']+)'", entry.group(2) or ""))
    inline = dict(re.findall(r"add_inline_script\( '([a-z-]+)', '([^']*)' \)", loader))
    return deps, inline


def script_order(includes=_INCLUDES, roots=_ROOTS):
    """The scripts the roots need, each after its dependencies: (path, the
    inline script the package runs after it or None)."""
    deps, inline = _dependencies(includes)
    order, seen = [], set()

    def visit(handle):
        if handle in seen:
            return
        seen.add(handle)
        for dep in deps[handle][1]:
            visit(dep)
        order.append((deps[handle][0], inline.get(handle)))

    for root in roots:
        visit(root)
    return order


# The editor: a paragraph, a list of three items and a paragraph, the
# row's target holding the row's text. The blocks live in the package's
# default data store (no sub-registry), where a model of the page reads
# them too.
EDITOR = r"""
<div id="editor" style="width:640px;margin:20px"></div>
<script>
(function () {
  var el = wp.element.createElement, be = wp.blockEditor, create = wp.blocks.createBlock;
  wp.blockLibrary.registerCoreBlocks();
  var START = %(start)s, TARGET = %(target)s;
  function para(text) { return create('core/paragraph', {content: text}); }
  function item(text) { return create('core/list-item', {content: text}); }
  var target = TARGET === 'paragraph' ? para(START) : item(START);
  var other = TARGET === 'paragraph' ? item('Other target.') : para('Other target.');
  var items = [item('Kept first'), TARGET === 'paragraph' ? other : target, item('Kept last')];
  var blocks = [para('Kept above.'), TARGET === 'paragraph' ? target : other, create('core/list', {}, items),
                para('Kept below.')];
  // What the rows read: the blocks around the target by their ids, and
  // every block as it started but the target.
  function shape(list, skip) {
    return list.filter(function (b) { return skip.indexOf(b.clientId) < 0; }).map(function (b) {
      return [b.clientId, b.name, b.attributes.content === undefined ? null : String(b.attributes.content),
              shape(b.innerBlocks, skip)];
    });
  }
  var siblings = TARGET === 'paragraph' ? blocks : items, at = siblings.indexOf(target);
  window.blockRow = {
    target: target.clientId,
    before: siblings[at - 1].clientId,
    after: siblings[at + 1].clientId,
    parent: TARGET === 'paragraph' ? null : blocks[2].clientId,
    kind: target.name,
    started: JSON.stringify(shape(blocks, [target.clientId]))
  };
  function Editor() {
    var state = wp.element.useState(blocks);
    return el(wp.keyboardShortcuts.ShortcutProvider, null,
      el(wp.components.SlotFillProvider, null,
        el(be.BlockEditorProvider, {value: state[0], onInput: state[1], onChange: state[1], useSubRegistry: false},
          el(be.BlockEditorKeyboardShortcuts.Register),
          el(be.BlockTools, null,
            el('div', {className: 'editor-styles-wrapper'},
              el(be.BlockSelectionClearer, null,
                el(be.WritingFlow, null, el(be.ObserveTyping, null, el(be.BlockList)))))),
          el(wp.components.Popover.Slot))));
  }
  wp.element.render(el(Editor), document.getElementById('editor'));
  // Below the editor's 782 px breakpoint (the tests' browser is 800 px wide)
  // a block inside another is covered until a click selects its parent; a
  // wider screen lets the first click through. The list item starts
  // selected, as a person's two clicks would leave it.
  if (TARGET !== 'paragraph') {
    var select = setInterval(function () {
      if (!wp.data.select('core/block-editor').getBlock(target.clientId)) return;
      clearInterval(select);
      wp.data.dispatch('core/block-editor').selectBlock(target.clientId);
    }, 20);
  }
})();
</script>"""

# The blocks that took the target's place, between its two neighbours.
_PRODUCED = """(function () {
  var s = wp.data.select('core/block-editor'), row = window.blockRow;
  var parent = row.parent && s.getBlock(row.parent);
  if (row.parent && !parent) return {produced: null};
  var list = parent ? parent.innerBlocks : s.getBlocks();
  var ids = list.map(function (b) { return b.clientId; });
  var from = ids.indexOf(row.before), to = ids.indexOf(row.after);
  return {list: list, from: from, to: to, produced: from < 0 || to < from ? null : list.slice(from + 1, to)};
})()"""

# A block's lines: its rich text with each hard break a line break; a block
# of another kind, or one with blocks inside, reads as such and so matches
# no typed line. The blocks a line apart, or read apart as paragraphs.
LINES = """(function (p, apart) {
  if (!p.produced) return '(the blocks around the target, or their list, are gone)';
  return p.produced.map(function (b) {
    if (b.name !== window.blockRow.kind || b.innerBlocks.length)
      return '(' + b.name + ' holding ' + b.innerBlocks.length + ' blocks)';
    var box = document.createElement('div');
    box.innerHTML = String(b.attributes.content).replace(/<br\\s*\\/?>/gi, '\\n');
    return box.textContent;
  }).join(apart);
})(%s, %%s)""" % _PRODUCED
HELD = LINES % "'\\n'"
APART = LINES % "'\\n\\n'"

GUARD = """(function (p) {
  if (!p.produced) return false;
  var skip = p.produced.map(function (b) { return b.clientId; });
  function shape(list) {
    return list.filter(function (b) { return skip.indexOf(b.clientId) < 0; }).map(function (b) {
      return [b.clientId, b.name, b.attributes.content === undefined ? null : String(b.attributes.content),
              shape(b.innerBlocks)];
    });
  }
  return JSON.stringify(shape(wp.data.select('core/block-editor').getBlocks())) === window.blockRow.started;
})(%s)""" % _PRODUCED

READY = ("!!(window.blockRow && document.querySelector('[data-block=\"' + blockRow.target + '\"]') "
         "&& wp.data.select('core/block-editor').getBlocks().length === 4 && (blockRow.kind === 'core/paragraph' "
         "|| wp.data.select('core/block-editor').isBlockSelected(blockRow.target)))")


def page(target, start):
    """The page body: the package's styles and scripts, then the editor."""
    links = "".join(f'<link rel="stylesheet" href="/lib/wordpress/wp-includes/css/dist/{name}.min.css">'
                    for name in _STYLES)
    scripts = []
    if _INCLUDES.is_dir():
        for path, after in script_order():
            scripts.append(f'<script src="/lib/wordpress/wp-includes/{path}"></script>')
            if after:
                scripts.append(f"<script>{after}</script>")
    return links + "".join(scripts) + EDITOR % {"start": json.dumps(start), "target": json.dumps(target)}


# The tree line of the block typed into: the paragraph's editable box after
# "Kept above.", the list item's text box after "Kept first".
PARAGRAPH = r'value="Kept above\." editable>Paragraph block</p>\n *\[(?P<id>\d+)\] <p role="document"[^\n]* editable>'
LIST_ITEM = (r'value="Kept first" editable>List text</div>\n *\[\d+\] <li role="document">[^\n]*\n'
             r' *\[(?P<id>\d+)\] <div role="textbox"[^\n]* editable>')


# Given as a paste (no key may give a block its line breaks), a text goes
# into paragraphs, a paragraph break where the text has an empty line and
# hard breaks at its other line breaks: the paragraph holds it. A list
# item's empty line is no item of the list's, nor a break between two, and a
# line's leading spaces are none of a block's text: the answer says so.
NO_EMPTY_LINES = {"longer, with an empty line": "its empty lines were left out",
                  "twelve lines": "its empty lines were left out"}
NO_INDENTATION = {"code": "the page changed its lines' indentation as it went in"}


def row(name, target, start, pattern, code=False):
    out = {"name": name, "page": page(target, start), "ready": READY, "target": pattern, "held": HELD,
           "apart": APART, "guard": GUARD}
    fails = {} if target == "paragraph" else dict(NO_EMPTY_LINES)
    # The empty block also gets twelve lines with an empty one among them.
    if not start:
        out["texts"] = {**TEXTS, "twelve lines": TWELVE}
    if code:
        out["texts"] = {**out.get("texts", TEXTS), "code": CODE}
        fails.update(NO_INDENTATION)
    if fails:
        out["fails"] = fails
    return out


ROWS = [
    row("block editor paragraph, empty", "paragraph", "", PARAGRAPH, code=True),
    row("block editor paragraph, holding text", "paragraph", "Old words here.", PARAGRAPH),
    row("block editor list item, empty", "list-item", "", LIST_ITEM, code=True),
    row("block editor list item, holding text", "list-item", "Old item words.", LIST_ITEM),
]
