// The walk of a frame's snapshot: which elements and texts become records,
// with their names, values, states and boxes.
#include "tree/records.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tree/doc_view.hpp"
#include "tree/drawn_control.hpp"
#include "tree/mapping.hpp"
#include "tree/screen_order.hpp"
#include "tree/text.hpp"

namespace an::tree {

namespace {

// Text without white space, to compare words however they are spaced. Any
// White_Space character, as the tree collapses text: the words of
// "&nbsp;Browse" are the word of an icon's alt text "Browse".
void append_squeezed(std::string& out, std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    if (const std::size_t space = unicode_space_at(text, k)) {
      k += space;
      continue;
    }
    out.push_back(text[k++]);
  }
}

std::string squeezed(std::string_view text) {
  std::string out;
  append_squeezed(out, text);
  return out;
}

struct Walker {
  const WalkInput& in;
  const Snapshot& snap;
  const ScanSettings& s;
  Classifier cls;
  std::vector<ElementRecord>& records;
  OwnerBoxes& owner_boxes;
  std::vector<std::uint8_t> walked;  // documents already walked

  Walker(const WalkInput& i, std::vector<ElementRecord>& r, OwnerBoxes& ob)
      : in(i), snap(*i.snapshot), s(*i.settings), cls(*i.snapshot, *i.settings), records(r), owner_boxes(ob),
        walked(i.snapshot->documents.size(), 0) {}

  void walk(std::size_t d, const Box& clip, const Box& view, double ox, double oy, int depth);
};

// The walk of one document: its elements and the text nodes that no element
// took, in one pass in document order (siblings the page places out of it
// in screen order). Boxes are moved by (ox, oy) into screenshot pixels and
// kept inside `clip`.
struct DocWalk : DocView {
  Walker& w;
  const std::size_t d;
  const int depth;
  // A text element's own words are clipped first as its text and then as
  // its name: the smaller limit is the one that shows.
  const std::uint64_t name_limit;

  // The lines a sentence's words are on: its element's own line, then one
  // after each element inside it that has a line of its own (a link, a
  // button), so that the words and the elements read in the page's order.
  // A run joins the line before it when nothing was written between them
  // (an image, an empty element).
  struct Line {
    std::size_t record;
    Flow flow;
    std::size_t records_after;
    bool shows_words;  // not a label in place of the words
    std::int64_t element;  // the node whose words these are
  };
  struct Run {
    std::size_t line;
    Flow flow;
    Box box;
    std::int64_t paint_order;
  };
  std::vector<Line> lines;
  std::vector<Run> runs;

  // Where the document's hidden controls are listed.
  DrawnControls drawn;

  DocWalk(Walker& walker, std::size_t doc, const Box& c, const Box& view, double x, double y, int dep)
      : DocView(walker.in, walker.cls, doc, c, view, x, y, dep), w(walker), d(doc), depth(dep),
        name_limit(std::min(s.max_text_chars, s.max_name_chars)), drawn(*this) {}

  // Whether an interactive signal fires for element i with layout entry L.
  bool candidate(std::size_t i, std::int32_t L) {
    const AxInfo& ax = ax_of(i);
    return (s.ax_role && (cls.role(ax.role) & kRoleInteractive) && !ax.ignored) ||
           (s.interactive_tag && node_tag(i).interactive) || (s.is_clickable && clickable(i)) ||
           (s.cursor_pointer && (cls.of(style_at(D, L, kCursor)) & kPointer)) || (s.focusable && ax.focusable);
  }

  // Whether element i is a control by more than the pointer shown over it:
  // its role, its tag, a listener or a stop of the focus (whether or not
  // that alone makes a control).
  bool claims_more_than_pointer(std::size_t i) {
    const AxInfo& ax = ax_of(i);
    return ((cls.role(ax.role) & kRoleInteractive) && !ax.ignored) || node_tag(i).interactive || clickable(i) ||
           ax.focusable;
  }

  // An inline element whose words belong to the text around it: not one
  // that gets a line of its own.
  bool flows_inline(std::size_t v) {
    const TagInfo& vt = node_tag(v);
    if (!vt.inline_tag || vt.interactive || clickable(v) || pointer_box(v)) return false;
    return !(cls.role(ax_of(v).role) & kRoleInteractive);
  }

  // An element the page lays out as a box of its own (a flex or grid item,
  // an inline-block) and shows a pointer over, one it does not inherit: a
  // widget's day or chip that a listener further up takes the presses of.
  // It is a control of its own, not a word of its parent's text, as a div
  // in its place would be; inside a button or a link, which takes the press
  // on it anyway (an icon's glyph), it is part of that control.
  bool pointer_box(std::size_t v) {
    const std::int32_t L = t.layout_of[v];
    if (!s.cursor_pointer || L < 0 || !(cls.of(style_at(D, L, kCursor)) & kPointer) ||
        !cls.own_box(style_at(D, L, kDisplay)))
      return false;
    std::size_t p = v;
    for (std::size_t u = v; parent_element(u, p); u = p)
      if (const std::int32_t PL = t.layout_of[p]; PL >= 0)
        return !(cls.of(style_at(D, PL, kCursor)) & kPointer) && !in_press_target(p);
    return true;
  }

  // Whether element x is, or lies inside, a control that takes a press on
  // any of its parts as its own. The answer is kept for every element on the
  // way up, so each is looked at once.
  bool in_press_target(std::size_t x) {
    if (t.in_press_target.empty()) t.in_press_target.assign(n, 0);
    press_chain.clear();
    std::uint8_t found = 1;
    for (std::size_t u = x;;) {
      if (t.in_press_target[u]) {
        found = t.in_press_target[u];
        break;
      }
      press_chain.push_back(u);
      if (takes_press(u)) {
        found = 2;
        break;
      }
      // A malformed table's parents may run in a circle.
      if (press_chain.size() > 1024 || !parent_element(u, u)) break;
    }
    for (auto v : press_chain) t.in_press_target[v] = found;
    return found == 2;
  }
  std::vector<std::size_t> press_chain;

  // Whether element x is a control that takes a press on any of its parts
  // as its own, by the accessibility tree's role (by its tag where the tree
  // has no entry for it).
  bool takes_press(std::size_t x) {
    if (const AxInfo* a = doc_ax ? doc_ax->find(D.backend[x]) : nullptr) return !a->ignored && takes_press_as_one(a->role);
    const std::string_view tag = node_tag(x).lower;
    return tag == "button" || tag == "a" || tag == "summary";
  }

  // The box out of the page's flow around node v, and whether a box stuck
  // to the screen's edge holds it, on its record.
  void mark_float(ElementRecord& r, std::size_t v) const {
    r.pinned = v < t.pinned.size() && t.pinned[v];
    if (v >= t.float_of.size() || t.float_of[v] < 0) return;
    const auto f = static_cast<std::size_t>(t.float_of[v]);
    r.float_first = static_cast<std::int64_t>(f);
    r.float_last = t.float_last[f];
  }

  // Where the record of node v stands among like elements: its keys at the
  // boxes around it, nearest first (fewer near the root, the last one
  // repeated), each over the frame, the document, that box, the tags on the
  // way up to it and the record's tag and role. A list nested in an item of
  // a list like it reads as part of that list, as a sub-list does to a
  // reader: where the way up repeats a pair of tags (an item and its list,
  // then the item and the list around them), the inner pair is passed over,
  // so the sub-list's elements stand in the outer item as its own do.
  void mark_run(ElementRecord& r, std::size_t v) const {
    auto mix = [](std::uint64_t h, std::uint64_t x) {
      h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      return h * 0xFF51AFD7ED558CCDull;
    };
    std::size_t box[kRunLevels];
    std::int32_t tag[kRunLevels];
    int boxes = 0;
    // A malformed table's parents may run in a circle.
    for (std::size_t u = v, steps = 0; boxes < kRunLevels && steps < 4 * static_cast<std::size_t>(kRunLevels); ++steps) {
      const std::int32_t p = D.parent[u];
      if (p < 0 || static_cast<std::size_t>(p) >= n) break;
      u = static_cast<std::size_t>(p);
      box[boxes] = u;
      tag[boxes++] = D.node_name[u];
      if (boxes >= 4 && tag[boxes - 1] == tag[boxes - 3] && tag[boxes - 2] == tag[boxes - 4] &&
          tag[boxes - 1] != tag[boxes - 2]) {
        box[boxes - 4] = box[boxes - 2], tag[boxes - 4] = tag[boxes - 2];
        box[boxes - 3] = box[boxes - 1], tag[boxes - 3] = tag[boxes - 1];
        boxes -= 2;
      }
    }
    const std::uint64_t where = mix(mix(w.in.frame + 1, d), 0x2545F4914F6CDD1Dull);
    std::uint64_t path = mix(std::hash<std::string_view>()(r.role), static_cast<std::uint64_t>(D.node_name[v]));
    int level = 0;
    for (; level < boxes; ++level) {
      r.run_keys[level] = mix(mix(mix(where, static_cast<std::uint64_t>(level)), box[level]), path);
      path = mix(path, static_cast<std::uint64_t>(tag[level]));
    }
    if (level == 0) r.run_keys[level++] = mix(where, path);
    for (; level < kRunLevels; ++level) r.run_keys[level] = r.run_keys[level - 1];
  }

  // Whether element v's words are part of its parent's gathered words.
  bool gathered_inline(std::size_t v) { return node_tag(v).inline_tag && !pointer_box(v); }

  // Whether element v lays its words out in a box of its own.
  bool boxed(std::size_t v) {
    const std::int32_t L = t.layout_of[v];
    return L >= 0 && cls.own_box(style_at(D, L, kDisplay));
  }

  // The snapshot marks every node inside an editable region clickable: that
  // alone says nothing there (the region's root is the one element to type
  // into), or a code editor would spend the numbers on its token spans.
  bool clickable(std::size_t i) const { return D.clickable[i] && !(t.region[i] & kInEditable); }

  std::string declared_role(std::size_t i, std::uint8_t& role_class) const;
  std::optional<std::string> field_value(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax,
                                         std::string_view role, const std::optional<std::string>& type,
                                         std::uint64_t limit);
  // How much of a control's text value its line shows: a field the model
  // may type into, as far as a glance at it reads; a disabled one holds the
  // page's own output (an app's answer box), as far as an element's own
  // text is read.
  std::uint64_t value_limit(bool interactive) const { return interactive ? kMaxValueChars : s.max_text_chars; }
  std::optional<std::string> range_value(std::size_t i, const AxInfo& ax) const;
  void mark_regions();
  void find_drawing_editors(const std::vector<std::size_t>& fields);
  bool clips_descendants(std::size_t i, std::int32_t L, bool& root_clips);
  bool clips_away(std::int32_t L, std::uint8_t pos);
  bool stuck_to_edge(std::int32_t L, std::uint8_t pos, std::int32_t cut) const;
  std::optional<std::string> chosen_options(std::size_t select);
  const Flow& gather(std::size_t root);
  std::vector<std::pair<std::size_t, Flow>> sentence(std::size_t i, std::vector<std::size_t>& taken);
  bool content_reads(std::size_t i, std::string_view name, bool seen_only = false);
  bool blank_line(std::size_t i, std::int32_t L);
  bool keeps_own_line(std::size_t v, bool inside_control);
  bool repeats_a_line(std::size_t i, std::string_view name);
  bool says_words_twice(std::size_t i, std::string_view own, std::string_view name);
  // Where an element's line takes its name from: the accessibility tree's
  // name as a label, the element's own words (that name is empty, is the
  // words, or says them twice), or its words around the elements inside it
  // with lines of their own (runs, as a sentence's).
  enum class Naming : std::uint8_t { kLabel, kWords, kRuns };
  Naming name_source(std::size_t i, std::string_view name, std::string_view own, bool control, bool in_runs);
  std::string name_as_laid_out(std::size_t i, std::string_view name);
  void walk_content_document(std::size_t i, std::int32_t L);
  // What an element's line reads: its words, and the later runs of its
  // sentence with the nodes they take.
  struct Words {
    Flow flow;
    std::vector<std::pair<std::size_t, Flow>> later;
    std::vector<std::size_t> taken;
    bool in_runs = false;
    std::string own;  // the words clipped as a text
  };
  bool read_words(std::size_t i, std::int32_t L, const TagInfo& tag, bool control, bool landmark, Words& wd);
  void read_control(ElementRecord& r, std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax,
                    std::string_view role, const Words& wd, bool named_by_text, bool interactive);
  char kind_of(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax, ElementRecord& r,
               bool interactive, bool control, bool landmark, const Words& wd);
  void consume_read(std::size_t i, char kind, Naming naming, const AxInfo& ax, Words& wd, bool has_value);
  void add_later_runs(std::size_t i, const ElementRecord& r, bool reads_runs, Words& wd);
  // What an element is; `role` views the accessibility tree's role or
  // `declared`.
  struct Nature {
    std::string declared;
    std::string_view role;
    bool interactive = false, control = false, landmark = false;
  };
  void read_nature(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo* in_tree, bool stands_in,
                   Nature& nat);
  void stand_for_drawn(ElementRecord& r, std::size_t i, std::size_t control, const Drawing& drawing);
  void element(std::size_t i);
  void consume_inline_text(std::size_t i);
  // What the content of an element is to its line: words, among which
  // the elements with lines of their own keep them; a control's words; or
  // an editor's drawing of the field it stands for.
  enum class Content : std::uint8_t { kWords, kControl, kDrawing };
  void consume_content(std::size_t i, Content content = Content::kWords);
  void run_line(std::size_t first);
  void text(std::size_t ti);
  std::vector<std::int32_t> screen_walk_order();
  // The child lists with the siblings the page places out of their
  // document order in screen order; empty when none is.
  std::vector<std::int32_t> screen_children;

  // Elements and loose text in one pass, so that the lines keep the page's
  // reading order.
  void run() {
    mark_regions();
    auto visit = [&](std::size_t i) {
      if (t.run_slot[i] >= 0) run_line(i);
      if (t.consumed[i]) return;
      if (D.node_type[i] == 1) {
        element(i);
        // An editor's hidden field is walked with the editor, before the
        // lines it takes as its value.
        if (const std::int64_t f = drawn.field_drawn_by(i); f >= 0 && !t.consumed[static_cast<std::size_t>(f)]) {
          element(static_cast<std::size_t>(f));
          t.consumed[static_cast<std::size_t>(f)] = 1;
        }
      } else if (D.node_type[i] == 3) {
        text(i);
      }
    };
    const auto order = screen_walk_order();
    if (order.empty()) {
      for (std::size_t i = 0; i < n; ++i) visit(i);
    } else {
      for (auto i : order) visit(static_cast<std::size_t>(i));
    }
  }
};

// One pass in document order (a parent comes before its children, in any
// snapshot the browser writes): which nodes belong to the agent's overlay or
// to an editable region, and what the clipping ancestors of each node leave
// visible of it. A fixed element escapes every clipping ancestor, an
// absolutely positioned one those inside its containing block (the nearest
// positioned ancestor). The overlay's nodes are taken out of both passes
// here. A click reads the same clipping rules in the page at the moment of
// the press (kVisiblePartFunction, controller/field_words.cpp), so that it
// lands in the part numbered here: change both together. One table of cases
// (CLIPPING_CASES, tests/python/test_pointer_tools.py) is run against both,
// and a rule that one of them lacks fails it. What a clip leaves nothing
// of takes no number, so no click aims there.
void DocWalk::mark_regions() {
  t.region.assign(n, 0);
  t.cut.assign(n, -1);
  // What each node leaves visible of its in-flow descendants, and of the
  // absolutely positioned ones.
  std::vector<std::int32_t> inner(n, -1), absolute(n, -1);
  std::vector<std::size_t> unseen;  // fields without layout, or that a clip leaves nothing of
  std::vector<std::size_t> fields;  // fields with layout
  bool root_clips = false;
  t.float_of.assign(n, -1);
  t.pinned.assign(n, 0);
  bool floats = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t p = D.parent[i];
    const bool has_parent = p >= 0 && static_cast<std::size_t>(p) < i;
    if (has_parent) {
      t.float_of[i] = t.float_of[static_cast<std::size_t>(p)];
      t.pinned[i] = t.pinned[static_cast<std::size_t>(p)];
    }
    std::uint8_t r = has_parent ? t.region[static_cast<std::size_t>(p)] : 0;
    std::int32_t own = has_parent ? inner[static_cast<std::size_t>(p)] : -1;
    std::int32_t positioned_cut = has_parent ? absolute[static_cast<std::size_t>(p)] : -1;
    std::int32_t in = own;
    if (D.node_type[i] == 1) {
      const bool parent_editable = r & (kEditableRoot | kInEditable);
      r = static_cast<std::uint8_t>((r & kInOverlay) | (parent_editable ? kInEditable : 0));
      for (std::uint32_t k = D.attr_begin[i]; k + 1 < D.attr_begin[i + 1]; k += 2) {
        const std::uint8_t a = cls.attr_name(D.attrs[k]);
        if (a == kAttrOther) continue;
        const std::string_view v = snap.string(D.attrs[k + 1]);
        if (a == kAttrMark && v == "overlay") {
          r |= kInOverlay;
        } else if (a == kAttrEditable) {
          const std::uint8_t overlay = r & kInOverlay;
          if (ascii_iequal(v, "false")) r = overlay;
          else if (v.empty() || ascii_iequal(v, "true") || ascii_iequal(v, "plaintext-only"))
            r = static_cast<std::uint8_t>(overlay | (parent_editable ? kInEditable : kEditableRoot));
        }
      }
      if (const std::int32_t L = t.layout_of[i]; L >= 0) {
        const std::uint8_t pos = cls.position(style_at(D, L, kPosition));
        if (pos == kFixed) own = -1;
        else if (pos == kAbsolute) own = positioned_cut;
        if (pos == kFixed || pos == kAbsolute) {
          t.float_of[i] = static_cast<std::int32_t>(i);
          floats = true;
        }
        if (!t.pinned[i] && stuck_to_edge(L, pos, own)) t.pinned[i] = 1;
        in = own;
        const bool inside_away = own >= 0 && own == t.cut_away;
        if (!inside_away && clips_away(L, pos)) {
          // A clip cuts the element itself, not only what lies inside it.
          if (t.cut_away < 0) {
            t.cut_away = static_cast<std::int32_t>(t.clips.size());
            t.clips.push_back(Box{});
          }
          own = in = t.cut_away;
        } else if (!inside_away && clips_descendants(i, L, root_clips)) {
          const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
          Box box{ox + bd[0], oy + bd[1], bd[2], bd[3]};
          if (own >= 0) box = intersect(box, t.clips[static_cast<std::size_t>(own)]);
          in = static_cast<std::int32_t>(t.clips.size());
          t.clips.push_back(box);
        }
        if (pos != kStatic) positioned_cut = in;
        if (own >= 0 && own == t.cut_away && !(r & kInOverlay) && node_tag(i).lower == "input") unseen.push_back(i);
        if (!(r & kInOverlay) && drawable_tag(node_tag(i).lower)) fields.push_back(i);
      } else if (!(r & kInOverlay) && node_tag(i).lower == "input") {
        unseen.push_back(i);
      }
    }
    t.region[i] = r;
    t.cut[i] = own;
    inner[i] = in;
    absolute[i] = positioned_cut;
    if (r & kInOverlay) t.consumed[i] = 1;
  }
  if (floats) {
    // A node's descendants follow it in document order: the last of them
    // closes its range.
    t.float_last.resize(n);
    for (std::size_t i = 0; i < n; ++i) t.float_last[i] = static_cast<std::int32_t>(i);
    for (std::size_t i = n; i-- > 1;)
      if (const std::int32_t p = D.parent[i]; p >= 0 && static_cast<std::size_t>(p) < i)
        t.float_last[static_cast<std::size_t>(p)] = std::max(t.float_last[static_cast<std::size_t>(p)], t.float_last[i]);
  }
  if (!unseen.empty()) drawn.find_drawing_labels(unseen);
  find_drawing_editors(fields);
}

// Whether an element (layout entry L, positioned as `pos`, inside the cut
// `cut` of the boxes around it) is a bar the page keeps at the screen's
// edge: fixed, or sticky and lying at the top or bottom edge of what it
// scrolls in (the nearest box that cuts it, else the viewport), where it
// stays while the page scrolls under it; and leaving most of the screen to
// the page (a fixed box that holds a whole app is the page). A sticky
// header at the top of a page not yet scrolled counts too: it is in view
// and at the edge either way.
bool DocWalk::stuck_to_edge(std::int32_t L, std::uint8_t pos, std::int32_t cut) const {
  if (pos != kFixed && pos != kSticky) return false;
  const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
  const Box box{ox + bd[0], oy + bd[1], bd[2], bd[3]};
  const Box shown = intersect(box, view);
  if (!has_area(shown) || !(2 * shown.w * shown.h < view.w * view.h)) return false;
  if (pos == kFixed) return true;
  const Box port = cut >= 0 ? intersect(t.clips[static_cast<std::size_t>(cut)], view) : view;
  // Boxes fall on fractions of a device pixel.
  const double edge = std::max(1.0, dpr);
  return std::abs(box.y - port.y) <= edge || std::abs(box.y + box.h - (port.y + port.h)) <= edge;
}

// Whether an element's `clip` or `clip-path` leaves nothing of it: a
// choice drawn as a button keeps its input so, and a closed drop-down its
// panel.
bool DocWalk::clips_away(std::int32_t L, std::uint8_t pos) {
  const std::int32_t clip = style_at(D, L, kClip), path = style_at(D, L, kClipPath);
  if (!(cls.of(clip) & kShape) && !(cls.of(path) & kShape)) return false;
  // The style's lengths are CSS pixels, the bounds screenshot pixels.
  const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
  const double scale = dpr > 0 ? dpr : 1.0;
  return clip_leaves_nothing(snap.string(clip), snap.string(path), pos == kAbsolute || pos == kFixed,
                             bd[2] / scale, bd[3] / scale);
}

// The editors that draw a hidden text field, found before the walk reaches
// them: the field's line comes with the editor's and takes the editor's
// lines as its value, also where the field stands after them (below a view
// that a script fills with what is typed).
void DocWalk::find_drawing_editors(const std::vector<std::size_t>& fields) {
  for (const std::size_t f : fields) {
    const AxInfo& ax = ax_of(f);
    if (!ax.editable || ax.readonly) continue;
    Box b;
    bool own_part = false;
    if (!seen_part(f, t.layout_of[f], b, own_part)) drawn.find_drawing_editor(f, t.layout_of[f], own_part, b);
  }
}

// The order of the walk when the page places siblings on screen out of
// their document order (a grid's rows set by `top` or a transform on
// absolutely placed nodes it reuses): the document's, with each such group
// of siblings in screen order, so that the tree and its numbers read as the
// screen shows them. Siblings in the flow keep their places. Empty when
// nothing stands out of order, which is the common case and costs one look
// at each node; otherwise the reordered child lists stay in
// `screen_children`.
std::vector<std::int32_t> DocWalk::screen_walk_order() {
  std::vector<std::uint32_t> slots;
  std::vector<Box> boxes;
  for (std::size_t u = 0; u < n; ++u) {
    const std::uint32_t b = t.child_begin[u], e = t.child_begin[u + 1];
    if (e - b < 2) continue;
    slots.clear();
    boxes.clear();
    for (std::uint32_t k = b; k < e; ++k) {
      const auto v = static_cast<std::size_t>(t.child_list[k]);
      const std::int32_t L = t.layout_of[v];
      if (D.node_type[v] != 1 || L < 0) continue;
      const std::uint8_t pos = cls.position(style_at(D, L, kPosition));
      if (pos != kAbsolute && pos != kFixed) continue;
      const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
      if (!(bd[2] > 0) || !(bd[3] > 0)) continue;
      slots.push_back(k);
      boxes.push_back(Box{bd[0], bd[1], bd[2], bd[3]});
    }
    const auto order = screen_order(boxes);
    if (order.empty()) continue;
    if (screen_children.empty()) screen_children = t.child_list;
    for (std::size_t j = 0; j < order.size(); ++j) screen_children[slots[j]] = t.child_list[slots[order[j]]];
  }
  if (screen_children.empty()) return {};
  // Depth first from each root, in the reordered child lists; a node no
  // root reaches (a malformed snapshot) comes at the end, in its place.
  std::vector<std::int32_t> out;
  out.reserve(n);
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<std::int32_t> stack;
  auto from = [&](std::size_t root) {
    stack.push_back(static_cast<std::int32_t>(root));
    while (!stack.empty()) {
      const auto v = static_cast<std::size_t>(stack.back());
      stack.pop_back();
      if (seen[v]) continue;
      seen[v] = 1;
      out.push_back(static_cast<std::int32_t>(v));
      for (auto k = t.child_begin[v + 1]; k-- > t.child_begin[v];) stack.push_back(screen_children[k]);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = D.parent[i];
    if (p < 0 || static_cast<std::size_t>(p) >= n) from(i);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i]) from(i);
  return out;
}

// Whether an element cuts what lies inside it. The root element's overflow
// belongs to the viewport, and so does the body's while the root's is
// visible: neither cuts more than the frame's clip already does.
bool DocWalk::clips_descendants(std::size_t i, std::int32_t L, bool& root_clips) {
  if (!(cls.of(style_at(D, L, kOverflowX)) & kClips) && !(cls.of(style_at(D, L, kOverflowY)) & kClips)) return false;
  const TagInfo& tag = node_tag(i);
  if (!tag.body_or_html) return true;
  if (tag.lower == "html") {
    root_clips = true;
    return false;
  }
  return root_clips;
}

// The first token of a node's role attribute that names a role the scan
// knows, lower-cased as the browser reads it, with its class; empty when
// none does.
std::string DocWalk::declared_role(std::size_t i, std::uint8_t& role_class) const {
  auto attr = attribute(i, "role");
  if (!attr) return {};
  std::string_view rest = *attr;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t\n\f\r"), rest.size());
    std::string token = ascii_lowered(rest.substr(0, end));
    rest.remove_prefix(end);
    role_class = static_cast<std::uint8_t>((s.interactive_roles.contains(token) ? kRoleInteractive : 0) |
                                           (s.landmark_roles.contains(token) ? kRoleLandmark : 0));
    if (role_class) return token;
  }
  return {};
}

// Roles whose value is a point in a range, which the widget shows in place
// of a field's text.
bool is_range_role(std::string_view role) {
  return role == "spinbutton" || role == "slider" || role == "scrollbar" || role == "progressbar" || role == "meter";
}

// What a control shows as its value: a field's text, a closed select's
// choice, a range widget's current value. A field the page masks (a
// password field, or text drawn with -webkit-text-security) shows its
// marks, never what it holds.
std::optional<std::string> DocWalk::field_value(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax,
                                                std::string_view role, const std::optional<std::string>& type,
                                                std::uint64_t limit) {
  if (D.input_value[i] >= 0) {
    const std::string_view held = snap.string(D.input_value[i]);
    if (const auto mark = mask_mark(L, tag.lower == "input" && type == "password"); !mark.empty())
      return shown_value(held, mark);
    // A text area keeps its line breaks and spaces as it shows them.
    FlowText f(limit >= SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(limit) + 1);
    f.add(held, white_space(L));
    return clip_flow(f.take(), limit);
  }
  if (tag.lower == "select") {
    auto chosen = chosen_options(i);
    if (const auto mark = mask_mark(L, false); chosen && !mark.empty()) return shown_value(*chosen, mark);
    return chosen;
  }
  if (is_range_role(role)) return range_value(i, ax);
  return std::nullopt;
}

// A range widget's value as a person reads it: the text the page gives for
// it (the accessibility tree reports a number), else the number.
std::optional<std::string> DocWalk::range_value(std::size_t i, const AxInfo& ax) const {
  const std::string_view none;
  for (std::string_view v : {ax.value_text, attribute(i, "aria-valuetext").value_or(none), ax.value})
    if (!is_blank(v)) return clip_text(v, kMaxValueChars);
  if (ax.value_number && std::isfinite(*ax.value_number)) return fmt::format("{}", *ax.value_number);
  if (auto now = attribute(i, "aria-valuenow"); now && !is_blank(*now)) return clip_text(*now, kMaxValueChars);
  return std::nullopt;
}

// What a closed select shows: the text of its chosen options, which have no
// layout to read it from (an option's label, when it has one, is what shows).
std::optional<std::string> DocWalk::chosen_options(std::size_t select) {
  Collapser c(kMaxValueChars);
  bool any = false;
  std::vector<std::pair<std::size_t, bool>> stack;  // node, inside a chosen option
  auto push_children = [&](std::size_t u, bool inside) {
    for (auto k = t.child_begin[u + 1]; k-- > t.child_begin[u];)
      stack.emplace_back(static_cast<std::size_t>(t.child_list[k]), inside);
  };
  push_children(select, false);
  while (!stack.empty() && !c.full()) {
    auto [v, inside] = stack.back();
    stack.pop_back();
    if (D.node_type[v] == 3) {
      if (inside) c.add(snap.string(D.node_value[v]));
      continue;
    }
    if (D.node_type[v] != 1) continue;
    if (!inside && D.option_selected[v]) {
      if (any) c.add(", ");
      any = true;
      if (auto label = attribute(v, "label"); label && !is_blank(*label)) {
        c.add(*label);
        continue;
      }
      inside = true;
    }
    push_children(v, inside);
  }
  if (!any) return std::nullopt;
  const std::size_t scalars = c.scalars();
  return clip_collapsed(c.take(), scalars, kMaxValueChars);
}

// The text of an element's own text nodes and of its inline descendants,
// laid out as the page shows it, memoised per node; walked without
// recursion.
const Flow& DocWalk::gather(std::size_t root) {
  static const Flow none;
  if (t.gather_state[root] == 2) return t.gathered[static_cast<std::size_t>(t.gather_slot[root])];
  std::vector<std::pair<std::size_t, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [u, ready] = stack.back();
    stack.pop_back();
    if (!ready) {
      if (t.gather_state[u] != 0) continue;
      t.gather_state[u] = 1;
      stack.push_back({u, true});
      for (auto k = t.child_begin[u]; k < t.child_begin[u + 1]; ++k) {
        auto v = static_cast<std::size_t>(t.child_list[k]);
        if (D.node_type[v] == 1 && t.gather_state[v] == 0 && gathered_inline(v)) stack.push_back({v, false});
      }
      continue;
    }
    FlowText c(budget);
    for (auto k = t.child_begin[u]; k < t.child_begin[u + 1] && !c.full(); ++k) {
      auto v = static_cast<std::size_t>(t.child_list[k]);
      if (D.node_type[v] == 1) {
        if (t.gather_state[v] == 2 && gathered_inline(v)) {
          const bool box = boxed(v);
          if (box) c.box_edge();
          c.add(t.gathered[static_cast<std::size_t>(t.gather_slot[v])]);
          if (box) c.box_edge();
        } else if (is_break(v)) {
          c.add_break();
        }
      } else if (D.node_type[v] == 3) {
        add_text(c, v);
      }
    }
    t.gather_slot[u] = static_cast<std::int32_t>(t.gathered.size());
    t.gathered.push_back(c.take());
    t.gather_state[u] = 2;
  }
  return t.gather_state[root] == 2 ? t.gathered[static_cast<std::size_t>(t.gather_slot[root])] : none;
}

// The document a frame element shows, walked inside the element's content
// box (its border taken off) as far as that lies inside this clip.
void DocWalk::walk_content_document(std::size_t i, std::int32_t L) {
  const std::int32_t c = D.content_document[i];
  if (c < 0 || static_cast<std::size_t>(c) >= snap.documents.size()) return;
  const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
  auto border = [&](int k) {
    auto v = try_parse_css_px(snap.string(style_at(D, L, k))).value_or(0.0);
    return std::isfinite(v) ? v * w.in.dpr : 0.0;
  };
  const double bl = border(kBorderLeft), bt = border(kBorderTop);
  const Box inner{ox + bd[0] + bl, oy + bd[1] + bt, std::max(bd[2] - 2 * bl, 0.0), std::max(bd[3] - 2 * bt, 0.0)};
  Box cut = intersect(inner, clip);
  if (!has_area(cut) || !clip_by_ancestors(i, cut)) return;
  const auto& cd = snap.documents[static_cast<std::size_t>(c)];
  w.walk(static_cast<std::size_t>(c), cut, inner, inner.x - cd.scroll_x, inner.y - cd.scroll_y, depth + 1);
}

// The words of element i as its line reads them: its own layout text, a
// control's gathered words, or a sentence's runs up to the first element
// inside it with a line of its own (the later runs get lines after those).
// False for the body or the root, which have no line of their own.
bool DocWalk::read_words(std::size_t i, std::int32_t L, const TagInfo& tag, bool control, bool landmark, Words& wd) {
  const std::int32_t lt = D.layout_text[static_cast<std::size_t>(L)];
  if (!(cls.of(lt) & kBlank)) {
    FlowText f(budget);
    f.add(snap.string(lt), white_space(L));
    wd.flow = f.take();
  } else if (control) {
    wd.flow = gather(i);
  } else {
    if (!landmark && tag.body_or_html) return false;
    wd.in_runs = true;
    wd.later = sentence(i, wd.taken);
    wd.flow = std::move(wd.later.front().second);
    wd.later.erase(wd.later.begin());
    // White space alone between two elements makes no line.
    std::erase_if(wd.later, [](const auto& run) { return run.second.text.empty(); });
  }
  wd.own = clip_flow(wd.flow, s.max_text_chars);
  return true;
}

// A control's type, link, state and value.
void DocWalk::read_control(ElementRecord& r, std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax,
                           std::string_view role, const Words& wd, bool named_by_text, bool interactive) {
  // Collapsed like every other value, so that no newline reaches a line.
  if (auto v = attribute(i, "type")) r.type = unicode_lower(clip_text(*v, kMaxTypeChars));
  if (auto v = attribute(i, "href")) r.href = clip_text(*v, s.max_href_chars);
  r.checked = D.checked[i] || ax.checked;
  r.expanded = ax.expanded;
  r.value = field_value(i, L, tag, ax, role, r.type, value_limit(interactive));
  if (!r.value && ax.editable && !named_by_text && !wd.own.empty()) {
    // A labelled editable region holds its text as a field holds its
    // value.
    r.value = clip_flow(wd.flow, value_limit(interactive));
  }
  r.editable = interactive && ax.editable && !ax.readonly;
}

// The kind of element i's record, 0 for none; a blank line of
// pre-formatted text gets its name here.
char DocWalk::kind_of(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo& ax, ElementRecord& r,
                      bool interactive, bool control, bool landmark, const Words& wd) {
  if (interactive) return 'a';
  if (control && !is_unnamed_generic(r)) return 'd';
  if (landmark) return 'l';
  if (tag.body_or_html) return 0;
  if (!wd.own.empty() || !wd.later.empty()) return 't';
  // A label the page gave it over elements that write their own lines (a
  // date's spin buttons grouped as "Date") still says what they are.
  if (!ax.name.empty() && (attribute(i, "aria-label") || attribute(i, "aria-labelledby")) &&
      !content_reads(i, ax.name))
    return 't';
  if (ax.name.empty() && blank_line(i, L)) {
    r.name = "\n";
    return 't';
  }
  return 0;
}

// A text belongs to one line: what the element's line shows is not written
// again by the elements inside it.
void DocWalk::consume_read(std::size_t i, char kind, Naming naming, const AxInfo& ax, Words& wd, bool has_value) {
  const bool named_by_text = naming != Naming::kLabel;
  if (kind == 'l' && !named_by_text && naming != Naming::kRuns) {
    // A landmark with a label of its own: when the label is its words (a
    // cell's name is its content), nothing inside but the elements with
    // lines of their own is written again; otherwise its inline elements
    // keep their lines.
    wd.later.clear();
    if (content_reads(i, ax.name)) consume_content(i);
  } else if (wd.in_runs) {
    for (auto v : wd.taken) t.consumed[v] = 1;
  } else if ((kind == 'a' || kind == 'd') && !named_by_text && content_reads(i, ax.name)) {
    // A control named by its words, which stand in blocks inside it (a
    // button's label in a div, a link's lines, a shadow tree's slot): they
    // are the control's line.
    consume_content(i, Content::kControl);
  } else if (!wd.own.empty() && (kind == 't' || named_by_text || has_value)) {
    consume_inline_text(i);
  }
}

// The later runs of element i's sentence, each on a line of its own after
// the elements before it; the record about to be added is the first line.
void DocWalk::add_later_runs(std::size_t i, const ElementRecord& r, bool reads_runs, Words& wd) {
  const std::size_t line = lines.size();
  lines.push_back({w.records.size(), std::move(wd.flow), w.records.size() + 1, ax_of(i).name.empty() || reads_runs,
                   static_cast<std::int64_t>(i)});
  for (auto& [first, f] : wd.later) {
    Box box{r.x, r.y, r.w, r.h};
    std::int64_t paint = r.paint_order;
    if (const std::int32_t fl = t.layout_of[first]; fl >= 0) {
      const double* fb = &D.bounds[static_cast<std::size_t>(fl) * 4];
      Box whole_run{ox + fb[0], oy + fb[1], fb[2], fb[3]}, seen;
      if (clip_by_ancestors(first, whole_run) && visible_part(whole_run, seen)) {
        box = seen;
        if (!D.paint_order.empty()) paint = D.paint_order[static_cast<std::size_t>(fl)];
      }
    }
    t.run_slot[first] = static_cast<std::int32_t>(runs.size());
    runs.push_back({line, std::move(f), box, paint});
  }
}

// What element i is: its role (the accessibility tree's, else its own role
// attribute), whether it is a control a person can use, a disabled one, or
// a landmark. A label that draws a control the user cannot see
// (`stands_in`) is that control.
void DocWalk::read_nature(std::size_t i, std::int32_t L, const TagInfo& tag, const AxInfo* in_tree, bool stands_in,
                          Nature& nat) {
  const AxInfo& ax = in_tree ? *in_tree : kNoAx;
  // The accessibility tree is read after the snapshot: a node the page put
  // in since (a list it replaces while the scan runs) is not in it, and its
  // own role attribute says what the tree would have.
  std::uint8_t rc = 0;
  if (in_tree) rc = cls.role(ax.role);
  else nat.declared = declared_role(i, rc);
  nat.role = in_tree ? std::string_view(ax.role) : std::string_view(nat.declared);
  const bool declared = !in_tree && s.ax_role && (rc & kRoleInteractive);
  const bool signalled = candidate(i, L) || declared;
  nat.interactive =
      (signalled && !ax.disabled && !(cls.of(style_at(D, L, kPointerEvents)) & kNoEvents)) || stands_in;
  // A box inside a button or a link whose one claim is the pointer (an
  // icon's glyph) is pressed with the control around it: it is part of that
  // control, not one of its own.
  const bool pointer_only = nat.interactive && !stands_in && !declared && s.cursor_pointer &&
                            (cls.of(style_at(D, L, kCursor)) & kPointer) && !claims_more_than_pointer(i);
  std::size_t up = i;
  if (pointer_only && parent_element(i, up) && in_press_target(up)) nat.interactive = false;
  // A disabled control takes no number, but what it shows (an app's answer
  // in a disabled text box) and that it cannot be used are still read.
  nat.control = nat.interactive || (signalled && ax.disabled);
  nat.landmark = (rc & kRoleLandmark) || tag.landmark;
}

// The record of element i as the hidden control it stands for: a label's
// as the control the user cannot see, a field's as drawn where its
// drawing element is.
void DocWalk::stand_for_drawn(ElementRecord& r, std::size_t i, std::size_t control, const Drawing& drawing) {
  if (control != i) {
    drawn.speak_as_control(r, control);
    drawn.take_drawn_place(r, i);
    return;
  }
  const auto by = static_cast<std::size_t>(drawing.by);
  drawn.take_drawn_place(r, by);
  // An editor draws its field's text: the line shows it as the field's
  // value, and the editor's lines are not written again. Only an editor
  // that holds no other control draws a field, so what listens for
  // presses inside it (the scroll area that holds its lines) listens for
  // the field and writes no line of its own.
  if (!drawing.by_label && r.editable) {
    r.value = drawn.editor_text(by, i);
    consume_content(by, Content::kDrawing);
  }
}

// One element: its frame's document first, then its record when it is
// visible and either interactive, a landmark or a holder of text.
void DocWalk::element(std::size_t i) {
  const TagInfo& tag = node_tag(i);
  if (tag.skip) return;
  const std::int32_t L = t.layout_of[i];
  if (L < 0) return;
  walk_content_document(i, L);

  const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
  const Box whole{ox + bd[0], oy + bd[1], bd[2], bd[3]};
  if (D.backend[i] >= 0) w.owner_boxes.set(w.in.frame, D.backend[i], whole);
  // Only the part a scrolling panel leaves in view counts: what it hides
  // takes no number, and a click or scroll aimed at the rest lands there.
  Box b;
  bool own_part = false;
  const bool seen = seen_part(i, L, b, own_part);
  // The control this element's line stands for: itself, or one the user
  // cannot see that this label draws.
  std::size_t control = i;
  Drawing drawing;
  if (!seen || drawn.any_drawing_label()) drawing = drawn.drawing_for(i, L, seen, own_part, b, control);
  if (!seen && !drawing.listed) return;
  if (drawing.by >= 0) b = drawing.box;

  const AxInfo* in_tree = doc_ax ? doc_ax->find(D.backend[i]) : nullptr;
  const AxInfo& ax = in_tree ? *in_tree : kNoAx;
  Nature nat;
  read_nature(i, L, tag, in_tree, control != i, nat);
  const std::string_view role = nat.role;
  const bool interactive = nat.interactive, is_control = nat.control, landmark = nat.landmark;
  Words wd;
  if (!read_words(i, L, tag, is_control, landmark, wd)) return;

  ElementRecord r;
  const Naming naming = name_source(i, ax.name, wd.own, is_control, wd.in_runs);
  const bool named_by_text = naming != Naming::kLabel;
  if (naming == Naming::kLabel) r.name = name_as_laid_out(i, ax.name);
  else if (!ax.name.empty() && ax.name == wd.own) r.name = clip_text(ax.name, s.max_name_chars);
  else r.name = clip_flow(wd.flow, name_limit);
  r.role = std::string(role);
  if (is_control) read_control(r, i, L, tag, ax, role, wd, named_by_text, interactive);
  const char kind = kind_of(i, L, tag, ax, r, interactive, is_control, landmark, wd);
  if (!kind) return;
  if (is_control && kind != 'a' && kind != 'd') {
    r.type.reset(), r.href.reset(), r.value.reset();
    r.checked = false;
    r.expanded = 2;
  }

  t.consumed[i] = 1;
  consume_read(i, kind, naming, ax, wd, r.value.has_value());

  r.tag = tag.lower;
  r.parent = D.parent[i];
  r.node = static_cast<std::int64_t>(i);
  mark_float(r, i);
  r.snapshot_document = d;
  r.frame = w.in.frame;
  r.x = b.x, r.y = b.y, r.w = b.w, r.h = b.h;
  r.paint_order = D.paint_order.empty() ? 0 : D.paint_order[static_cast<std::size_t>(L)];
  r.kind = kind;
  mark_run(r, i);
  if (control != i || drawing.by >= 0) stand_for_drawn(r, i, control, drawing);
  if (!wd.later.empty()) add_later_runs(i, r, naming == Naming::kRuns, wd);
  w.records.push_back(std::move(r));
}

// A later run of a sentence, reached in document order after the elements
// before it: it joins the line before when nothing was written since.
void DocWalk::run_line(std::size_t first) {
  Run& run = runs[static_cast<std::size_t>(t.run_slot[first])];
  Line& line = lines[run.line];
  if (line.shows_words && w.records.size() == line.records_after) {
    FlowText f(budget);
    f.add(line.flow);
    f.add(run.flow);
    line.flow = f.take();
    w.records[line.record].name = clip_flow(line.flow, name_limit);
    return;
  }
  std::string name = clip_flow(run.flow, name_limit);
  if (name.empty()) return;
  ElementRecord r;
  r.tag = "#text";
  r.name = std::move(name);
  r.parent = line.element;
  r.node = static_cast<std::int64_t>(first);
  mark_float(r, first);
  mark_run(r, first);
  r.snapshot_document = d;
  r.frame = w.in.frame;
  r.x = run.box.x, r.y = run.box.y, r.w = run.box.w, r.h = run.box.h;
  r.paint_order = run.paint_order;
  r.kind = 't';
  line = Line{w.records.size(), std::move(run.flow), w.records.size() + 1, true, line.element};
  w.records.push_back(std::move(r));
}

// The runs of a text element's words, each with the node it starts at (the
// first run's is the element), split where an element inside it that is
// neither inline text nor a line break stands; `taken` gets the text nodes
// and inline elements the runs read.
std::vector<std::pair<std::size_t, Flow>> DocWalk::sentence(std::size_t i, std::vector<std::size_t>& taken) {
  // Taken off the stack where the words of a box of their own end.
  constexpr std::size_t kBoxEnd = SIZE_MAX;
  std::vector<std::pair<std::size_t, Flow>> out;
  FlowText f(budget);
  std::size_t start = i;
  bool split = false;
  std::vector<std::size_t> stack;
  auto push_children = [&](std::size_t u) {
    for (auto k = t.child_begin[u + 1]; k-- > t.child_begin[u];) stack.push_back(static_cast<std::size_t>(t.child_list[k]));
  };
  auto begin_here = [&](std::size_t v) {
    if (!split) return;
    out.emplace_back(start, f.take());
    f = FlowText(budget);
    start = v;
    split = false;
  };
  push_children(i);
  while (!stack.empty()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == kBoxEnd) {
      f.box_edge();
      continue;
    }
    // Every node has one parent: only a malformed snapshot whose parents
    // run in a circle through i could lead back to it.
    if (t.consumed[v] || v == i) continue;
    if (D.node_type[v] == 3) {
      begin_here(v);
      taken.push_back(v);
      add_text(f, v);
    } else if (D.node_type[v] == 1) {
      if (is_break(v)) {
        f.add_break();
      } else if (flows_inline(v)) {
        begin_here(v);
        taken.push_back(v);
        if (boxed(v)) {
          f.box_edge();
          stack.push_back(kBoxEnd);
        }
        push_children(v);
      } else if (t.layout_of[v] >= 0) {
        split = true;
      }
    }
  }
  out.emplace_back(start, f.take());
  return out;
}

// Whether an element's words, every element inside it included, are the
// given name (white space aside): then the name already shows them.
bool DocWalk::content_reads(std::size_t i, std::string_view name, bool seen_only) {
  const std::string want = squeezed(name);
  std::string seen;
  std::vector<std::size_t> stack;
  for (auto k = t.child_begin[i + 1]; k-- > t.child_begin[i];) stack.push_back(static_cast<std::size_t>(t.child_list[k]));
  while (!stack.empty() && seen.size() <= want.size()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == i) continue;
    if (D.node_type[v] == 3) {
      if (seen_only && (t.layout_of[v] < 0 || unseen_text(v, t.layout_of[v]))) continue;
      append_squeezed(seen, text_of(v));
    } else if (D.node_type[v] == 1) {
      // An image's words are its alt text, as in the name.
      if (node_tag(v).lower == "img")
        if (auto alt = attribute(v, "alt")) append_squeezed(seen, *alt);
      for (auto k = t.child_begin[v + 1]; k-- > t.child_begin[v];) stack.push_back(static_cast<std::size_t>(t.child_list[k]));
    }
  }
  return !want.empty() && seen == want;
}

// A line of pre-formatted text that holds nothing but its break or spaces
// (an empty line of a code editor, `<div><br></div>`): the page shows a
// blank line there, and the tree writes one (its name is the break alone).
bool DocWalk::blank_line(std::size_t i, std::int32_t L) {
  if (white_space(L) == WhiteSpace::kCollapse) return false;
  bool any = false;
  for (auto k = t.child_begin[i]; k < t.child_begin[i + 1]; ++k) {
    const auto v = static_cast<std::size_t>(t.child_list[k]);
    if (D.node_type[v] == 3) {
      const std::string_view text = text_of(v);
      if (!is_blank(text)) return false;
      any |= !text.empty();
    } else if (D.node_type[v] == 1) {
      if (!is_break(v)) return false;
      any = true;
    }
  }
  return any;
}

// An accessible name as its line shows it. A name the browser took from
// the element's whole content (a heading with its edit link, a grid row
// with its cells) runs together words that a margin or a gap sets apart,
// in document order: then the content's words as the screen shows them,
// in the order they stand and apart where they stand apart.
std::string DocWalk::name_as_laid_out(std::size_t i, std::string_view name) {
  // Only a name the shown content says whole: text kept for screen readers
  // adds words the layout has not.
  if (!content_reads(i, name, true)) return clip_text(name, s.max_name_chars);
  const auto& children = screen_children.empty() ? t.child_list : screen_children;
  // The page may set a space between any two of the name's characters.
  FlowText f(2 * count_scalars(name) + 2);
  std::vector<std::size_t> stack;
  for (auto k = t.child_begin[i + 1]; k-- > t.child_begin[i];) stack.push_back(static_cast<std::size_t>(children[k]));
  while (!stack.empty() && !f.full()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == i) continue;
    if (D.node_type[v] == 3) {
      add_text(f, v);
    } else if (D.node_type[v] == 1) {
      if (is_break(v)) f.add_break();
      // An image's words are its alt text, as in the name.
      if (node_tag(v).lower == "img")
        if (auto alt = attribute(v, "alt")) {
          const auto L = t.layout_of[v];
          // Words of their own, whatever the gap to the text beside them.
          const std::string words = " " + std::string(*alt) + " ";
          if (L >= 0) f.add(words, WhiteSpace::kCollapse, text_edge(L));
          else f.add(words);
        }
      for (auto k = t.child_begin[v + 1]; k-- > t.child_begin[v];) stack.push_back(static_cast<std::size_t>(children[k]));
    }
  }
  const bool whole = stack.empty() && !f.full();
  const Flow laid = f.take();
  // A name on one line stays on one line, and the layout may set apart the
  // name's words, never run two of them together (blocks stacked on two
  // lines have no gap on one line to show).
  if (whole && laid.text.find('\n') == std::string::npos && only_splits_words(laid.text, name))
    return clip_flow(laid, name_limit);
  return clip_text(name, s.max_name_chars);
}

// Everything inside an element but the elements with a line of their own
// and the elements around them, which keep their place in the tree; inside
// an editor's drawing, everything.
void DocWalk::consume_content(std::size_t i, Content content) {
  std::vector<std::size_t> stack;
  for (auto k = t.child_begin[i]; k < t.child_begin[i + 1]; ++k) stack.push_back(static_cast<std::size_t>(t.child_list[k]));
  while (!stack.empty()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (t.consumed[v] || v == i) continue;
    if (D.node_type[v] == 1 && content != Content::kDrawing) {
      if (keeps_own_line(v, content == Content::kControl)) {
        for (auto u = D.parent[v]; u >= 0 && static_cast<std::size_t>(u) < n && static_cast<std::size_t>(u) != i && t.consumed[static_cast<std::size_t>(u)];
             u = D.parent[static_cast<std::size_t>(u)])
          t.consumed[static_cast<std::size_t>(u)] = 0;
        continue;
      }
    }
    t.consumed[v] = 1;
    for (auto k = t.child_begin[v]; k < t.child_begin[v + 1]; ++k) stack.push_back(static_cast<std::size_t>(t.child_list[k]));
  }
}

// Whether an element inside another one's line still writes a line of its
// own: a control or a field. Inside a control, an element that is only
// drawn with the pointer it inherits (a block of a link's words) is part of
// the control's line.
bool DocWalk::keeps_own_line(std::size_t v, bool inside_control) {
  if (node_tag(v).interactive || (cls.role(ax_of(v).role) & kRoleInteractive)) return true;
  const std::int32_t L = t.layout_of[v];
  if (L < 0) return false;
  if (!inside_control) return candidate(v, L);
  return (s.is_clickable && clickable(v)) || (s.focusable && ax_of(v).focusable) || pointer_box(v);
}

DocWalk::Naming DocWalk::name_source(std::size_t i, std::string_view name, std::string_view own, bool control,
                                     bool in_runs) {
  if (name.empty() || names_its_words(name, own)) return Naming::kWords;
  if (control && says_words_twice(i, own, name)) return Naming::kWords;
  // A name the accessibility tree made of the content says again the words
  // of an element inside that writes its own line (a cell's link, a field's
  // value): the element reads its own words around it, as a sentence does.
  if (in_runs && !attribute(i, "aria-label") && !attribute(i, "aria-labelledby") && repeats_a_line(i, name))
    return Naming::kRuns;
  return Naming::kLabel;
}

// Whether a name the accessibility tree made of an element's content holds
// the words of an element inside it that writes a line of its own (a
// cell's link or button, a field's value): the name would say them twice.
bool DocWalk::repeats_a_line(std::size_t i, std::string_view name) {
  const std::string all = squeezed(name);
  std::vector<std::size_t> stack;
  push_children(i, stack);
  while (!stack.empty()) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == i || D.node_type[v] != 1) continue;
    if (keeps_own_line(v, false)) {
      const std::string words = squeezed(D.input_value[v] >= 0 ? snap.string(D.input_value[v]) : ax_of(v).name);
      if (!words.empty() && all.find(words) != std::string::npos) return true;
      continue;
    }
    push_children(v, stack);
  }
  return false;
}

// Whether a name the accessibility tree made of an element's content says
// its words twice where the page shows them once: beside an icon whose alt
// text is the same word ("Insert Insert"), or beside a twin kept for screen
// readers or a tooltip that does not show.
bool DocWalk::says_words_twice(std::size_t i, std::string_view own, std::string_view name) {
  const std::string words = squeezed(own);
  if (words.empty() || squeezed(name) != words + words) return false;
  if (content_reads(i, name) && content_reads(i, own, true)) return true;
  std::vector<std::size_t> stack;
  push_children(i, stack);
  for (int looked = 0; !stack.empty() && looked < 256; ++looked) {
    const std::size_t v = stack.back();
    stack.pop_back();
    if (v == i || D.node_type[v] != 1) continue;
    if (node_tag(v).lower == "img") {
      if (auto alt = attribute(v, "alt"); alt && squeezed(*alt) == words) return true;
      continue;
    }
    push_children(v, stack);
  }
  return false;
}

// A text element speaks for its text nodes and for the plain inline
// elements inside it: none of them gets a record of its own.
void DocWalk::consume_inline_text(std::size_t i) {
  std::vector<std::int32_t> stack;
  for (auto k = t.child_begin[i]; k < t.child_begin[i + 1]; ++k) stack.push_back(t.child_list[k]);
  while (!stack.empty()) {
    auto v = static_cast<std::size_t>(stack.back());
    stack.pop_back();
    if (D.node_type[v] == 3) {
      t.consumed[v] = 1;
    } else if (D.node_type[v] == 1) {
      if (!flows_inline(v)) continue;
      if (!t.consumed[v]) {
        t.consumed[v] = 1;
        for (auto k = t.child_begin[v]; k < t.child_begin[v + 1]; ++k) stack.push_back(t.child_list[k]);
      }
    }
  }
}

// A text node that no element took: a record of its own when it shows.
void DocWalk::text(std::size_t ti) {
  const std::int32_t p = D.parent[ti];
  const bool has_parent = p >= 0 && static_cast<std::size_t>(p) < n;
  if (has_parent && t.consumed[static_cast<std::size_t>(p)]) return;
  const std::int32_t L = t.layout_of[ti];
  if (L < 0) return;
  if (hidden_or_transparent(L)) return;
  FlowText f(s.max_name_chars >= SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(s.max_name_chars) + 1);
  f.add(snap.string(D.layout_text[static_cast<std::size_t>(L)]), white_space(L), in_editable(ti));
  std::string shown = clip_flow(f.take(), s.max_name_chars);
  if (shown.empty()) return;
  const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
  Box box{ox + bd[0], oy + bd[1], bd[2], bd[3]};
  if (!clip_by_ancestors(ti, box)) return;
  Box b;
  if (!visible_part(box, b)) return;
  ElementRecord r;
  r.tag = "#text";
  r.name = std::move(shown);
  r.parent = p;
  r.node = static_cast<std::int64_t>(ti);
  mark_float(r, ti);
  mark_run(r, ti);
  r.snapshot_document = d;
  r.frame = w.in.frame;
  r.x = b.x, r.y = b.y, r.w = b.w, r.h = b.h;
  r.paint_order = D.paint_order.empty() ? 0 : D.paint_order[static_cast<std::size_t>(L)];
  r.kind = 't';
  w.records.push_back(std::move(r));
}

void Walker::walk(std::size_t d, const Box& clip, const Box& view, double ox, double oy, int depth) {
  if (depth > 8 || d >= snap.documents.size() || walked[d]) return;
  walked[d] = 1;
  DocWalk(*this, d, clip, view, ox, oy, depth).run();
}

}  // namespace

void collect_element_records(const WalkInput& in, std::vector<ElementRecord>& records, OwnerBoxes& owner_boxes) {
  if (!in.snapshot || !in.settings) return;
  Walker w(in, records, owner_boxes);
  w.walk(0, in.clip, has_area(in.view) ? in.view : in.clip, in.ox, in.oy, 0);
}

}  // namespace an::tree
