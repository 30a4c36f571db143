#include "controller/field_words.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "controller/coerce.hpp"
#include "lib/number_text.hpp"
#include "tree/page_text.hpp"
#include "tree/text.hpp"

namespace an::controller {

namespace {

std::optional<double> finite_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// At most `limit` code points of valid UTF-8, with an ellipsis when cut.
std::string clip_code_points(std::string_view s, std::size_t limit) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (points++ == limit) return fmt::format("{}…", s.substr(0, i));
  }
  return std::string(s);
}

std::string characters(std::uint64_t n) { return fmt::format("{} character{}", n, n == 1 ? "" : "s"); }
std::string characters_of(std::string_view text) { return characters(tree::count_scalars(text)); }

}  // namespace

// Plain elements are let through before the click: many editors are a
// plain element whose click focuses a text area of their own, and the
// check after the click decides. Controls whose click does something else
// (toggles, submits, follows a link, opens a file chooser) are refused
// before they are clicked, so a refused input changes nothing.
const std::string_view kFieldCheckFunction = R"js(function (phase, drawn) {
  var me = this;
  if (!me.isConnected || (drawn && !drawn.isConnected)) return { gone: true };
  var textTypes = ['text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  var label = me.tagName === 'LABEL' ? me.control : null;
  function up(n) { return n.parentNode || n.host || (n.defaultView && n.defaultView.frameElement) || null; }
  function inside(n, root) { for (; n; n = up(n)) if (n === root) return true; return false; }
  function control(e) {
    var t = e.tagName;
    if (t === 'TEXTAREA' || (t === 'INPUT' && textTypes.indexOf(e.type) >= 0)) {
      if (e.disabled) return 'a disabled field';
      if (e.readOnly) return 'a read-only field';
      return '';
    }
    if (t === 'INPUT') {
      if (e.type === 'checkbox') return 'a checkbox';
      if (e.type === 'radio') return 'a radio button';
      return 'a ' + e.type + ' input';
    }
    if (t === 'BUTTON') return 'a button';
    if (t === 'A' && e.hasAttribute('href') && !e.isContentEditable) return 'a link';
    return null;
  }
  var named = drawn || label || me;
  if (phase === 'before') {
    if (named.tagName === 'SELECT') return { select: true };
    var k = control(named);
    return k ? { refuse: k } : { ok: true };
  }
  // The focus as far in as it goes: into shadow trees, and into the
  // document of a frame that has it (a rich-text editor's body).
  var a = me.ownerDocument.activeElement;
  for (var next = a; next; next = (a.shadowRoot || a.contentDocument || {}).activeElement) a = next;
  // A document's body holds the focus when nothing else does, except an
  // editor's own body, editable, in a document that has the focus.
  var idle = !a || (a === a.ownerDocument.body && !(a.isContentEditable && a.ownerDocument.hasFocus()));
  // A field that another element draws is reached only when it has the
  // focus itself: the element around it may hold other fields.
  var ours = !idle && (drawn ? a === drawn :
      (a === me || inside(a, me) || a === label || (me.isContentEditable && inside(me, a))));
  if (!ours) {
    // Read again a moment later: a page may move the focus after the press
    // (an editor that focuses its key field in a timer).
    var own = control(named);
    if (own === '' || named.isContentEditable) return { elsewhere: true };
    return { refuse: own || 'not a field', elsewhere: true };
  }
  if (a.isContentEditable) return { ok: true, region: true };
  var kind = control(a);
  if (kind === '') return { ok: true };
  return { refuse: kind || 'not a field' };
})js";

// The option texts are what the drop-down shows (`text` collapses the
// white space the markup has). Disabled options and drop-downs cannot be
// chosen by a person, so they are not chosen here either. A drop-down the
// page draws masked (-webkit-text-security) says so: its options are
// answered by their lengths.
const std::string_view kChooseOptionFunction = R"js(function (wanted) {
  var me = this;
  if (!me.isConnected) return { gone: true };
  var sel = me.tagName === 'LABEL' ? me.control : me;
  if (!sel || sel.tagName !== 'SELECT') return { refuse: 'not a drop-down' };
  if (sel.disabled) return { refuse: 'a disabled drop-down' };
  var cs = sel.ownerDocument.defaultView.getComputedStyle(sel);
  var hide = !!cs.webkitTextSecurity && cs.webkitTextSecurity !== 'none';
  function said(out) { if (hide) out.masked = true; return out; }
  var opts = Array.prototype.slice.call(sel.options);
  var usable = opts.filter(function (o) { return !o.disabled && !(o.parentNode && o.parentNode.disabled); });
  var loose = wanted.trim().toLowerCase();
  var pick = usable.find(function (o) { return o.text === wanted; }) ||
      usable.find(function (o) { return o.text.trim().toLowerCase() === loose; }) ||
      usable.find(function (o) { return o.value === wanted; });
  if (!pick) return said({ options: opts.map(function (o) { return o.text; }) });
  var before = opts.map(function (o) { return o.selected; });
  if (sel.multiple) opts.forEach(function (o) { o.selected = o === pick; });
  else pick.selected = true;
  sel.focus();
  var changed = opts.some(function (o, i) { return o.selected !== before[i]; });
  if (changed) {
    sel.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return said({ chosen: pick.text });
})js";

// The press needs the scanner's clipping rules, read at the moment of the
// press: the scanner applies them to its snapshot (tree/walk.cpp,
// DocWalk::mark_regions), and both change together; one table of cases
// (CLIPPING_CASES, tests/python/test_pointer_tools.py) is run against both. An element whose
// overflow (either axis) is anything but visible cuts what lies inside it to
// its border box; the root's overflow, and the body's while the root's is
// visible, belong to the viewport and cut nothing here; a fixed element
// escapes every clipping ancestor, an absolutely positioned one those inside
// its containing block (the nearest relative, sticky, absolute or fixed
// ancestor); an element without a box of its own (display: contents) passes
// its ancestors' cut on. Ancestors are followed up through shadow hosts,
// not out of the element's document.
const std::string_view kVisiblePartFunction = R"js(function (drawn, numbers) {
  var me = this;
  if (!me.isConnected) return { gone: true };
  var view = me.ownerDocument.defaultView, root = me.ownerDocument.documentElement;
  function clips(cs) {
    return (cs.overflowX !== '' && cs.overflowX !== 'visible') || (cs.overflowY !== '' && cs.overflowY !== 'visible');
  }
  function positioned(p) { return p === 'relative' || p === 'sticky' || p === 'absolute' || p === 'fixed'; }
  var rootClips = !!root && clips(view.getComputedStyle(root));
  var box = me.getBoundingClientRect();
  var l = box.left, t = box.top, r = box.right, b = box.bottom;
  var pos = view.getComputedStyle(me).position;
  for (var a = me.parentNode || me.host; a && pos !== 'fixed'; a = a.parentNode || a.host) {
    if (a.nodeType !== 1) continue;
    var cs = view.getComputedStyle(a);
    if (cs.display === 'contents') continue;
    if (pos === 'absolute' && !positioned(cs.position)) continue;
    var name = a.nodeName.toLowerCase();
    if (name === 'html' ? false : name === 'body' ? rootClips && clips(cs) : clips(cs)) {
      var c = a.getBoundingClientRect();
      l = Math.max(l, c.left), t = Math.max(t, c.top), r = Math.min(r, c.right), b = Math.min(b, c.bottom);
    }
    pos = cs.position;
  }
  var w = box.right - box.left, h = box.bottom - box.top;
  if (!(w > 0) || !(h > 0)) return { cut: [0, 0, 0, 0] };
  if (!(r > l) || !(b > t)) return { hidden: true };
  var out = { cut: [(l - box.left) / w, (t - box.top) / h, (box.right - r) / w, (box.bottom - b) / h] };
  // What a press would land on: the element, something inside it, or a label
  // of it takes the press; anything else covers it there.
  l = Math.max(l, 0), t = Math.max(t, 0), r = Math.min(r, view.innerWidth), b = Math.min(b, view.innerHeight);
  if (!(r > l) || !(b > t)) return out;
  var scope = me.getRootNode && me.getRootNode().elementFromPoint ? me.getRootNode() : me.ownerDocument;
  var labels = me.labels ? Array.prototype.slice.call(me.labels) : [];
  // The control a label names takes a press on the label as its own.
  var named = me.tagName === 'LABEL' ? me.control : null;
  // A press must not land on another control inside the element (a link in
  // "I accept the terms"): that one would take the press instead. Such a
  // control is one the tree numbered on its own: a button, link, field or
  // element of a control's role, or one it numbered for a hidden control it
  // draws (their nodes follow `numbers`, which gives each one's number and
  // whether it draws one). One the tree did not number (a button inside a
  // link, under the link's number) is part of the element, except in a
  // control that this element draws, or a check box, radio or switch drawn
  // with its words: any control inside those takes the press from them.
  var own = Array.prototype.slice.call(arguments, 2);
  var target = drawn || me;
  var toggle = target.tagName === 'INPUT' ? target.type === 'checkbox' || target.type === 'radio' :
      /^(checkbox|radio|switch)$/.test((target.getAttribute('role') || '').trim().toLowerCase());
  var strict = !!drawn || toggle;
  var roles = new RegExp('^(button|link|checkbox|radio|switch|textbox|searchbox|combobox|listbox|option|' +
      'menuitem|menuitemcheckbox|menuitemradio|slider|spinbutton|tab|treeitem)$');
  function control(n) {
    var t = n.tagName;
    if (t === 'BUTTON' || t === 'INPUT' || t === 'SELECT' || t === 'TEXTAREA' || (t === 'A' && n.hasAttribute('href')))
      return true;
    return roles.test((n.getAttribute('role') || '').trim().toLowerCase());
  }
  function other(n) {
    if (n === me || n === drawn || n === named || n.nodeType !== 1) return false;
    var k = own.indexOf(n);
    return k >= 0 ? numbers[k].draws || control(n) : strict && control(n);
  }
  // Who takes a press on `e`: the element (me), the first other control met
  // on the way up to it, or none when the way never reaches it.
  function taker(e) {
    var first = null;
    for (var n = e; n; n = n.parentNode || n.host) {
      if (n === me || labels.indexOf(n) >= 0) return first || me;
      if (!first && other(n)) first = n;
    }
    return null;
  }
  function takes(e) { return !!e && taker(e) === me; }
  function at(x, y) { return [(x - box.left) / w, (y - box.top) / h]; }
  // A toggle's words often take no press (only its bar and knob do): the
  // part drawn as the control is the first box inside it with no words of
  // its own that a press reaches, in its shadow tree too (a toolkit's
  // switch draws its bar and knob there), tried where that tree is hit.
  if (toggle) {
    var stack = [me], seen = 0;
    while (stack.length && seen < 200) {
      var p = stack.pop(), kids = Array.prototype.slice.call(p.children || []);
      if (p.shadowRoot) kids = Array.prototype.slice.call(p.shadowRoot.children).concat(kids);
      for (var k = kids.length - 1; k >= 0; k--) stack.push(kids[k]);
      if (p === me) continue;
      seen++;
      if (other(p) || /\S/.test(p.textContent || '')) continue;
      var q = p.getBoundingClientRect();
      var ql = Math.max(q.left, l), qt = Math.max(q.top, t), qr = Math.min(q.right, r), qb = Math.min(q.bottom, b);
      if (q.width < 4 || q.height < 4 || !(qr > ql) || !(qb > qt)) continue;
      var px = (ql + qr) / 2, py = (qt + qb) / 2, hit = p.getRootNode();
      if (takes((hit.elementFromPoint ? hit : scope).elementFromPoint(px, py))) { out.at = at(px, py); return out; }
    }
  }
  var cx = (l + r) / 2, cy = (t + b) / 2, cover = scope.elementFromPoint(cx, cy);
  if (!cover || takes(cover)) { out.at = at(cx, cy); return out; }
  // Covered at the centre: the uncovered point nearest to it, on a grid
  // over the part in view.
  var best = null, far = Infinity;
  for (var i = 0; i < 7; i++) for (var j = 0; j < 5; j++) {
    var x = l + (i + 0.5) * (r - l) / 7, y = t + (j + 0.5) * (b - t) / 5, d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (d < far && takes(scope.elementFromPoint(x, y))) best = [x, y], far = d;
  }
  if (best) { out.at = at(best[0], best[1]); return out; }
  // A control inside the element covers it everywhere: named by its number
  // when the tree gave it one.
  var inner = taker(cover);
  if (inner && own.indexOf(inner) >= 0) return { inside: numbers[own.indexOf(inner)].n };
  if (inner) cover = inner;
  function clip(v) { v = String(v).replace(/\s+/g, ' ').trim(); return v.length > 40 ? v.slice(0, 40) + '…' : v; }
  var what = { tag: cover.nodeName.toLowerCase() }, cls = cover.getAttribute('class');
  if (cover.id) what.id = clip(cover.id);
  else if (cls && cls.trim()) what['class'] = clip(cls.trim().split(/\s+/)[0]);
  var said = clip(cover.innerText || cover.textContent || ''), cs = view.getComputedStyle(cover);
  // Words the page draws masked are answered by their length.
  if (said && cs.webkitTextSecurity && cs.webkitTextSecurity !== 'none')
    what.masked = Array.from(String(cover.innerText || cover.textContent).replace(/\s+/g, ' ').trim()).length;
  else if (said) what.said = said;
  return { covered: what };
})js";

const std::string_view kSameDocumentFunction = R"js(function (n) {
  return !!n && n.ownerDocument === this.ownerDocument;
})js";

// The state a press on a check box, radio or switch is meant to change: a
// native one's own, else the one its role and aria-checked state say (a
// role without aria-checked says nothing a press could be judged by). A
// press on a label is one on the control it names, and is judged by it.
const std::string_view kToggleStateFunction = R"js(function () {
  var e = this;
  if (!e.isConnected) return { gone: true };
  if (e.tagName === 'LABEL' && e.control) e = e.control;
  if (e.tagName === 'INPUT' && (e.type === 'checkbox' || e.type === 'radio'))
    return { kind: e.type, state: e.indeterminate ? 'mixed' : e.checked ? 'checked' : 'unchecked' };
  var role = (e.getAttribute('role') || '').trim().toLowerCase();
  if (!/^(checkbox|radio|switch)$/.test(role) || !e.hasAttribute('aria-checked')) return {};
  var a = e.getAttribute('aria-checked').trim().toLowerCase();
  var on = role === 'switch' ? ['on', 'off'] : ['checked', 'unchecked'];
  return { kind: role, state: a === 'mixed' ? 'mixed' : a === 'true' ? on[0] : on[1] };
})js";

// How a text field or an editor is read back after a text went in, and the
// verdict. A native field is its value. An editor is the lines its drawing
// element shows: a block starts and ends a line, a <br> or a kept line
// break ends one (so an empty paragraph holding only a <br> is an empty
// line, and the <br> an editor leaves at a block's end adds none), and what
// is hidden from assistive technology (unless it shows the text cursor),
// not displayed, a field's own content or a gutter beside the lines is no
// text. A line of white space an editor keeps as typed is a line.
//
// An editor's lines must be the typed lines as they stand: white space at
// their ends, invisible format characters and the no-break spaces an
// editable region draws spaces with aside, and the indentation of text
// whose white space collapses (it does not show). An added line, bracket
// or indentation counts: an editor that changed the text as it went in
// holds something else than was typed. Empty lines count where the editor
// shows more of them than were typed (in an editable region, where an
// empty line is always drawn by a break of its own, fewer too). An editor
// that holds a text in paragraphs, its line breaks as breaks inside them,
// holds an empty line as the boundary between two where it draws them
// apart as a reader sees an empty line (a paragraph's margin, measured on
// the rows as the screen draws them): read as
// paragraphs, its lines must be the typed ones, with such a boundary
// exactly where the text has an empty line.
//
// A native field is compared as a reader would, each line by its letters
// and digits, case aside, since pages format what a field holds (a mask's
// punctuation, a completion after the typed part). A field whose value did
// not change and took no input event refused the text, whatever it held
// before. A field the page emptied, or left for another, took the text
// where the page shows it as typed, its words in their order: in what the
// page added or changed since (a tag made of it, a list item) where the
// page now shows the words more often than before the typing, or in the
// values of the fields it went on to (the boxes of a split code, read in
// order, one character each running into the next). Text the page held
// before, drew again as it was or rewrote with the words already in it is
// no sign of the typing, nor letters that run together into other words.
//
// Where the lines differ, the verdict says how: run together, out of
// order, extra or missing empty lines, changed, changed only in the
// lines' indentation, cut short, or the old text kept beside the new. What
// a masked field holds is never answered, only its length: a password
// field, and any field or editor whose text the page draws masked
// (-webkit-text-security, its own or inherited).
const std::string_view kTypedTextFunction = R"js(function (text, mode, field, before) {
  var me = this;
  function deep(d) {
    var a = d.activeElement;
    for (var next = a; next; next = (a.shadowRoot || a.contentDocument || {}).activeElement) a = next;
    return a;
  }
  function native() {
    if (me.tagName === 'INPUT' || me.tagName === 'TEXTAREA') return me;
    if (me.tagName === 'LABEL' && me.control) return me.control;
    var a = deep(me.ownerDocument);
    return a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA') ? a : null;
  }
  function masked(f) {
    if (f.type === 'password') return true;
    var view = f.ownerDocument.defaultView, cs = view && view.getComputedStyle(f);
    return !!cs && !!cs.webkitTextSecurity && cs.webkitTextSecurity !== 'none';
  }
  // Whether the page draws any text inside the elements masked.
  function masks(roots) {
    return roots.some(function (root) {
      var w = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (var n = w.nextNode(); n; n = w.nextNode())
        if (n.parentElement && /\S/.test(n.data) && masked(n.parentElement)) return true;
      return false;
    });
  }
  // A line's white space as the page holds it, as the scanner reads an
  // editor's line: pre, pre-wrap and break-spaces keep their spaces;
  // elsewhere the spaces a line starts with are its indentation (an editor
  // may keep a pasted line's spaces as ordinary ones in text that
  // collapses), a no-break space, with which an editor draws the spaces it
  // keeps, is a space of the line's own wherever it stands, and any other
  // run of white space reads as one space. Beside the lines, `walls`
  // says of each whether a block boundary stands before it (a paragraph
  // starts there) or a line break, and `ends` where a reader sees it, to
  // measure the gap between two lines: where its drawn text starts and
  // ends (the first and the last piece of a text node with a visible
  // character in it), or for a line with none, its first piece of white
  // space and the break that ends it; and all that stands on its rows
  // (each piece of its drawn text, an image, an inline block), which may
  // make a row taller than its own line height.
  function lines(root) {
    var out = [], walls = [], ends = [], cur = '', open = false, lead = true, gap = false, wall = true;
    var first = null, last = null, space = null, stands = [];
    function end(br) {
      out.push(cur); walls.push(wall);
      ends.push({ first: first, last: last, space: space, br: br || null, stands: stands });
      cur = ''; open = false; lead = true; gap = false; wall = false; first = last = space = null; stands = [];
    }
    function drop() { cur = ''; lead = true; gap = false; first = last = space = null; stands = []; }
    // The part of a piece of a text node that a reader sees: from its first
    // visible character to its last.
    function drawn(node, from, t) {
      var a = t.search(/[^\s\p{Cf}]/u);
      if (a < 0) {
        if (t && !space) space = { node: node, from: from, to: from + t.length };
        return;
      }
      last = { node: node, from: from + a, to: from + t.replace(/[\s\p{Cf}]+$/u, '').length };
      if (!first) first = last;
      stands.push(last);
    }
    function add(t, kept) {
      if (!kept) {
        // The spaces a line starts with, ordinary and no-break, when no
        // other white space follows them (a line break or a tab there is
        // the markup's own layout): the indentation the page holds.
        var m = lead && !gap && /^[ \u00a0]+/.exec(t), indent = m && !/[\t\n\r\f]/.test(t.charAt(m[0].length)) ? m[0] : '';
        t = t.slice(indent.length).replace(/[ \t\n\r\f]+/g, ' ');
        if (!indent && (lead || gap)) t = t.replace(/^ /, '');
        t = indent + t;
      }
      if (!t) return;
      cur += t;
      gap = !kept && / $/.test(t);
      if (kept || /[^ \t\n\r\f]/.test(t)) open = true;
      lead = false;
    }
    function walk(n) {
      var view = n.ownerDocument.defaultView;
      if (n.nodeType === 3) {
        var cs = n.parentElement && view.getComputedStyle(n.parentElement);
        if (!cs || cs.visibility !== 'visible') return;
        var kept = /^(pre|pre-wrap|break-spaces)$/.test(cs.whiteSpace), at = 0;
        if (kept || cs.whiteSpace === 'pre-line')
          n.data.split('\n').forEach(function (t, i) {
            if (i) end();
            add(t, kept); drawn(n, at, t); at += t.length + 1;
          });
        else { add(n.data, false); drawn(n, 0, n.data); }
        return;
      }
      if (n.nodeType !== 1) return;
      var style = view.getComputedStyle(n);
      // What stands on the row beside the text: a replaced element or an
      // inline block in the flow of the line, drawn.
      if (n !== root && (/^inline-/.test(style.display) ||
           (style.display === 'inline' && /^(img|svg|video|canvas|iframe|object|embed|audio)$/i.test(n.tagName))) &&
          style.float === 'none' && !/^(absolute|fixed)$/.test(style.position) && style.visibility === 'visible')
        stands.push(n);
      function turns(cursor) {
        return n !== root && !!n.parentElement && style.cursor === cursor &&
            view.getComputedStyle(n.parentElement).cursor !== cursor;
      }
      // What an editor hides from assistive technology is no text of it,
      // unless it shows the text cursor over it (an editor whose key field
      // speaks for its lines hides them, as Monaco does), as the scanner
      // reads it.
      if (n.getAttribute('aria-hidden') === 'true' && !turns('text')) return;
      if (/^(SCRIPT|STYLE|TEXTAREA|NOSCRIPT|TEMPLATE)$/.test(n.tagName)) return;
      // A gutter beside an editor's lines (line numbers, fold marks) that
      // the editor does not hide is no text of it either, as the scanner
      // reads it: it shows the arrow where its parent shows another
      // pointer, it is placed apart from the flow of the lines, and it
      // holds no letter. A page's own lines are text whatever their pointer.
      if (turns('default') && /^(absolute|fixed)$/.test(style.position) && !/\p{L}/u.test(n.textContent)) return;
      if (n.tagName === 'BR') return end(n);
      var display = style.display, block = !/^(inline|contents)/.test(display);
      if (display === 'none') return;
      if (block) { if (open) end(); else drop(); wall = true; }
      for (var c = n.firstChild; c; c = c.nextSibling) walk(c);
      if (block) { if (open) end(); else drop(); wall = true; }
    }
    walk(root);
    if (open) end();
    out.walls = walls;
    out.ends = ends;
    return out;
  }
  // The scale an element is drawn at (its zoom and the transforms over
  // it): as the box it stands in is drawn to its width as laid out (a box
  // whose whole pixels leave the ratio near exact), and by any zoom
  // between the two.
  function scale(e) {
    var view = e.ownerDocument.defaultView, b = e;
    while (b && (!(b.offsetWidth > 0) || /^(inline|contents)$/.test(view.getComputedStyle(b).display))) b = b.parentElement;
    var w = b ? b.getBoundingClientRect().width : 0;
    if (!(w > 0)) return 1;
    var zoom = e.currentCSSZoom > 0 && b.currentCSSZoom > 0 ? e.currentCSSZoom / b.currentCSSZoom : 1;
    return w / b.offsetWidth * zoom;
  }
  // The rects a piece of a text node is drawn in, each a row; read once,
  // as a line is measured at both its ends.
  function rects_of(piece) {
    if (piece.rects) return piece.rects;
    if (!piece.node.isConnected) return [];
    var r = piece.node.ownerDocument.createRange();
    r.setStart(piece.node, piece.from);
    r.setEnd(piece.node, piece.to);
    return piece.rects = Array.prototype.filter.call(r.getClientRects(), function (b) { return b.width > 0 && b.height > 0; });
  }
  // The band a row of text (or a break) takes, as CSS stacks a line: its
  // drawn height with the leading its line height adds above and below
  // (none where that is `normal`), and that line height, in the units the
  // screen draws.
  function band(r, holder) {
    var height = parseFloat(holder.ownerDocument.defaultView.getComputedStyle(holder).lineHeight) * scale(holder);
    var pitch = height > 0 ? height : r.height, lead = (pitch - r.height) / 2;
    return { top: r.top - lead, bottom: r.bottom + lead, pitch: pitch };
  }
  // The first or the last row a line takes on the screen: the band of its
  // text there, grown by all else that stands on that row (its other text,
  // a larger word among it, an image, an inline block), and the line pitch
  // of that text, all in the units the screen draws. A line with no
  // visible character takes the row of the spaces it draws, else that of
  // the break that ends it. Null where the line shows nothing there.
  function row(line, lowest) {
    var piece = line.first ? (lowest ? line.last : line.first) : line.space, holder = piece && piece.node.parentElement;
    var rows = piece ? rects_of(piece) : [];
    if (!rows.length && !line.first && line.br) {
      holder = line.br;
      rows = Array.prototype.filter.call(line.br.getClientRects(), function (b) { return b.height > 0; });
    }
    if (!rows.length) return null;
    var r = rows[lowest ? rows.length - 1 : 0], own = band(r, holder), high = own.top, low = own.bottom;
    // On that row: it shares at least half its height, or half the band's,
    // with the band (not a neighbouring row a tight line height lets in).
    function meets(b) {
      var shared = Math.min(b.bottom, own.bottom) - Math.max(b.top, own.top);
      return b.height > 0 && shared > Math.min(b.height, own.bottom - own.top) / 2;
    }
    function grow(b) { high = Math.min(high, b.top); low = Math.max(low, b.bottom); }
    line.stands.forEach(function (s) {
      // Text drawn no higher and no lower than the line's own (its font,
      // as most of a line is) adds nothing.
      if (s.node) rects_of(s).filter(function (b) { return (b.top < r.top - 0.5 || b.bottom > r.bottom + 0.5) && meets(b); })
          .forEach(function (b) { grow(band(b, s.node.parentElement)); });
      else if (s.isConnected) Array.prototype.filter.call(s.getClientRects(), meets).forEach(grow);
    });
    return { doc: holder.ownerDocument, top: high, bottom: low, pitch: own.pitch };
  }
  // Whether a reader sees a blank line between two lines: between the
  // upper one's last row and the lower one's first, as drawn, stands an
  // empty band at least half a line pitch high (a paragraph's margin).
  // Where either is not drawn or they are not measured alike, no gap is
  // seen.
  function spaced(upper, lower) {
    var u = upper && row(upper, true), l = lower && row(lower, false);
    if (!u || !l || u.doc !== l.doc) return false;
    return l.top - u.bottom >= Math.max(u.pitch, l.pitch) / 2;
  }
  // The lines read as paragraphs: a block boundary between two lines that
  // the page draws apart by a blank line's height is an empty line, a line
  // break inside a block a line break. A rich-text editor takes a text's
  // empty line as the break between two paragraphs and its other line
  // breaks as breaks inside one; read so, it holds the text. One that makes
  // a block of every line reads as more empty lines than typed this way
  // where it draws them apart, and is judged by its lines alone; a block
  // drawn right under the line before (a page that dropped an empty block)
  // holds no empty line.
  function apart(ls) {
    var out = [];
    ls.forEach(function (l, i) {
      if (i && ls.walls[i] && spaced(ls.ends[i - 1], ls.ends[i])) out.push('');
      out.push(l);
    });
    return out;
  }
  function region() {
    var host = me;
    if (!host.isContentEditable) {
      // The element holds the region that has the focus (a frame's body).
      var a = deep(me.ownerDocument);
      for (var n = a; n && n !== me; n = n.parentNode || n.host || (n.defaultView && n.defaultView.frameElement)) {}
      if (n && a && a.isContentEditable) host = a;
    }
    while (host.parentElement && host.parentElement.isContentEditable) host = host.parentElement;
    return host;
  }
  function mark(ls) {
    var t = ls.join('\n'), h = 0;
    for (var i = 0; i < t.length; i++) h = (h * 31 + t.charCodeAt(i)) | 0;
    return t.length + ':' + h;
  }
  var words = /[\p{L}\p{N}\p{M}]/u.test(text) ? /[\p{L}\p{N}\p{M}]+/gu : /[^\s\p{Cf}]+/gu;
  function norm(l) { return (l.match(words) || []).join('').toLowerCase(); }
  function exact(l) { return l.replace(/\p{Cf}/gu, '').replace(/\u00a0/g, ' ').replace(/\s+$/, ''); }
  function unindented(l) { return exact(l).replace(/^\s+/, ''); }
  // The lines in one form, without empty lines at either end.
  function trimmed(ls, form) {
    var r = ls.map(form), a = 0, b = r.length;
    while (a < b && !r[a]) a++;
    while (b > a && !r[b - 1]) b--;
    return r.slice(a, b);
  }
  function full(r) { return r.filter(function (l) { return l; }); }
  var typed = String(text).split('\n').map(function (l) { return l.replace(/\r$/, ''); });
  // The same lines, with no more empty lines between two of them than
  // typed; in an editable region no fewer either. A code editor may draw
  // an empty line as an empty box, which reads as none.
  var strict = mode === 'region';
  function same(got, want) {
    var g = full(got), w = full(want);
    if (g.join('\n') !== w.join('\n')) return false;
    var gi = 0, wi = 0;
    for (var k = 0; k < g.length; k++) {
      var ge = 0, we = 0;
      while (!got[gi]) { ge++; gi++; }
      while (!want[wi]) { we++; wi++; }
      if (k && (ge > we || (strict && ge < we))) return false;
      gi++; wi++;
    }
    return true;
  }
  function sorted(s) { return Array.from(s).sort().join(''); }
  // `loose`: a form's field, read as a reader reads it; `more`: its value,
  // which may hold more than was typed (a completion).
  function verdict(held, old, loose, more) {
    // The paragraphs are measured only where the lines alone do not hold it.
    var parted = null;
    function holds(form, want) {
      if (same(trimmed(held, form), want)) return true;
      if (!held.walls) return false;
      parted = parted || apart(held);
      return same(trimmed(parted, form), want);
    }
    if (!loose && holds(exact, trimmed(typed, exact))) return null;
    var got = trimmed(held, norm), want = trimmed(typed, norm);
    var gj = got.join(''), wj = want.join(''), oj = old ? trimmed(old.split('\n'), norm).join('') : '';
    if (oj && wj && (gj === oj + wj || gj === wj + oj)) return 'old';
    if (more && wj && gj.indexOf(wj) >= 0) return null;
    if (holds(norm, want)) {
      if (loose) return null;
      // The lines stand as typed but for the white space they start with.
      return holds(unindented, trimmed(typed, unindented)) ? 'indent' : 'changed';
    }
    if (gj === wj) {
      if (full(got).length < full(want).length) return 'joined';
      return got.length > want.length ? 'empty' : 'blank';
    }
    if (wj && sorted(gj) === sorted(wj)) return full(got).length < full(want).length ? 'joined order' : 'order';
    if (gj && wj.indexOf(gj) === 0) return 'cut';
    return 'none';
  }
  function answer(why, held, hide) {
    if (!why) return { ok: true };
    var out = { missing: why };
    if (hide) out.masked = Array.from(held).length;
    else out.holds = held;
    if (why === 'cut') out.length = Array.from(held).length;
    return out;
  }
  var seen = Symbol.for('corvane.input');
  if (mode === 'value') {
    var f = native();
    if (!f || !f.isConnected) return { gone: true };
    var value = String(f.value || ''), hide = masked(f), d = f.ownerDocument, root = f.getRootNode();
    var fields = function () {
      var all = [d].concat(root !== d ? [root] : []).map(function (r) {
        return Array.prototype.slice.call(r.querySelectorAll('input, textarea'));
      });
      return [].concat.apply([], all).filter(function (e) {
        return !masked(e) && !/^(hidden|checkbox|radio|submit|button|reset|file|image)$/.test(e.type);
      });
    };
    if (before === undefined) {
      var last = d[seen];
      if (last) last.stop();
      var rec = { took: false, was: new Map(), added: new Set(), olds: new Map() };
      fields().forEach(function (e) { rec.was.set(e, String(e.value || '')); });
      // How often the page shows the words before they went in: what it
      // adds or rewrites shows them as taken only where it then shows them
      // more often (a line it draws again as it was shows nothing new).
      rec.shows = times(page_text(d, root));
      // What the page adds or rewrites from now on, as it does it.
      rec.note = function (ms) {
        ms.forEach(function (m) {
          if (m.type === 'characterData') { if (!rec.olds.has(m.target)) rec.olds.set(m.target, m.oldValue || ''); }
          else Array.prototype.forEach.call(m.addedNodes, function (n) { rec.added.add(n); });
        });
      };
      var watch = new MutationObserver(rec.note);
      [d].concat(root !== d ? [root] : []).forEach(function (r) {
        watch.observe(r, { childList: true, subtree: true, characterData: true, characterDataOldValue: true });
      });
      // The input tool ends the record once it answered (kTypingEndFunction);
      // the timer only stands in for a tool that could not.
      var timer = setTimeout(function () { rec.stop(); }, 30000);
      var took = function () { rec.took = true; };
      rec.watch = watch;
      rec.stop = function () {
        watch.disconnect();
        clearTimeout(timer);
        f.removeEventListener('input', took, true);
        rec.added.clear();
        rec.olds.clear();
        [d, f, me].forEach(function (o) { if (o[seen] === rec) delete o[seen]; });
      };
      f.addEventListener('input', took, { once: true, capture: true });
      f[seen] = d[seen] = me[seen] = rec;
      return { old: value };
    }
    var rec = f[seen] || me[seen];
    if (value === before.old && value !== String(text) && !(rec && rec.took)) return answer('none', value, hide);
    var why = verdict(value.split('\n'), before.old, true, true);
    if (why && rec && (!norm(value) || deep(d) !== f) && shown(rec)) why = null;
    return answer(why, value, hide);
  }
  // How often the typed words stand in a text in their order, each a
  // word of it, case aside.
  function times(t) {
    var want = (String(text).match(words) || []).map(function (w) { return w.toLowerCase(); });
    var got = (String(t).match(words) || []).map(function (w) { return w.toLowerCase(); }), n = 0;
    if (want.length)
      for (var i = 0; i + want.length <= got.length; i++)
        if (want.every(function (w, k) { return got[i + k] === w; })) n++;
    return n;
  }
  // The text the page shows a reader: its document's as drawn, and that of
  // the shadow tree the field stands in, if it does.
  function page_text(d, root) {
    var t = d.body ? d.body.innerText : '';
    if (root !== d) Array.prototype.forEach.call(root.children, function (e) { t += '\n' + (e.innerText || ''); });
    return t;
  }
  // Whether the page shows the typed text in what it added or rewrote
  // since the text went in, or in the values of the fields that changed.
  function shown(rec) {
    rec.note(rec.watch.takeRecords());
    function visible(e) { return !!e && (!e.checkVisibility || e.checkVisibility({ visibilityProperty: true })); }
    function within(n) {
      for (var p = n.parentNode; p; p = p.parentNode) if (rec.added.has(p)) return true;
      return false;
    }
    var found = false;
    rec.added.forEach(function (n) {
      if (found || !n.isConnected || within(n)) return;
      if (n.nodeType === 3) found = visible(n.parentElement) && times(n.data) > 0;
      else if (n.nodeType === 1) found = visible(n) && times(n.innerText) > 0;
    });
    rec.olds.forEach(function (old, n) {
      if (!found && n.isConnected && !within(n) && visible(n.parentElement)) found = times(n.data) > times(old);
    });
    if (found && times(page_text(d, root)) > rec.shows) return true;
    // The values of the fields that changed, in their order: single
    // characters run together (a code's boxes), longer values stand apart.
    function run(vs) {
      return vs.reduce(function (t, v, i) {
        return t + (i && Array.from(v).length === 1 && Array.from(vs[i - 1]).length === 1 ? '' : '\n') + v;
      }, '');
    }
    var now = [], then = [];
    fields().forEach(function (e) {
      var was = rec.was.has(e) ? rec.was.get(e) : '', is = String(e.value || '');
      if (is !== was) { now.push(is); then.push(was); }
    });
    return times(run(now)) > times(run(then));
  }
  // A code editor draws only the lines in and near its view: past it, what
  // it shows of a long text is a run of the typed lines that ends with the
  // last one, where its cursor is left, while the rest scrolls.
  function shows_end(held) {
    var seen = full(trimmed(held, exact)), all = full(trimmed(typed, exact)), n = seen.length;
    if (!n || n >= all.length || seen.join('\n') !== all.slice(all.length - n).join('\n')) return false;
    var parts = me.getElementsByTagName('*');
    for (var i = 0; i < parts.length; i++) if (parts[i].scrollHeight > parts[i].clientHeight + 1) return true;
    return false;
  }
  if (field) {
    if (!field.isConnected) return { gone: true };
    var drawn = me.isConnected ? lines(me) : [];
    if (before === undefined) return { shown: mark(drawn), old: drawn.join('\n') };
    var own = field.isContentEditable ? lines(field) : String(field.value || '').split('\n');
    // A one-line field that a box draws is a form's field, which a page
    // formats as it shows it (a phone number's punctuation); an editor
    // keys its lines through a text area.
    var formatted = field.tagName === 'INPUT';
    if (!verdict(drawn, '', formatted) || shows_end(drawn)) return { ok: true };
    // A box whose drawing stays as it was while the text went in is judged
    // by its field's own value, as a native field is (a page may format
    // it), and never quoted where it is masked.
    var native_field = !field.isContentEditable;
    var secret = native_field ? masked(field) : masks([field]);
    if (mark(drawn) === before.shown)
      return answer(verdict(own, before.old, native_field), own.join('\n'), secret);
    var shows = verdict(drawn, before.old, formatted);
    return answer(shows, drawn.join('\n'), shows && (secret || masks([me])));
  }
  // An editable region is read with the blocks the page made beside it
  // for the text (a block editor gives each pasted line a block of its
  // own): the region, or the first block made in its place, and the
  // blocks made right after it.
  var slot = Symbol.for('corvane.typing');
  function hosts(d) {
    return Array.prototype.filter.call(d.querySelectorAll('[contenteditable]'), function (e) {
      return e.isContentEditable && !(e.parentElement && e.parentElement.isContentEditable);
    });
  }
  if (before === undefined) {
    if (!me.isConnected) return { gone: true };
    var host = region(), view = host.ownerDocument.defaultView;
    // The blocks the browser itself makes for the line breaks, taken as it
    // makes them, before the page's own handlers of the insert run.
    var rec = { host: host, hosts: new Set(hosts(host.ownerDocument)), made: [] };
    var watch = new MutationObserver(function () {});
    watch.observe(host, { childList: true, subtree: true });
    var take = function () {
      watch.takeRecords().forEach(function (m) {
        Array.prototype.forEach.call(m.addedNodes, function (n) {
          if (n.tagName === 'DIV' || n.tagName === 'P') rec.made.push(n);
        });
      });
      watch.disconnect();
    };
    rec.stop = function () { watch.disconnect(); view.removeEventListener('input', take, true); };
    view.addEventListener('input', take, { once: true, capture: true });
    me[slot] = rec;
    return { old: lines(host).join('\n') };
  }
  var rec = me[slot], host = rec && rec.host;
  if (!host) { if (!me.isConnected) return { gone: true }; host = region(); }
  var all = hosts(host.ownerDocument), fresh = function (e) { return !!rec && !rec.hosts.has(e); };
  var k = host.isConnected ? all.indexOf(host) : all.findIndex(fresh);
  if (k < 0 && !host.isConnected) return { gone: true };
  var run = k < 0 ? [host] : [all[k]];
  for (var j = k + 1; k >= 0 && j < all.length && fresh(all[j]); j++) run.push(all[j]);
  var parts = run.map(function (r) { return lines(r); }), held = [].concat.apply([], parts);
  held.walls = [].concat.apply([], parts.map(function (p) { return p.walls; }));
  held.ends = [].concat.apply([], parts.map(function (p) { return p.ends; }));
  var why = verdict(held, before.old, false);
  if (rec) {
    rec.stop();
    // Lines that stand as the browser made them, unclaimed by the page (an
    // editor that keeps such a line as its own marks it), belong to no
    // model of the page's own, if the page has one: it may take them as a
    // paste.
    var stands = function (e) { return e.isConnected && host.contains(e) && !e.attributes.length; };
    if (!why && typed.length > 1 && rec.made.some(stands)) return { ok: true, made: true };
  }
  return answer(why, held.join('\n'), why && masks(run));
})js";

// A page is left as it was once the typing is judged: a record kept up
// after the answer would go on collecting what a busy page redraws, for
// nothing. Each record's own stop ends its watching and timers.
const std::string_view kTypingEndFunction = R"js(function () {
  var me = this;
  [Symbol.for('corvane.input'), Symbol.for('corvane.typing')].forEach(function (key) {
    var rec = me[key];
    if (rec && rec.stop) rec.stop();
    delete me[key];
  });
  return {};
})js";

// Selects all of a native field's text by the field's own selection, as a
// person's Control+A does, without a key event: a page that takes
// Control+A for itself (a grid's "select all rows") would leave the old
// text in place. Answers {"selected": true}, or {} when the focused field
// is no native text field (an editor's own key field is selected by its
// keys instead).
const std::string_view kSelectTextFunction = R"js(function () {
  var me = this, f = me.tagName === 'LABEL' ? me.control : me;
  var d = me.ownerDocument, a = d.activeElement;
  for (var next = a; next; next = (a.shadowRoot || a.contentDocument || {}).activeElement) a = next;
  if (!f || a !== f && !(f === me && me.contains(a))) return {};
  if (a.tagName !== 'INPUT' && a.tagName !== 'TEXTAREA') return {};
  a.select();
  return { selected: true };
})js";

// Gives the focused field inside the element (or the field it draws) the
// text as a paste the page handles: the clipboard's plain text in a paste
// event on it, which no key and no clipboard of the user's is part of. An
// editor that types what goes in as keys (closing brackets, indenting new
// lines) takes a paste as it stands; a field that leaves a paste to the
// browser gets nothing from it, since the browser acts on no event a page
// could have made. Answers {"handled": true|false}, or {} when the focus is
// not in the element.
const std::string_view kPasteTextFunction = R"js(function (text, drawn) {
  var me = this, d = me.ownerDocument, a = d.activeElement;
  for (var next = a; next; next = (a.shadowRoot || a.contentDocument || {}).activeElement) a = next;
  function up(n) { return n.parentNode || n.host || (n.defaultView && n.defaultView.frameElement) || null; }
  function inside(n, root) { for (; n; n = up(n)) if (n === root) return true; return false; }
  if (!a || !(drawn ? a === drawn : inside(a, me) || (me.isContentEditable && inside(me, a)))) return {};
  var data = new DataTransfer();
  data.setData('text/plain', text);
  var paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true, composed: true });
  a.dispatchEvent(paste);
  return { handled: paste.defaultPrevented };
})js";

std::optional<Toggle> read_toggle(const Json& answer) {
  const std::string* kind = string_member(answer, "kind");
  const std::string* state = string_member(answer, "state");
  if (!kind || !state) return std::nullopt;
  return Toggle{*kind, *state};
}

bool press_changes(const Toggle& t) { return !(t.kind == "radio" && t.state == "checked"); }

std::string unchanged_text(std::string_view done, const Toggle& now) {
  return fmt::format("{} but it did not change: still {}", done, now.state);
}

std::string quoted_page_text(std::string_view text, std::size_t limit) {
  return fmt::format("\"{}\"", tree::escape_page_text(clip_code_points(text, limit), true));
}

std::string untaken_text(std::string_view mention, const Json& answer) {
  const std::string* why = string_member(answer, "missing");
  const std::string* holds = string_member(answer, "holds");
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"joined", "its lines ran together"},
      {"joined order", "its lines ran together and out of order"},
      {"order", "its lines are out of order"},
      {"empty", "extra empty lines came between its lines"},
      {"blank", "its empty lines were left out"},
      {"changed", "the page changed it as it went in (lines, brackets or indentation of its own)"},
      {"indent", "the page changed its lines' indentation as it went in"},
      {"old", "the old text was kept beside it"},
  };
  auto count_of = [&](const char* key) {
    const Json* n = member(answer, key);
    return n && n->is_number_integer() ? static_cast<std::uint64_t>(std::max<std::int64_t>(n->get<std::int64_t>(), 0))
                                       : std::uint64_t{0};
  };
  std::string reason = "the page did not take it";
  for (const auto& [key, words] : kReasons)
    if (why && *why == key) reason = words;
  if (why && *why == "cut") reason = fmt::format("the field cut it to {}", characters(count_of("length")));
  std::string text = fmt::format("typed into {} but its field does not hold the text afterwards: {}", mention, reason);
  // A masked field's text is a secret, whoever put it there: only its
  // length is said.
  if (member(answer, "masked")) {
    if (!why || *why != "cut") text += fmt::format(" (it holds {}, masked)", characters(count_of("masked")));
  } else if (holds && !holds->empty()) {
    text += fmt::format(" (it holds {})", quoted_page_text(*holds, kHeldTextLimit));
  }
  return text;
}

std::optional<NodeRef> element_node(const Json& mapping, std::int64_t n) {
  const Json* entry = member(mapping, std::to_string(n));
  const Json* node = entry ? member(*entry, "node") : nullptr;
  if (!node || !node->is_number_integer()) return std::nullopt;
  NodeRef ref;
  ref.backend = node->get<std::int64_t>();
  if (const Json* c = member(*entry, "control"); c && c->is_number_integer()) ref.control = c->get<std::int64_t>();
  if (const std::string* s = string_member(*entry, "session")) ref.session = *s;
  if (const Json* o = member(*entry, "origin"); o && o->is_array() && o->size() == 2) {
    ref.origin_x = finite_number((*o)[0]).value_or(0);
    ref.origin_y = finite_number((*o)[1]).value_or(0);
  }
  return ref;
}

std::vector<InnerElement> inner_elements(const Json& mapping, std::int64_t n) {
  std::vector<InnerElement> out;
  auto self = element_node(mapping, n);
  auto box = element_rect(mapping, n);
  if (!self || !box || !mapping.is_object()) return out;
  std::vector<std::int64_t> numbers;
  for (const auto& [key, entry] : mapping.items()) {
    auto k = parse_decimal_u64(key);
    if (!k || *k > static_cast<std::uint64_t>(INT64_MAX) || static_cast<std::int64_t>(*k) == n) continue;
    const std::string* tag = string_member(entry, "tag");
    if (tag && *tag == "text") continue;
    numbers.push_back(static_cast<std::int64_t>(*k));
  }
  std::sort(numbers.begin(), numbers.end());
  for (std::int64_t k : numbers) {
    auto node = element_node(mapping, k);
    auto b = element_rect(mapping, k);
    if (!node || !b || node->session != self->session) continue;
    if (!(b->x < box->x + box->w && box->x < b->x + b->w && b->y < box->y + box->h && box->y < b->y + b->h))
      continue;
    out.push_back({k, element_mention(mapping, k), node->backend, node->control >= 0});
    if (out.size() == kInnerLimit) break;
  }
  return out;
}

std::string gone_text(std::string_view mention) {
  return fmt::format("{} is no longer shown on the page — rescan and use an id from the new tree", mention);
}

Result<FieldVerdict> read_field_check(const Json& answer, std::string_view mention) {
  if (member(answer, "gone")) return fail(ErrorKind::Value, gone_text(mention));
  if (member(answer, "select")) return FieldVerdict::Select;
  if (const std::string* what = string_member(answer, "refuse"))
    return fail(ErrorKind::Value, fmt::format("{} takes no typed text ({}); nothing was typed", mention, *what));
  if (member(answer, "elsewhere"))
    return fail(ErrorKind::Value, 
        fmt::format("the click on {} did not put the focus in it (something else took the click); nothing was typed",
                    mention));
  if (member(answer, "ok")) return member(answer, "region") ? FieldVerdict::Region : FieldVerdict::Type;
  return fail(ErrorKind::Value, fmt::format("could not check {} before typing; nothing was typed", mention));
}

std::string no_option_text(std::string_view mention, std::string_view wanted, const std::vector<std::string>& options,
                           bool masked) {
  std::string listed;
  const std::size_t shown = std::min(options.size(), kListedOptions);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) listed += ", ";
    listed += masked ? characters_of(options[i]) : quoted_page_text(options[i], kOptionTextLimit);
  }
  if (options.size() > shown) listed += fmt::format(" and {} more", options.size() - shown);
  if (options.empty()) listed = "none";
  return fmt::format("no option of {} matches \"{}\"; nothing was chosen. Its options{}: {}", mention, wanted,
                     masked && !options.empty() ? " (masked)" : "", listed);
}

Result<std::string> read_choice(const Json& answer, std::string_view mention, std::string_view wanted) {
  if (const std::string* chosen = string_member(answer, "chosen"))
    return member(answer, "masked") ? fmt::format("an option of {}, masked,", characters_of(*chosen))
                                    : quoted_page_text(*chosen);
  if (member(answer, "gone")) return fail(ErrorKind::Value, gone_text(mention));
  if (const std::string* what = string_member(answer, "refuse"))
    return fail(ErrorKind::Value, fmt::format("{} is {}; nothing was chosen", mention, *what));
  std::vector<std::string> options;
  if (const Json* list = member(answer, "options"); list && list->is_array())
    for (const Json& o : *list)
      if (o.is_string()) options.push_back(o.get<std::string>());
  return fail(ErrorKind::Value, no_option_text(mention, wanted, options, member(answer, "masked") != nullptr));
}

std::string choice_message(std::string_view option, std::string_view mention, bool enter) {
  return fmt::format("chose {} in {}{}", option, mention, enter ? " and pressed Enter" : "");
}

// What covers an element is page text in every part: its tag, its id or
// class, its words, each written as the tree writes page text.
std::string cover_words(const Json& cover) {
  std::string out = "<";
  const std::string* tag = string_member(cover, "tag");
  tree::append_tag_name(out, clip_code_points(tag ? *tag : "", kCoverTagLimit));
  for (const char* key : {"id", "class"})
    if (const std::string* v = string_member(cover, key)) {
      out += fmt::format(" {}=\"", key);
      tree::append_page_text(out, clip_code_points(*v, kCoverTextLimit), true);
      out += '"';
      break;
    }
  out += '>';
  if (const std::string* said = string_member(cover, "said"))
    out += " " + quoted_page_text(*said, kCoverTextLimit);
  else if (const Json* n = member(cover, "masked"); n && n->is_number_integer() && n->get<std::int64_t>() >= 0)
    out += fmt::format(" ({}, masked)", characters(static_cast<std::uint64_t>(n->get<std::int64_t>())));
  return out;
}

std::string covered_text(std::string_view mention, std::string_view cover) {
  return fmt::format(
      "{} is covered by {} at every point a click could press it; nothing was pressed — close or move what covers "
      "it first",
      mention, cover);
}

std::string covered_inside_text(std::string_view mention, std::string_view inner) {
  return fmt::format(
      "{} is covered by {}, a control inside it, at every point a click could press it; nothing was pressed — "
      "press that control itself if it is the one meant",
      mention, inner);
}

Result<BoxCut> read_visible_part(const Json& answer, std::string_view mention,
                                 const std::vector<InnerElement>& inner) {
  if (member(answer, "gone") || member(answer, "hidden")) return fail(ErrorKind::Value, gone_text(mention));
  if (const Json* cover = member(answer, "covered"); cover && cover->is_object())
    return fail(ErrorKind::Value, covered_text(mention, cover_words(*cover)));
  if (const Json* n = member(answer, "inside"); n && n->is_number_integer()) {
    auto it = std::find_if(inner.begin(), inner.end(), [&](const InnerElement& e) { return e.n == *n; });
    return fail(ErrorKind::Value,
                covered_inside_text(mention, it != inner.end() ? it->mention : fmt::format("[{}]", n->dump())));
  }
  const Json* cut = member(answer, "cut");
  if (!cut || !cut->is_array() || cut->size() != 4) return BoxCut{};
  double share[4];
  for (std::size_t k = 0; k < 4; ++k) {
    auto d = finite_number((*cut)[k]);
    if (!d) return BoxCut{};
    share[k] = std::clamp(*d, 0.0, 1.0);
  }
  BoxCut out{share[0], share[1], share[2], share[3], std::nullopt};
  if (const Json* at = member(answer, "at"); at && at->is_array() && at->size() == 2) {
    auto x = finite_number((*at)[0]), y = finite_number((*at)[1]);
    if (x && y) out.press = std::array<double, 2>{*x, *y};
  }
  return out;
}

std::optional<PressTarget> box_from_quads(const Json& quads, const NodeRef& node, const BoxCut& cut, double view_w,
                                          double view_h) {
  if (!quads.is_array()) return std::nullopt;
  struct Edges {
    double x0, y0, x1, y1;
  };
  std::vector<Edges> boxes;
  for (const Json& q : quads) {
    if (!q.is_array() || q.size() != 8) continue;
    Edges e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    bool whole = true;
    for (std::size_t k = 0; k < 8; k += 2) {
      auto x = finite_number(q[k]), y = finite_number(q[k + 1]);
      if (!x || !y) {
        whole = false;
        break;
      }
      e.x0 = std::min(e.x0, *x), e.x1 = std::max(e.x1, *x), e.y0 = std::min(e.y0, *y), e.y1 = std::max(e.y1, *y);
    }
    if (whole) boxes.push_back({e.x0 + node.origin_x, e.y0 + node.origin_y, e.x1 + node.origin_x, e.y1 + node.origin_y});
  }
  if (boxes.empty()) return std::nullopt;
  Edges all = boxes.front();
  for (const Edges& e : boxes)
    all = {std::min(all.x0, e.x0), std::min(all.y0, e.y0), std::max(all.x1, e.x1), std::max(all.y1, e.y1)};
  // A press lands on what is shown: the part the clipping ancestors leave
  // (the cut is in shares, so a scaled frame moves it with the box), inside
  // the viewport. Elsewhere it would land on whatever lies over the rest.
  const double w = all.x1 - all.x0, h = all.y1 - all.y0;
  const Edges keep{std::max(all.x0 + cut.left * w, 0.0), std::max(all.y0 + cut.top * h, 0.0),
                   std::min(all.x1 - cut.right * w, view_w), std::min(all.y1 - cut.bottom * h, view_h)};
  std::optional<browser::Rect> best;
  for (const Edges& e : boxes) {
    const double x0 = std::max(e.x0, keep.x0), y0 = std::max(e.y0, keep.y0);
    const double x1 = std::min(e.x1, keep.x1), y1 = std::min(e.y1, keep.y1);
    if (!(x1 > x0) || !(y1 > y0)) continue;
    const browser::Rect r{x0, y0, x1 - x0, y1 - y0};
    if (!best || r.w * r.h > best->w * best->h) best = r;
  }
  if (!best) return std::nullopt;
  PressTarget target{*best, 0, 0};
  std::tie(target.x, target.y) = best->centre();
  if (cut.press) {
    const double x = all.x0 + (*cut.press)[0] * w, y = all.y0 + (*cut.press)[1] * h;
    if (x >= best->x && x <= best->x + best->w && y >= best->y && y <= best->y + best->h) target.x = x, target.y = y;
  }
  return target;
}

}  // namespace an::controller
