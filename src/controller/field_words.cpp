#include "controller/field_words.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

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

}  // namespace

// Plain elements are let through before the click: many editors are a
// plain element whose click focuses a text area of their own, and the
// check after the click decides. Controls whose click does something else
// (toggles, submits, follows a link, opens a file chooser) are refused
// before they are clicked, so a refused input changes nothing.
const std::string_view kFieldCheckFunction = R"js(function (phase) {
  var me = this;
  if (!me.isConnected) return { gone: true };
  var textTypes = ['text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  var label = me.tagName === 'LABEL' ? me.control : null;
  function up(n) { return n.parentNode || n.host || null; }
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
  var named = label || me;
  if (phase === 'before') {
    if (named.tagName === 'SELECT') return { select: true };
    var k = control(named);
    return k ? { refuse: k } : { ok: true };
  }
  var a = me.ownerDocument.activeElement;
  while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
  var ours = a && a !== me.ownerDocument.body &&
      (a === me || inside(a, me) || a === label || (me.isContentEditable && inside(me, a)));
  if (!ours) {
    var own = control(named);
    if (own === '' || named.isContentEditable) return { elsewhere: true };
    return { refuse: own || 'not a field' };
  }
  if (a.isContentEditable) return { ok: true };
  var kind = control(a);
  if (kind === '') return { ok: true };
  return { refuse: kind || 'not a field' };
})js";

// The option texts are what the drop-down shows (`text` collapses the
// white space the markup has). Disabled options and drop-downs cannot be
// chosen by a person, so they are not chosen here either.
const std::string_view kChooseOptionFunction = R"js(function (wanted) {
  var me = this;
  if (!me.isConnected) return { gone: true };
  var sel = me.tagName === 'LABEL' ? me.control : me;
  if (!sel || sel.tagName !== 'SELECT') return { refuse: 'not a drop-down' };
  if (sel.disabled) return { refuse: 'a disabled drop-down' };
  var opts = Array.prototype.slice.call(sel.options);
  var usable = opts.filter(function (o) { return !o.disabled && !(o.parentNode && o.parentNode.disabled); });
  var loose = wanted.trim().toLowerCase();
  var pick = usable.find(function (o) { return o.text === wanted; }) ||
      usable.find(function (o) { return o.text.trim().toLowerCase() === loose; }) ||
      usable.find(function (o) { return o.value === wanted; });
  if (!pick) return { options: opts.map(function (o) { return o.text; }) };
  var before = opts.map(function (o) { return o.selected; });
  if (sel.multiple) opts.forEach(function (o) { o.selected = o === pick; });
  else pick.selected = true;
  sel.focus();
  var changed = opts.some(function (o, i) { return o.selected !== before[i]; });
  if (changed) {
    sel.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return { chosen: pick.text };
})js";

std::optional<NodeRef> element_node(const Json& mapping, std::int64_t n) {
  const Json* entry = member(mapping, std::to_string(n));
  const Json* node = entry ? member(*entry, "node") : nullptr;
  if (!node || !node->is_number_integer()) return std::nullopt;
  NodeRef ref;
  ref.backend = node->get<std::int64_t>();
  if (const std::string* s = string_member(*entry, "session")) ref.session = *s;
  if (const Json* o = member(*entry, "origin"); o && o->is_array() && o->size() == 2) {
    ref.origin_x = finite_number((*o)[0]).value_or(0);
    ref.origin_y = finite_number((*o)[1]).value_or(0);
  }
  return ref;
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
  if (member(answer, "ok")) return FieldVerdict::Type;
  return fail(ErrorKind::Value, fmt::format("could not check {} before typing; nothing was typed", mention));
}

std::string no_option_text(std::string_view mention, std::string_view wanted, const std::vector<std::string>& options) {
  std::string listed;
  const std::size_t shown = std::min(options.size(), kListedOptions);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) listed += ", ";
    listed += fmt::format("\"{}\"", clip_code_points(options[i], kOptionTextLimit));
  }
  if (options.size() > shown) listed += fmt::format(" and {} more", options.size() - shown);
  if (options.empty()) listed = "none";
  return fmt::format("no option of {} matches \"{}\"; nothing was chosen. Its options: {}", mention, wanted, listed);
}

Result<std::string> read_choice(const Json& answer, std::string_view mention, std::string_view wanted) {
  if (const std::string* chosen = string_member(answer, "chosen")) return *chosen;
  if (member(answer, "gone")) return fail(ErrorKind::Value, gone_text(mention));
  if (const std::string* what = string_member(answer, "refuse"))
    return fail(ErrorKind::Value, fmt::format("{} is {}; nothing was chosen", mention, *what));
  std::vector<std::string> options;
  if (const Json* list = member(answer, "options"); list && list->is_array())
    for (const Json& o : *list)
      if (o.is_string()) options.push_back(o.get<std::string>());
  return fail(ErrorKind::Value, no_option_text(mention, wanted, options));
}

std::string choice_message(std::string_view option, std::string_view mention, bool enter) {
  return fmt::format("chose \"{}\" in {}{}", option, mention, enter ? " and pressed Enter" : "");
}

std::optional<browser::Rect> box_from_quads(const Json& quads, const NodeRef& node, double view_w, double view_h) {
  if (!quads.is_array()) return std::nullopt;
  std::optional<browser::Rect> best;
  for (const Json& q : quads) {
    if (!q.is_array() || q.size() != 8) continue;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool whole = true;
    for (std::size_t k = 0; k < 8; k += 2) {
      auto x = finite_number(q[k]), y = finite_number(q[k + 1]);
      if (!x || !y) {
        whole = false;
        break;
      }
      x0 = std::min(x0, *x), x1 = std::max(x1, *x), y0 = std::min(y0, *y), y1 = std::max(y1, *y);
    }
    if (!whole) continue;
    x0 += node.origin_x, x1 += node.origin_x, y0 += node.origin_y, y1 += node.origin_y;
    // A press lands on what is shown: the part of the box inside the viewport.
    x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0), x1 = std::min(x1, view_w), y1 = std::min(y1, view_h);
    if (!(x1 > x0) || !(y1 > y0)) continue;
    const browser::Rect r{x0, y0, x1 - x0, y1 - y0};
    if (!best || r.w * r.h > best->w * best->h) best = r;
  }
  return best;
}

}  // namespace an::controller
