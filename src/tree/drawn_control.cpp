#include "tree/drawn_control.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "tree/doc_view.hpp"

namespace an::tree {

namespace {

bool holds_point(const Box& b, double x, double y) { return b.x <= x && x <= b.x + b.w && b.y <= y && y <= b.y + b.h; }

// A hidden control's drawing stands near it in the document: this many
// nodes on each side are looked at for something painted at its place.
constexpr std::size_t kNearNodes = 48;
// Smaller than this both ways (CSS pixels), a field is a point: what
// clipping ancestors leave of it (the wrapper an editor hides its text
// field in), or its own transparent box.
constexpr double kPointPx = 8;
// An element with more elements than this inside is taken to hold another
// control than the hidden one it might draw.
constexpr std::size_t kMaxHeldLook = 20000;

// The roles of the controls pages hide and draw with other elements.
bool drawable_role(std::string_view role) {
  return role == "checkbox" || role == "radio" || role == "switch" || role == "textbox" || role == "searchbox";
}

bool is_field_tag(std::string_view tag) {
  return tag == "input" || tag == "select" || tag == "textarea" || tag == "button";
}

// Whether a text holds characters and none that draws anything: the
// zero-width space an editor puts on an empty line to give it its height.
bool draws_nothing(std::string_view text) {
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(text.size()); i < n;) {
    utf8proc_int32_t code = -1;
    const utf8proc_ssize_t k = utf8proc_iterate(at + i, n - i, &code);
    if (k <= 0 || !utf8proc_get_property(code)->ignorable) return false;
    i += k;
  }
  return !text.empty();
}

// Whether a text holds a letter of any script: line numbers and fold marks
// hold none.
bool has_letter(std::string_view text) {
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(text.size()); i < n;) {
    utf8proc_int32_t code = -1;
    const utf8proc_ssize_t k = utf8proc_iterate(at + i, n - i, &code);
    if (k <= 0) return false;
    switch (utf8proc_category(code)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
        return true;
      default:
        break;
    }
    i += k;
  }
  return false;
}

}  // namespace

// A person operates a hidden control through what is drawn for it, so it is
// listed there; where nothing is drawn for it, a person cannot reach it,
// and a press meant for it must not reach anything else.
Drawing drawn_place(const HiddenControl& c, ControlSurroundings& around) {
  if (!c.drawable_kind || c.hidden || c.sight == ControlSight::kOutOfSight) return {};
  std::optional<DrawingElement> label = around.label();
  // A label around two fields draws neither for sure.
  if (label && label->holds_other_control) label.reset();
  if (c.sight == ControlSight::kNotRendered)
    return label ? Drawing{true, label->node, true, label->shown} : Drawing{};
  // A transparent box lies over what is drawn for it, so that presses reach
  // it there, in the tab order or not (a grid's row-selection box); over
  // nothing painted it is a trap with its label elsewhere.
  if (c.sight == ControlSight::kTransparent) return around.painted_at_place() ? Drawing{true} : Drawing{};
  // Out of the tab order with no label in sight: a form's trap for robots.
  if (!label && !c.in_tab_order) return {};
  if (label) return Drawing{true, label->node, true, label->shown};
  // An editor around its text field: only where the field lies, and only
  // when a press on it can reach no other control.
  const std::optional<DrawingElement> a = around.shown_ancestor();
  if (!a || a->holds_other_control) return {};
  if (!holds_point(a->shown, c.place.x + 0.5 * c.place.w, c.place.y + 0.5 * c.place.h)) return {};
  return Drawing{true, a->node, false, a->shown};
}

// The document's answers to the drawing rule's questions about one control;
// `label` fixes the label asked about (one that draws a control the user
// cannot see).
class DrawnControls::Surroundings final : public ControlSurroundings {
 public:
  Surroundings(DrawnControls& drawn, std::size_t control, const Box& place, std::int64_t label = -1)
      : drawn_(drawn), doc_(drawn.doc_), control_(control), place_(place), label_(label) {}

  std::optional<DrawingElement> label() override {
    Box b;
    std::int64_t l = label_;
    if (l >= 0 ? !doc_.shown_part(static_cast<std::size_t>(l), b) : (l = drawn_.visible_label(control_, b)) < 0)
      return std::nullopt;
    return DrawingElement{l, b, drawn_.holds_control(static_cast<std::size_t>(l), control_, true)};
  }

  std::optional<DrawingElement> shown_ancestor() override {
    std::size_t v = control_;
    for (int up = 0; up < 40 && doc_.parent_element(v, v) && !doc_.node_tag(v).body_or_html; ++up) {
      Box seen;
      if (doc_.shown_part(v, seen))
        return DrawingElement{static_cast<std::int64_t>(v), seen, drawn_.holds_control(v, control_, false)};
    }
    return std::nullopt;
  }

  bool painted_at_place() override { return drawn_.painted_at(control_, place_); }

 private:
  DrawnControls& drawn_;
  DocView& doc_;
  const std::size_t control_;
  const Box place_;
  const std::int64_t label_;
};

// A label of control i that shows (the label around it, else one that names
// its id), with the part of it that shows; -1 when none does.
std::int64_t DrawnControls::visible_label(std::size_t i, Box& b) {
  std::size_t v = i;
  for (int up = 0; up < 40 && doc_.parent_element(v, v); ++up) {
    if (doc_.node_tag(v).lower != "label") continue;
    if (doc_.shown_part(v, b)) return static_cast<std::int64_t>(v);
    break;
  }
  const auto id = doc_.attribute(i, "id");
  if (!id || id->empty()) return -1;
  if (!labels_read_) {
    labels_read_ = true;
    for (std::size_t k = 0; k < doc_.n; ++k)
      if (doc_.D.node_type[k] == 1 && doc_.node_tag(k).lower == "label")
        if (const auto target = doc_.attribute(k, "for")) labels_for_.emplace(*target, k);
  }
  for (auto [it, end] = labels_for_.equal_range(*id); it != end; ++it)
    if (doc_.shown_part(it->second, b)) return static_cast<std::int64_t>(it->second);
  return -1;
}

// Whether a person reaches the control with the Tab key: a negative tabindex
// takes it out of the order.
bool DrawnControls::in_tab_order(std::size_t i, const AxInfo& ax) const {
  if (!ax.focusable) return false;
  const auto index = doc_.attribute(i, "tabindex");
  if (!index) return true;
  const std::size_t first = index->find_first_not_of(" \t\n\f\r");
  return first == std::string_view::npos || (*index)[first] != '-';
}

// A hidden control element i stands for, and where it is listed
// (drawn_place has the rule): element i itself when the page keeps it
// out of sight (`seen` false), or, when i is a label that shows, a check box
// or radio button of its that the user cannot see; `control` then gets
// that control's node.
Drawing DrawnControls::drawing_for(std::size_t i, std::int32_t L, bool seen, bool own_part, const Box& own_shown,
                                   std::size_t& control) {
  if (seen) {
    const auto it = drawn_by_label_.find(i);
    if (it == drawn_by_label_.end()) return {};
    HiddenControl c;
    c.sight = ControlSight::kNotRendered;
    c.drawable_kind = true;
    Surroundings around(*this, it->second, own_shown, static_cast<std::int64_t>(i));
    const Drawing drawing = drawn_place(c, around);
    if (drawing.listed) control = it->second;
    return drawing;
  }
  if (const auto it = editor_fields_.find(i); it != editor_fields_.end()) return it->second;
  const HiddenControl c = hidden_control(i, L, own_part, own_shown);
  if (!c.drawable_kind) return {};
  Surroundings around(*this, i, c.place);
  return drawn_place(c, around);
}

void DrawnControls::find_drawing_editor(std::size_t field, std::int32_t L, bool own_part, const Box& own_shown) {
  std::size_t control = field;
  const Drawing drawing = drawing_for(field, L, false, own_part, own_shown, control);
  if (!drawing.listed || drawing.by < 0 || drawing.by_label) return;
  field_of_editor_.emplace(static_cast<std::size_t>(drawing.by), field);
  editor_fields_.emplace(field, drawing);
}

// What the snapshot says of element i, which the page keeps out of sight,
// as a control other elements may draw.
HiddenControl DrawnControls::hidden_control(std::size_t i, std::int32_t L, bool own_part, const Box& own_shown) {
  HiddenControl c;
  if (!drawable_tag(doc_.node_tag(i).lower)) return c;
  const AxInfo* ax = doc_.doc_ax ? doc_.doc_ax->find(doc_.D.backend[i]) : nullptr;
  c.drawable_kind = ax && !ax->ignored && drawable_role(ax->role);
  if (!c.drawable_kind) return c;
  c.hidden = doc_.cls.of(style_at(doc_.D, L, kVisibility)) & kHidden;
  c.in_tab_order = in_tab_order(i, *ax);
  const double* bd = &doc_.D.bounds[static_cast<std::size_t>(L) * 4];
  c.place = Box{doc_.ox + bd[0], doc_.oy + bd[1], bd[2], bd[3]};
  if (own_part) {
    // A transparent field the size of a point (a text area sized to one
    // pixel, its padding and border around it) is no box a person sees or
    // aims at: as one of no size, its label or the editor around it draws it.
    c.sight = is_point(bd[2], bd[3]) ? ControlSight::kNoSize : ControlSight::kTransparent;
    c.place = own_shown;
  } else if (doc_.cut_away(i)) {
    // Nothing of it shows, whatever its size: a label of it speaks for it
    // (find_drawing_labels), nothing else draws it.
  } else if (bd[2] < doc_.s.min_width || bd[3] < doc_.s.min_height) {
    c.sight = ControlSight::kNoSize;
  } else if (const Box* point = cut_to_point(i)) {
    c.sight = ControlSight::kNoSize;
    c.place = *point;
  }
  return c;
}

// What the clipping ancestors leave of node i when that is a point: smaller
// than kPointPx both ways. An editor hides its text field in such a
// wrapper; a closed section or a scrolled list is a panel, wide or tall,
// and what it cuts away is out of sight.
const Box* DrawnControls::cut_to_point(std::size_t i) const {
  const std::int32_t slot = doc_.t.cut[i];
  if (slot < 0) return nullptr;
  const Box& c = doc_.t.clips[static_cast<std::size_t>(slot)];
  return is_point(c.w, c.h) ? &c : nullptr;
}

// Whether a box of w by h screenshot pixels is a point: smaller than
// kPointPx CSS pixels both ways.
bool DrawnControls::is_point(double w, double h) const {
  const double side = kPointPx * std::max(doc_.dpr, 1.0);
  return w < side && h < side;
}

// Whether element v holds a control besides `control`. For a label only a
// field counts: its control is the one field it holds, and a link in its
// words ("I accept the terms") does not make it another's. An editable
// region counts as one: a press on it puts the typing there. Past
// kMaxHeldLook elements it is taken to hold one.
bool DrawnControls::holds_control(std::size_t v, std::size_t control, bool fields_only) {
  std::vector<std::size_t> stack;
  doc_.push_children(v, stack);
  for (std::size_t looked = 0; !stack.empty(); ++looked) {
    if (looked > kMaxHeldLook) return true;
    const std::size_t u = stack.back();
    stack.pop_back();
    if (u == v || doc_.D.node_type[u] != 1) continue;
    if (u != control && doc_.t.layout_of[u] >= 0) {
      const TagInfo& tg = doc_.node_tag(u);
      if (fields_only
              ? is_field_tag(tg.lower)
              : tg.interactive || (doc_.t.region[u] & kEditableRoot) ||
                    (!doc_.ax_of(u).ignored && (doc_.cls.role(doc_.ax_of(u).role) & kRoleInteractive)))
        return true;
    }
    doc_.push_children(u, stack);
  }
  return false;
}

// Whether node v is `control` or lies on its line of ancestors or
// descendants: what is painted there is the control's own.
bool DrawnControls::related(std::size_t v, std::size_t control) const {
  std::size_t u = control;
  for (int up = 0; up < 40 && doc_.parent_element(u, u); ++up)
    if (u == v) return true;
  u = v;
  for (int up = 0; up < 40 && doc_.D.parent[u] >= 0 && static_cast<std::size_t>(doc_.D.parent[u]) < doc_.n; ++up) {
    u = static_cast<std::size_t>(doc_.D.parent[u]);
    if (u == control) return true;
  }
  return v == control;
}

// Whether something is painted at a transparent control's box (`place`):
// a frame sized to it around it, or beside it words, a picture, a
// pseudo-element's drawing, a box with a border, or an element about the
// control's size (a drawn square, a switch's bar). Pages
// draw these beside the control in the document (its siblings, its label's
// content), so only the kNearNodes nodes on each side of it are looked at.
bool DrawnControls::painted_at(std::size_t control, const Box& place) {
  // A bordered box the page sized to the control and put around it is its
  // frame (a background alone cannot be read from the snapshot).
  std::size_t v = control;
  for (int up = 0; up < 3 && doc_.parent_element(v, v) && !doc_.node_tag(v).body_or_html; ++up) {
    Box frame;
    if (!doc_.shown_part(v, frame) || !(frame.w * frame.h <= 2 * place.w * place.h)) continue;
    if (has_area(intersect(frame, place)) && has_border(doc_.t.layout_of[v])) return true;
  }
  const std::size_t from = control > kNearNodes ? control - kNearNodes : 0;
  const std::size_t to = std::min(doc_.n, control + kNearNodes + 1);
  for (std::size_t v = from; v < to; ++v) {
    const std::int32_t L = doc_.t.layout_of[v];
    if (L < 0 || related(v, control) || doc_.hidden_or_transparent(L)) continue;
    const double* bd = &doc_.D.bounds[static_cast<std::size_t>(L) * 4];
    Box box{doc_.ox + bd[0], doc_.oy + bd[1], bd[2], bd[3]};
    if (!doc_.clip_by_ancestors(v, box) || !has_area(intersect(box, place))) continue;
    if (doc_.D.node_type[v] == 3) {
      if (!is_blank(doc_.text_of(v)) && !doc_.unseen_text(v, L)) return true;
    } else if (doc_.D.node_type[v] == 1 && draws(v, L, box, place)) {
      return true;
    }
  }
  return false;
}

bool DrawnControls::draws(std::size_t v, std::int32_t L, const Box& box, const Box& place) {
  const std::string& tag = doc_.node_tag(v).lower;
  if (tag.starts_with("::") || tag == "img" || tag == "svg" || tag == "canvas" || tag == "video" || tag == "picture")
    return true;
  return has_border(L) || box.w * box.h <= 4 * place.w * place.h;
}

bool DrawnControls::has_border(std::int32_t L) const {
  for (int k : {kBorderLeft, kBorderTop})
    if (try_parse_css_px(doc_.snap.string(style_at(doc_.D, L, k))).value_or(0.0) > 0) return true;
  return false;
}

// Whether element v shows the pointer `cursor` where its parent shows
// another one: an editor's lines show the text cursor, the parts beside
// them the arrow.
bool DrawnControls::turns_cursor(std::size_t v, std::string_view cursor) const {
  std::size_t parent = v;
  const std::int32_t L = doc_.t.layout_of[v];
  if (L < 0 || !doc_.parent_element(v, parent) || doc_.t.layout_of[parent] < 0) return false;
  const std::int32_t own = style_at(doc_.D, L, kCursor);
  return doc_.snap.string(own) == cursor && style_at(doc_.D, doc_.t.layout_of[parent], kCursor) != own;
}

// Whether element v is a gutter beside an editor's lines (line numbers, fold
// marks), which is no text of the editor, whether or not the editor hides it
// from assistive technology (CodeMirror before 5.59 does not). The
// controller's read-back of an editor's lines tells a gutter by the same
// three marks: it shows the arrow where its parent shows another pointer,
// it is placed apart from the flow of the lines (positioned absolutely),
// and it holds no letter. A page's own lines are text whatever pointer they
// show, placed apart or not.
bool DrawnControls::is_gutter(std::size_t v) {
  if (!turns_cursor(v, "default")) return false;
  const std::uint8_t pos = doc_.cls.position(style_at(doc_.D, doc_.t.layout_of[v], kPosition));
  return (pos == kAbsolute || pos == kFixed) && !holds_letter(v);
}

// Whether the text inside element v holds a letter.
bool DrawnControls::holds_letter(std::size_t v) {
  std::vector<std::size_t> stack;
  doc_.push_children(v, stack);
  while (!stack.empty()) {
    const std::size_t u = stack.back();
    stack.pop_back();
    if (doc_.D.node_type[u] == 3) {
      if (has_letter(doc_.text_of(u))) return true;
    } else if (doc_.D.node_type[u] == 1) {
      doc_.push_children(u, stack);
    }
  }
  return false;
}

// The text of an editor that draws a hidden text field, as it shows it:
// its lines in order, each block on a line of its own; empty when the
// editor is.
std::optional<std::string> DrawnControls::editor_text(std::size_t editor, std::size_t control) {
  FlowText f(doc_.budget);
  bool wrote = false;
  std::vector<std::size_t> stack;
  doc_.push_children(editor, stack);
  while (!stack.empty() && !f.full()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == editor || v == control) continue;
    if (doc_.D.node_type[v] == 3) {
      if (doc_.t.layout_of[v] < 0) continue;
      // An empty line is a line of the text, but its zero-width space is
      // none of it.
      if (!draws_nothing(doc_.text_of(v))) doc_.add_text(f, v, true);
      wrote = true;
      continue;
    }
    if (doc_.D.node_type[v] != 1) continue;
    // What the editor hides from assistive technology beside its lines (its
    // line numbers) is none of its text, nor is a gutter it does not hide.
    // An editor whose field speaks for its lines may hide those too
    // (Monaco does): they still show the text cursor, and are its text.
    if ((doc_.attribute(v, "aria-hidden") == "true" && !turns_cursor(v, "text")) || is_gutter(v)) continue;
    if (doc_.is_break(v)) {
      f.add_break();
      wrote = false;
    } else if (wrote && doc_.t.layout_of[v] >= 0 && !doc_.node_tag(v).inline_tag) {
      f.add_break();
      wrote = false;
    }
    doc_.push_children(v, stack);
  }
  std::string text = clip_flow(f.take(), kMaxValueChars);
  if (text.empty()) return std::nullopt;
  return text;
}

// Labels that draw a check box or radio button the page does not render or
// of which a clip leaves nothing (their box and tick drawn by the label's
// ::before and ::after, or the label drawn as a button), found once per
// document and only when such a control exists.
void DrawnControls::find_drawing_labels(const std::vector<std::size_t>& unseen) {
  for (const std::size_t c : unseen) {
    const auto type = doc_.attribute(c, "type");
    if (!type || !(ascii_iequal(*type, "checkbox") || ascii_iequal(*type, "radio")) || doc_.attribute(c, "disabled"))
      continue;
    Box b;
    if (const std::int64_t label = visible_label(c, b); label >= 0)
      drawn_by_label_.try_emplace(static_cast<std::size_t>(label), c);
  }
}

// A hidden control listed on the element that draws it stands where that
// element is painted.
void DrawnControls::take_drawn_place(ElementRecord& r, std::size_t drawn) const {
  r.drawn_by = static_cast<std::int64_t>(drawn);
  if (const std::int32_t L = doc_.t.layout_of[drawn]; L >= 0 && !doc_.D.paint_order.empty())
    r.paint_order = doc_.D.paint_order[static_cast<std::size_t>(L)];
}

// A label that draws a control the user cannot see speaks for it: its
// line carries the control's tag, role and state, and a press on it is a
// press on the control.
void DrawnControls::speak_as_control(ElementRecord& r, std::size_t control) {
  r.tag = doc_.node_tag(control).lower;
  r.type = unicode_lower(clip_text(doc_.attribute(control, "type").value_or(""), kMaxTypeChars));
  // The role the browser gives the control when it renders it.
  r.role = *r.type;
  r.href.reset();
  r.value.reset();
  if (doc_.D.input_value[control] >= 0)
    r.value = DocView::shown_value(doc_.snap.string(doc_.D.input_value[control]),
                                   doc_.mask_mark(doc_.t.layout_of[control], r.tag == "input" && r.type == "password"));
  r.checked = doc_.D.checked[control];
  r.expanded = 2;
  r.editable = false;
  r.node = static_cast<std::int64_t>(control);
}

}  // namespace an::tree
