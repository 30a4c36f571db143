#include "tree/records.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "tree/text.hpp"

namespace an::tree {

bool is_unnamed_generic(const ElementRecord& r) {
  return r.name.empty() && !r.href && !r.value &&
         (r.role.empty() || r.role == "none" || r.role == "generic" || r.role == "presentation");
}

RecordIndex::RecordIndex(const std::vector<ElementRecord>& records) {
  map_.reserve(records.size() * 2);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    if (r.node < 0) continue;
    map_.emplace(Key{r.frame, r.snapshot_document, r.node}, static_cast<std::int64_t>(k));
  }
}

std::int64_t RecordIndex::parent_of(const ElementRecord& r) const {
  if (r.parent < 0) return -1;
  auto it = map_.find(Key{r.frame, r.snapshot_document, r.parent});
  return it == map_.end() ? -1 : it->second;
}

std::uint64_t remove_noise(std::vector<ElementRecord>& records, const ScanSettings& s) {
  if (!s.noise || (!s.drop_nested_unnamed && !s.drop_nested_same_name && !s.drop_unnamed_generic)) return 0;
  RecordIndex index(records);
  std::vector<std::uint8_t> drop(records.size(), 0);
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    // A field is kept, named or not: a box a person types into (an empty
    // editable region, a rich-text editor's body) is where typing goes.
    if (r.kind != 'a' || r.editable || r.tag == "input" || r.tag == "textarea" || r.tag == "select") continue;
    bool d = false;
    if (s.drop_unnamed_generic && is_unnamed_generic(r)) {
      d = true;
    } else {
      std::int64_t cur = static_cast<std::int64_t>(k), anc = -1;
      for (int lookups = 0; lookups < 64; ++lookups) {
        std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
        if (p < 0 || p == cur) break;
        if (records[static_cast<std::size_t>(p)].kind == 'a') {
          anc = p;
          break;
        }
        cur = p;
      }
      if (anc >= 0) {
        const auto& a = records[static_cast<std::size_t>(anc)];
        if (!r.href || a.href == r.href) {
          if (r.name.empty() && s.drop_nested_unnamed) d = true;
          else if (s.drop_nested_same_name && a.name == r.name) d = true;
        }
      }
    }
    if (d) {
      drop[k] = 1;
      ++count;
    }
  }
  if (!count) return 0;
  std::vector<std::int64_t> new_parent(records.size(), -1);
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (drop[k]) continue;
    std::int64_t cur = static_cast<std::int64_t>(k);
    for (int lookups = 0; lookups < 200; ++lookups) {
      std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
      if (p < 0 || p == cur) break;
      if (!drop[static_cast<std::size_t>(p)]) {
        new_parent[k] = records[static_cast<std::size_t>(p)].node;
        break;
      }
      cur = p;
    }
  }
  std::size_t out = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (drop[k]) continue;
    records[k].parent = new_parent[k];
    if (out != k) records[out] = std::move(records[k]);
    ++out;
  }
  records.resize(out);
  return count;
}

namespace {

// Overlaps no thicker than this are edges that touch: borders that a
// negative margin lays over each other, boxes rounded to fractions of a
// pixel (at two device pixels to a CSS pixel).
constexpr double kEdge = 4.0;

bool finite_box(const ElementRecord& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) && r.w >= 0 && r.h >= 0;
}

// Whether `top` is drawn over a part of `under`: more than an edge of them
// overlaps, and `under` does not hold all of `top` (the box an element sits
// in is what it is drawn on, not something it hides).
bool covers_part_of(const ElementRecord& top, const ElementRecord& under) {
  const double left = std::max(top.x, under.x), right = std::min(top.x + top.w, under.x + under.w);
  const double upper = std::max(top.y, under.y), lower = std::min(top.y + top.h, under.y + under.h);
  if (!(right - left > kEdge) || !(lower - upper > kEdge)) return false;
  const bool holds = under.x <= top.x + kEdge && under.y <= top.y + kEdge &&
                     under.x + under.w >= top.x + top.w - kEdge && under.y + under.h >= top.y + top.h - kEdge;
  return !holds;
}

// Whether `top` floats over `under`: it lies in a box out of the page's flow
// (absolutely positioned or fixed) that `under` is not in. A block of the
// page's own flow that a negative margin and a z-index lay over its
// neighbour is part of the page, not over it.
bool floats_over(const ElementRecord& top, const ElementRecord& under) {
  return top.float_first >= 0 && !(top.float_first <= under.node && under.node <= top.float_last);
}

// The records drawn over others: painted above a record of their document
// that they cover a part of and that is not one of their ancestors (an
// open menu over the list it sorts, a dialog over the page, a list a field
// has just expanded), lying in a box that floats over it, and the records
// inside such a one that are painted with it or above it. The snapshot gives
// every element of one paint layer the same paint order, so content laid
// out side by side never counts.
// Boxes are looked up in a grid of cells over the document's records, so
// that each record meets only the records near it.
std::vector<std::uint8_t> drawn_over_others(const std::vector<ElementRecord>& records) {
  const std::size_t n = records.size();
  std::vector<std::uint8_t> over(n, 0);
  const RecordIndex index(records);
  auto is_ancestor = [&](std::size_t anc, std::size_t of) {
    std::int64_t cur = static_cast<std::int64_t>(of);
    for (int lookups = 0; lookups < 40; ++lookups) {
      const std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
      if (p < 0 || p == cur) return false;
      if (static_cast<std::size_t>(p) == anc) return true;
      cur = p;
    }
    return false;
  };

  struct Group {
    std::vector<std::size_t> members;
    std::int64_t low = 0, high = 0;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, Group> groups;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& r = records[k];
    if (!finite_box(r)) continue;
    Group& g = groups[{r.frame, r.snapshot_document}];
    if (g.members.empty()) g.low = g.high = r.paint_order;
    g.low = std::min(g.low, r.paint_order);
    g.high = std::max(g.high, r.paint_order);
    g.members.push_back(k);
  }
  constexpr std::size_t kCells = 32;  // a side of the grid
  std::vector<std::uint32_t> cell_begin, cell_list;
  std::vector<std::size_t> seen_by(n, SIZE_MAX);
  for (auto& [key, g] : groups) {
    if (g.low == g.high) continue;  // one layer: nothing is drawn over anything
    double x0 = records[g.members[0]].x, y0 = records[g.members[0]].y, x1 = x0, y1 = y0;
    for (auto k : g.members) {
      const auto& r = records[k];
      x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
    }
    const double cw = std::max((x1 - x0) / kCells, 1.0), ch = std::max((y1 - y0) / kCells, 1.0);
    auto cell = [&](double v, double origin, double size) {
      return std::min(static_cast<std::size_t>(std::max((v - origin) / size, 0.0)), kCells - 1);
    };
    auto span = [&](const ElementRecord& r, std::size_t& cx0, std::size_t& cx1, std::size_t& cy0, std::size_t& cy1) {
      cx0 = cell(r.x, x0, cw), cx1 = cell(r.x + r.w, x0, cw);
      cy0 = cell(r.y, y0, ch), cy1 = cell(r.y + r.h, y0, ch);
    };
    cell_begin.assign(kCells * kCells + 1, 0);
    std::size_t cx0, cx1, cy0, cy1;
    for (auto k : g.members) {
      span(records[k], cx0, cx1, cy0, cy1);
      for (auto cy = cy0; cy <= cy1; ++cy)
        for (auto cx = cx0; cx <= cx1; ++cx) ++cell_begin[cy * kCells + cx + 1];
    }
    for (std::size_t c = 0; c < kCells * kCells; ++c) cell_begin[c + 1] += cell_begin[c];
    cell_list.assign(cell_begin.back(), 0);
    std::vector<std::uint32_t> fill(cell_begin.begin(), cell_begin.end() - 1);
    for (auto k : g.members) {
      span(records[k], cx0, cx1, cy0, cy1);
      for (auto cy = cy0; cy <= cy1; ++cy)
        for (auto cx = cx0; cx <= cx1; ++cx) cell_list[fill[cy * kCells + cx]++] = static_cast<std::uint32_t>(k);
    }
    for (auto k : g.members) {
      const auto& top = records[k];
      if (top.paint_order == g.low || top.float_first < 0) continue;
      span(top, cx0, cx1, cy0, cy1);
      for (auto cy = cy0; cy <= cy1 && !over[k]; ++cy)
        for (auto cx = cx0; cx <= cx1 && !over[k]; ++cx)
          for (auto c = cell_begin[cy * kCells + cx]; c < cell_begin[cy * kCells + cx + 1]; ++c) {
            const std::size_t u = cell_list[c];
            if (seen_by[u] == k) continue;
            seen_by[u] = k;
            const auto& under = records[u];
            if (!(under.paint_order < top.paint_order) || !floats_over(top, under) || !covers_part_of(top, under) ||
                is_ancestor(u, k))
              continue;
            over[k] = 1;
            break;
          }
    }
  }
  // What lies inside a record drawn over others and is painted with it or
  // above it is drawn there too (the items of an open menu, wherever each
  // one falls).
  std::vector<std::uint8_t> inside(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (over[k]) continue;
    std::int64_t cur = static_cast<std::int64_t>(k);
    for (int lookups = 0; lookups < 40; ++lookups) {
      const std::int64_t p = index.parent_of(records[static_cast<std::size_t>(cur)]);
      if (p < 0 || p == cur) break;
      if (over[static_cast<std::size_t>(p)] && records[k].paint_order >= records[static_cast<std::size_t>(p)].paint_order) {
        inside[k] = 1;
        break;
      }
      cur = p;
    }
  }
  for (std::size_t k = 0; k < n; ++k) over[k] |= inside[k];
  return over;
}

}  // namespace

// A page with more elements to number than the limit shares the numbers
// among the runs of like elements, so what goes without is the tail of the
// longest runs (a list's links, a grid's cells), never an element that
// stands alone in its place (a select, a sort header, a form's field or
// button). What is drawn over the rest (an open menu, a dialog, a popover)
// and what the page keeps stuck to the screen's edge (a banner, an action
// bar) is met first, wherever the page put it in the document: that is what
// the user is looking at and what the next press is meant for. It is not
// served whole before the rest, though: a sidebar stuck to the screen with
// 600 links would take every number from the page's form. Ids follow list
// order among all that get one, so the tree reads in order and an element
// keeps its id when a layer opens after it.
std::uint64_t number_records(std::vector<ElementRecord>& records, double W, double H, std::uint64_t max_elements) {
  std::vector<std::uint8_t> wants(records.size(), 0);
  std::size_t wanting = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    wants[k] = r.kind == 'a' ||
               (r.kind == 't' && r.w >= 40 && r.h >= 12 && r.w * r.h >= 800 && count_words_scalars(r.name) >= 12);
    wanting += wants[k];
  }
  // The page takes the first number.
  const std::uint64_t room = max_elements > 1 ? max_elements - 1 : 0;
  if (wanting > room) {
    const auto over = drawn_over_others(records);
    const auto run_of = group_runs(records, wants);
    // One sharing over the whole page, what is in front met first: its
    // elements come first in their runs and take the numbers left over
    // first, while its own long runs lose their tails as any run does.
    std::vector<std::uint32_t> runs;
    std::vector<std::size_t> at;
    for (const bool in_front : {true, false})
      for (std::size_t k = 0; k < records.size(); ++k)
        if (wants[k] && (over[k] || records[k].pinned) == in_front) {
          runs.push_back(run_of[k]);
          at.push_back(k);
        }
    const auto keep = fill_runs(runs, static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX)));
    for (std::size_t j = 0; j < at.size(); ++j) wants[at[j]] = keep[j];
  }
  ElementRecord page;
  page.id = 1;
  page.tag = "page";
  page.parent = -1;
  page.node = -1;
  page.w = W;
  page.h = H;
  page.paint_order = -1;
  page.kind = 'v';
  records.insert(records.begin(), std::move(page));
  std::uint64_t n = 1;
  for (std::size_t k = 1; k < records.size(); ++k) {
    auto& r = records[k];
    if (wants[k - 1]) r.id = ++n;
    else if (r.kind == 'a') r.kind = 't';
  }
  return n;
}

}  // namespace an::tree
