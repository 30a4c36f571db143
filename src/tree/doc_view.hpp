// One snapshot document as the walk (walk.cpp) and the questions about its
// drawn controls (drawn_control.cpp) read it: facts about the strings of
// the snapshot's table, the document's node tables, and the small reads
// over them. Private to the tree subsystem.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/records.hpp"
#include "tree/text.hpp"

namespace an::tree {

// Facts about one string of the snapshot's table, worked out once.
enum : std::uint8_t {
  kKnown = 0x80,
  kPointer = 0x01,      // cursor: pointer
  kNoEvents = 0x02,     // pointer-events: none
  kHidden = 0x04,       // visibility: hidden
  kTransparent = 0x08,  // opacity below 0.05
  kClips = 0x10,        // overflow neither empty nor visible
  kBlank = 0x20,        // empty after trimming
  kShape = 0x40,        // a clip's rect(), a clip-path's basic shape or path()
};

struct TagInfo {
  std::string lower;  // as lines show it: cut when very long
  bool skip = false, interactive = false, landmark = false, inline_tag = false, body_or_html = false;
};

enum : std::uint8_t { kRoleKnown = 0x80, kRoleInteractive = 1, kRoleLandmark = 2 };

enum : std::uint8_t { kAttrOther = 1, kAttrMark, kAttrEditable };

enum : std::uint8_t { kStatic = 1, kPositioned, kSticky, kAbsolute, kFixed };

// Where a node stands: inside the agent's own overlay (never page content),
// at the root of an editable region, or inside one.
enum : std::uint8_t { kInOverlay = 1, kEditableRoot = 2, kInEditable = 4 };

// Tag names and type attributes have no length limit of their own, and the
// string table holds each only once however many elements share it: cut
// what a line shows so that a few long strings cannot grow every record
// and line of a page. Real ones are far shorter.
constexpr std::uint64_t kMaxTagChars = 64;
constexpr std::uint64_t kMaxTypeChars = 40;
// A field's value is shown as far as a glance at the field would read it.
constexpr std::uint64_t kMaxValueChars = 40;

struct Classifier {
  const Snapshot& snap;
  const ScanSettings& s;
  std::vector<std::uint8_t> flags;
  std::vector<std::int32_t> tag_slot;
  // A deque, so that the facts handed out stay where they are while later
  // lookups add tags: the walk holds one element's facts across the text
  // gathering and the frame recursion, which meet new tag names.
  std::deque<TagInfo> tags;
  TagInfo empty_tag;
  std::unordered_map<std::string_view, std::uint8_t> roles;
  std::vector<std::uint8_t> attr_names, positions, white_spaces, displays;

  Classifier(const Snapshot& sn, const ScanSettings& st)
      : snap(sn), s(st), flags(sn.strings.size(), 0), tag_slot(sn.strings.size(), -1),
        attr_names(sn.strings.size(), 0), positions(sn.strings.size(), 0), white_spaces(sn.strings.size(), 0),
        displays(sn.strings.size(), 0) {
    empty_tag.skip = s.skip_tags.contains("");
    empty_tag.interactive = s.interactive_tags.contains("");
    empty_tag.landmark = s.landmark_tags.contains("");
  }

  std::uint8_t of(std::int64_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= flags.size()) return kBlank;
    std::uint8_t& f = flags[static_cast<std::size_t>(idx)];
    if (f & kKnown) return f;
    std::string_view v = snap.strings[static_cast<std::size_t>(idx)];
    std::uint8_t r = kKnown;
    if (v == "pointer") r |= kPointer;
    if (v == "none") r |= kNoEvents;
    if (v == "hidden") r |= kHidden;
    if (!v.empty() && v != "visible") r |= kClips;
    if (!v.empty()) {
      auto o = try_parse_css_px(v);
      if (o && *o < 0.05) r |= kTransparent;
    }
    if (is_blank(v)) r |= kBlank;
    for (std::string_view shape : {"rect(", "inset(", "circle(", "ellipse(", "polygon(", "path("})
      if (v.starts_with(shape)) r |= kShape;
    f = r;
    return r;
  }

  const TagInfo& tag(std::int64_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= tag_slot.size()) return empty_tag;
    std::int32_t& slot = tag_slot[static_cast<std::size_t>(idx)];
    if (slot < 0) {
      TagInfo t;
      t.lower = unicode_lower(snap.strings[static_cast<std::size_t>(idx)]);
      t.skip = s.skip_tags.contains(t.lower);
      t.interactive = s.interactive_tags.contains(t.lower);
      t.landmark = s.landmark_tags.contains(t.lower);
      t.inline_tag = is_inline_tag(t.lower);
      t.body_or_html = t.lower == "body" || t.lower == "html";
      if (t.lower.size() > kMaxTagChars) t.lower = clip_text(t.lower, kMaxTagChars);
      slot = static_cast<std::int32_t>(tags.size());
      tags.push_back(std::move(t));
    }
    return tags[static_cast<std::size_t>(slot)];
  }

  std::uint8_t attr_name(std::int32_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= attr_names.size()) return kAttrOther;
    std::uint8_t& a = attr_names[static_cast<std::size_t>(idx)];
    if (!a) {
      std::string_view v = snap.strings[static_cast<std::size_t>(idx)];
      a = v == "data-corvane" ? kAttrMark : ascii_iequal(v, "contenteditable") ? kAttrEditable : kAttrOther;
    }
    return a;
  }

  std::uint8_t position(std::int32_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= positions.size()) return kStatic;
    std::uint8_t& p = positions[static_cast<std::size_t>(idx)];
    if (!p) {
      std::string_view v = snap.strings[static_cast<std::size_t>(idx)];
      p = v == "fixed"      ? kFixed
          : v == "absolute" ? kAbsolute
          : v == "sticky"   ? kSticky
          : v == "relative" ? kPositioned
                            : kStatic;
    }
    return p;
  }

  WhiteSpace white_space(std::int32_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= white_spaces.size()) return WhiteSpace::kCollapse;
    std::uint8_t& w = white_spaces[static_cast<std::size_t>(idx)];
    if (!w) {
      std::string_view v = snap.strings[static_cast<std::size_t>(idx)];
      const WhiteSpace ws = v == "pre" || v == "pre-wrap" || v == "break-spaces" ? WhiteSpace::kKeepAll
                            : v == "pre-line"                                    ? WhiteSpace::kKeepBreaks
                                                                                 : WhiteSpace::kCollapse;
      w = static_cast<std::uint8_t>(1 + static_cast<int>(ws));
    }
    return static_cast<WhiteSpace>(w - 1);
  }

  // Whether a computed `display` lays an element out as a box of its own:
  // anything but an inline run of text (a flex or grid item reads "block").
  bool own_box(std::int32_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= displays.size()) return false;
    std::uint8_t& b = displays[static_cast<std::size_t>(idx)];
    if (!b) {
      const std::string_view v = snap.strings[static_cast<std::size_t>(idx)];
      b = !v.empty() && v != "inline" && v != "contents" && v != "none" ? 2 : 1;
    }
    return b == 2;
  }

  std::uint8_t role(std::string_view r) {
    auto [it, fresh] = roles.try_emplace(r, 0);
    if (fresh) {
      std::string key(r);
      it->second = static_cast<std::uint8_t>(kRoleKnown | (s.interactive_roles.contains(key) ? kRoleInteractive : 0) |
                                             (s.landmark_roles.contains(key) ? kRoleLandmark : 0));
    }
    return it->second;
  }
};

inline const AxInfo kNoAx{};

inline std::int32_t style_at(const SnapshotDocument& D, std::int32_t L, int k) {
  return D.styles[static_cast<std::size_t>(L) * kStyleCount + static_cast<std::size_t>(k)];
}

// The part of `b` inside `clip`; without area when they do not meet.
inline Box intersect(const Box& b, const Box& clip) {
  Box out;
  out.x = std::max(clip.x, b.x);
  out.w = std::min(b.x + b.w, clip.x + clip.w) - out.x;
  out.y = std::max(clip.y, b.y);
  out.h = std::min(b.y + b.h, clip.y + clip.h) - out.y;
  return out;
}

inline bool has_area(const Box& b) { return b.w > 0 && b.h > 0; }

// One document's node tables: the first layout object of each node, the
// children of each node in document order, and the walk's marks.
struct DocTables {
  std::vector<std::int32_t> layout_of;
  std::vector<std::uint32_t> child_begin;
  std::vector<std::int32_t> child_list;
  std::vector<std::uint8_t> consumed;
  std::vector<std::uint8_t> gather_state;  // 0 new, 1 in progress, 2 done
  std::vector<std::int32_t> gather_slot;
  std::vector<Flow> gathered;
  // The text runs of a sentence that follow an element with a line of its
  // own: a slot of the walk's `runs` at the run's first node, -1 elsewhere.
  std::vector<std::int32_t> run_slot;
  std::vector<std::uint8_t> region;  // kInOverlay, kEditableRoot, kInEditable
  // What the clipping ancestors of a node leave visible of it: a slot of
  // `clips`, -1 for no cut.
  std::vector<std::int32_t> cut;
  std::vector<Box> clips;
  // The slot of `clips` that a clip leaving nothing sets for the element and
  // all inside it; -1 while none does.
  std::int32_t cut_away = -1;
  // The nearest absolutely positioned or fixed element around each node (or
  // the node itself), -1 for none; and the last node inside each such one.
  std::vector<std::int32_t> float_of, float_last;
  // Whether a node is, or lies inside, a box stuck to the screen's edge
  // that leaves most of the screen to the page.
  std::vector<std::uint8_t> pinned;
  // Whether a node is, or lies inside, a control that takes a press on any
  // of its parts as its own: 0 not yet asked, 1 no, 2 yes.
  std::vector<std::uint8_t> in_press_target;

  explicit DocTables(const SnapshotDocument& D) {
    const std::size_t n = static_cast<std::size_t>(D.node_count);
    layout_of.assign(n, -1);
    for (std::int32_t L = 0; L < D.layout_count; ++L) {
      auto node = D.layout_node[static_cast<std::size_t>(L)];
      if (node >= 0 && static_cast<std::size_t>(node) < n && layout_of[static_cast<std::size_t>(node)] < 0)
        layout_of[static_cast<std::size_t>(node)] = L;
    }
    child_begin.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      auto p = D.parent[i];
      if (p >= 0 && static_cast<std::size_t>(p) < n) ++child_begin[static_cast<std::size_t>(p) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) child_begin[i + 1] += child_begin[i];
    child_list.assign(child_begin[n], 0);
    std::vector<std::uint32_t> fill(child_begin.begin(), child_begin.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      auto p = D.parent[i];
      if (p >= 0 && static_cast<std::size_t>(p) < n) child_list[fill[static_cast<std::size_t>(p)]++] = static_cast<std::int32_t>(i);
    }
    consumed.assign(n, 0);
    gather_state.assign(n, 0);
    gather_slot.assign(n, -1);
    run_slot.assign(n, -1);
  }
};

// One document of the snapshot, its boxes moved by (ox, oy) into screenshot
// pixels and kept inside `clip`, with the reads the walk and the questions
// about its drawn controls share.
struct DocView {
  const Snapshot& snap;
  const ScanSettings& s;
  Classifier& cls;
  const SnapshotDocument& D;
  const std::size_t n;
  const Box clip;
  // The document's viewport in screenshot pixels: what a sticky element
  // sticks to where no scrolling box around it is nearer.
  const Box view;
  const double ox, oy;
  const double dpr;
  DocTables t;
  const AxMap* doc_ax;
  // Only the first max_text_chars + 1 values of a gathered text can change a
  // clipped result, so each memo keeps a little more than that.
  const std::size_t budget;

  DocView(const WalkInput& in, Classifier& classifier, std::size_t doc, const Box& c, const Box& v, double x, double y,
          int depth)
      : snap(*in.snapshot), s(*in.settings), cls(classifier), D(in.snapshot->documents[doc]),
        n(static_cast<std::size_t>(D.node_count)), clip(c), view(v), ox(x), oy(y), dpr(in.dpr), t(D),
        doc_ax(depth == 0 || !in.document_ax ? in.ax : in.document_ax(doc)),
        budget(s.max_text_chars >= SIZE_MAX - 2 ? SIZE_MAX - 2 : static_cast<std::size_t>(s.max_text_chars) + 1) {}

  const TagInfo& node_tag(std::size_t i) { return cls.tag(D.node_name[i]); }

  const AxInfo& ax_of(std::size_t i) const {
    const AxInfo* a = doc_ax ? doc_ax->find(D.backend[i]) : nullptr;
    return a ? *a : kNoAx;
  }

  // A laid-out text node's text, white space alone included: between two
  // inline elements that is what keeps their words apart.
  std::string_view text_of(std::size_t v) {
    auto L = t.layout_of[v];
    if (L < 0) return {};
    return snap.string(D.layout_text[static_cast<std::size_t>(L)]);
  }

  WhiteSpace white_space(std::int32_t L) { return cls.white_space(style_at(D, L, kWhiteSpace)); }

  // The mark a field's text is drawn with where the page masks it, as the
  // page draws it: a password field's, or any field's whose own or
  // inherited -webkit-text-security masks it. Empty where the text shows.
  std::string_view mask_mark(std::int32_t L, bool password) const {
    const std::string_view v = L >= 0 ? snap.string(style_at(D, L, kTextSecurity)) : std::string_view();
    if (v == "circle") return "\u25e6";
    if (v == "square") return "\u25a0";
    return v == "disc" || password ? "\u2022" : "";
  }

  // What a field shows of the text it holds, at most kMaxValueChars: where
  // the page masks it, one mark a character and never the text, which is
  // a secret (the tree goes to the model's provider, into the history and
  // the logs).
  static std::string shown_value(std::string_view held, std::string_view mark) {
    if (mark.empty()) return clip_text(held, kMaxValueChars);
    std::string marks;
    for (std::size_t k = std::min<std::size_t>(count_scalars(held), kMaxValueChars + 1); k > 0; --k) marks += mark;
    return clip_text(marks, kMaxValueChars);
  }

  // A laid-out text node's text added to `f` as its style lays it out, with
  // where it stands, so that words a margin or a gap sets apart read apart.
  // Text in an editable region, or of an editor that draws a field
  // (`editor_line`), is an editor's line, read with its indentation.
  void add_text(FlowText& f, std::size_t v, bool editor_line = false) {
    const auto L = t.layout_of[v];
    if (L >= 0 && !unseen_text(v, L))
      f.add(snap.string(D.layout_text[static_cast<std::size_t>(L)]), white_space(L), text_edge(L),
            editor_line || in_editable(v));
  }

  bool in_editable(std::size_t v) const { return v < t.region.size() && (t.region[v] & (kEditableRoot | kInEditable)); }

  // Text the page keeps for screen readers or a tooltip not shown: hidden,
  // transparent, or inside a box too small to show anything (the usual
  // box of one CSS pixel, whatever the device pixels). The words of the
  // element around it would otherwise say it again beside its visible twin.
  bool unseen_text(std::size_t v, std::int32_t L) {
    if (hidden_or_transparent(L)) return true;
    const std::int32_t slot = t.cut[v];
    if (slot < 0) return false;
    const Box& c = t.clips[static_cast<std::size_t>(slot)];
    const double scale = dpr > 1 ? dpr : 1.0;
    return !(c.w >= s.min_width * scale) || !(c.h >= s.min_height * scale);
  }

  TextEdge text_edge(std::int32_t L) const {
    const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
    return TextEdge{bd[0], bd[0] + bd[2], bd[1], bd[1] + bd[3], bd[2] > 0 && bd[3] > 0};
  }

  bool is_break(std::size_t v) { return t.layout_of[v] >= 0 && node_tag(v).lower == "br"; }

  std::optional<std::string_view> attribute(std::size_t i, std::string_view name) const {
    const std::uint32_t b = D.attr_begin[i], e = D.attr_begin[i + 1];
    for (std::uint32_t k = b; k + 1 < e; k += 2)
      if (snap.string(D.attrs[k]) == name) return snap.string(D.attrs[k + 1]);
    return std::nullopt;
  }

  // The part of `b` inside the clip, when it is large enough to show.
  bool visible_part(const Box& b, Box& out) const {
    out = intersect(b, clip);
    return has_area(out) && !(out.w < s.min_width) && !(out.h < s.min_height);
  }

  bool hidden_or_transparent(std::int32_t L) {
    return (cls.of(style_at(D, L, kVisibility)) & kHidden) || (cls.of(style_at(D, L, kOpacity)) & kTransparent);
  }

  // The part of a node's box that its clipping ancestors leave visible;
  // false when they hide all of it.
  bool clip_by_ancestors(std::size_t node, Box& box) const {
    const std::int32_t slot = t.cut[node];
    if (slot < 0) return true;
    box = intersect(box, t.clips[static_cast<std::size_t>(slot)]);
    return has_area(box);
  }

  void push_children(std::size_t u, std::vector<std::size_t>& stack) const {
    for (auto k = t.child_begin[u + 1]; k-- > t.child_begin[u];)
      stack.push_back(static_cast<std::size_t>(t.child_list[k]));
  }

  // Moves `v` to its parent when that is an element; false at the top of the
  // document (or of a malformed table).
  bool parent_element(std::size_t from, std::size_t& v) const {
    const std::int32_t p = D.parent[from];
    if (p < 0 || static_cast<std::size_t>(p) >= n || D.node_type[static_cast<std::size_t>(p)] != 1) return false;
    v = static_cast<std::size_t>(p);
    return true;
  }

  // Whether a clip leaves nothing of node v (its own, or an ancestor's).
  bool cut_away(std::size_t v) const { return t.cut_away >= 0 && t.cut[v] == t.cut_away; }

  // Whether element i (layout entry L) is seen on its own box: `b` gets the
  // part of it that the clipping ancestors and the clip leave large enough
  // to show, `own_part` whether there is one; seen when that part is neither
  // hidden nor transparent.
  bool seen_part(std::size_t i, std::int32_t L, Box& b, bool& own_part) {
    const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
    Box shown{ox + bd[0], oy + bd[1], bd[2], bd[3]};
    own_part = clip_by_ancestors(i, shown) && visible_part(shown, b);
    return own_part && !hidden_or_transparent(L);
  }

  // The part of element v that shows: v's box as far as the clipping
  // ancestors and the clip leave it, when v is neither hidden nor transparent.
  bool shown_part(std::size_t v, Box& b) {
    const std::int32_t L = t.layout_of[v];
    if (L < 0 || hidden_or_transparent(L)) return false;
    const double* bd = &D.bounds[static_cast<std::size_t>(L) * 4];
    Box box{ox + bd[0], oy + bd[1], bd[2], bd[3]};
    return clip_by_ancestors(v, box) && visible_part(box, b);
  }
};

}  // namespace an::tree
