// Which elements take the numbers when a page has more than the limit, and
// which elements are controls of their own in the first place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "page_trees.hpp"
#include "snap_builder.hpp"
#include "tree/records.hpp"
#include "tree/text.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

namespace {

// A control of the run `run` (the same key at every level).
ElementRecord control(std::int64_t node, std::int64_t paint, Box b, std::uint64_t run = 0) {
  ElementRecord r;
  r.kind = 'a';
  r.tag = "button";
  r.name = "x";
  r.node = node;
  r.paint_order = paint;
  r.x = b.x, r.y = b.y, r.w = b.w, r.h = b.h;
  for (auto& key : r.run_keys) key = run;
  return r;
}

std::size_t numbered(const std::vector<ElementRecord>& records, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(
      std::count_if(records.begin() + static_cast<std::ptrdiff_t>(from), records.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const ElementRecord& r) { return r.id.has_value(); }));
}

}  // namespace

// Past the limit, the tail of a long run of like elements goes without a
// number, not the elements that stand alone after it (a form's button and
// field after a grid of cells); ids still count up in list order.
TEST(Numbering, PastTheLimitTheLongestRunLosesItsTail) {
  std::vector<ElementRecord> records;
  for (int k = 0; k < 500; ++k) records.push_back(control(k, 1, {(k % 20) * 40.0, (k / 20) * 20.0, 38, 18}, 7));
  records.push_back(control(500, 1, {0, 600, 120, 24}, 8));
  records.push_back(control(501, 1, {0, 630, 200, 24}, 9));
  auto under = records;
  EXPECT_EQ(number_records(under, 1280, 800, 1000), 503u);  // under the limit: every one, in list order

  EXPECT_EQ(number_records(records, 1280, 800, 300), 300u);
  // The page is [1]; records[k + 1] is the k-th record.
  EXPECT_EQ(records[501].id, 299u);
  EXPECT_EQ(records[502].id, 300u);
  EXPECT_EQ(numbered(records, 1, 501), 297u);
  EXPECT_TRUE(records[297].id);
  EXPECT_FALSE(records[298].id);
  EXPECT_EQ(records[298].kind, 't');
}

// What floats over the page is numbered first past the limit: a menu that
// lies in a box out of the page's flow over rows of links. A block of the
// page's own flow laid over its neighbour (a column a negative margin and a
// z-index pull up over the hero) is no such layer, nor is what lies in the
// same out-of-flow box as what it covers (an app whose whole page is one
// fixed box). A bar the page keeps stuck to the screen's edge comes first
// as well.
TEST(Numbering, PastTheLimitOnlyWhatFloatsOverThePageIsNumberedFirst) {
  struct Case {
    const char* trace;
    std::int64_t rows_float_first, rows_float_last;  // the box around the rows, -1 none
    std::int64_t menu_float_first, menu_float_last;  // the box around the menu, -1 none
    bool menu_first;
    bool pinned = false;  // the menu in a bar stuck to the screen's edge
  };
  const Case cases[] = {
      {"a menu in an absolutely positioned box", -1, -1, 2000, 2005, true},
      {"a column of the page's flow over the rows", -1, -1, -1, -1, false},
      {"a menu in a box inside a fixed app", 0, 9000, 2000, 2005, true},
      {"rows and column in one fixed app", 0, 9000, 0, 9000, false},
      {"a bar of the page's flow stuck to the screen's edge", -1, -1, -1, -1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::vector<ElementRecord> records;
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 20; ++col) {
        auto r = control(row * 20 + col, 1, {col * 32.0, row * 24.0, 30, 20});
        r.float_first = c.rows_float_first, r.float_last = c.rows_float_last;
        records.push_back(r);
      }
    // The menu over the right-hand columns.
    for (int k = 0; k < 5; ++k) {
      auto r = control(2001 + k, 5, {570, 44 + 25.0 * k, 140, 22});
      r.float_first = c.menu_float_first, r.float_last = c.menu_float_last;
      r.pinned = c.pinned;
      records.push_back(r);
    }
    number_records(records, 1280, 800, 300);
    EXPECT_EQ(numbered(records, 401, 406), c.menu_first ? 5u : 0u);
    EXPECT_EQ(numbered(records, 1, 401), c.menu_first ? 294u : 299u);
  }
}

// A pointer box inside a control that takes a press on any of its parts
// (a toolbar button's glyph) is pressed with it and takes no number of its
// own, its words shown under the control's name; pointer boxes inside an element that only listens for the presses
// of its parts (a calendar's days) are controls of their own. Each row: the
// page, then the lines of its tree.
TEST(Numbering, APointerBoxIsAControlOnlyWhereNoControlAroundItTakesItsPress) {
  const auto pointer_box = [](SnapBuilder& b, int parent, const char* words, std::array<double, 4> box,
                              const char* display = "inline-block") {
    const int e = b.el(parent, "span", box);
    b.node(e).styles = {{kCursor, "pointer"}, {kDisplay, display}};
    b.text(e, words, box);
    return e;
  };
  const PageCase cases[] = {
      {"a glyph with a pointer of its own in a button",
       [&](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         const int btn = b.el(body, "button", {0, 0, 30, 30});
         pointer_box(b, btn, "B", {8, 6, 12, 18}, "inline-flex");
         ax.push_back({100 + btn, "button", "Bold"});
       },
       {"  [2] <button>Bold</button>", "    B"}},
      {"a glyph that inherits the button's pointer",
       [&](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         const int btn = b.el(body, "button", {0, 0, 30, 30});
         b.node(btn).styles = {{kCursor, "pointer"}, {kDisplay, "inline-flex"}};
         pointer_box(b, btn, "I", {8, 6, 12, 18}, "inline-flex");
         ax.push_back({100 + btn, "button", "Italic"});
       },
       {"  [2] <button>Italic</button>", "    I"}},
      {"a glyph in a link's block",
       [&](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         const int a = b.el(body, "a", {0, 0, 200, 30});
         b.node(a).attrs = {{"href", "/help"}};
         const int div = b.el(a, "div", {0, 0, 200, 30});
         pointer_box(b, div, "?", {8, 6, 12, 18});
         ax.push_back({100 + a, "link", "Help"});
       },
       {"  [2] <a role=\"link\" href=\"/help\">Help</a>", "    ?"}},
      {"days in a box that listens for their presses",
       [&](SnapBuilder& b, int body, std::vector<AxNode>&) {
         const int days = b.el(body, "div", {0, 0, 280, 30});
         b.node(days).clickable = true;
         pointer_box(b, days, "1", {0, 0, 39, 30});
         pointer_box(b, days, "2", {40, 0, 39, 30});
       },
       {"  [2] <span>1</span>", "  [3] <span>2</span>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const auto t = trees_of(c);
    EXPECT_EQ(t.got, t.want);
  }
}

// The record of an element says which box out of the page's flow it lies
// in, nearest first: an absolutely positioned or fixed one, not a relatively
// positioned column; and whether a bar stuck to the screen's edge holds it.
TEST(Numbering, RecordsSayWhatFloatsAndWhatIsStuckToTheScreensEdge) {
  SnapBuilder b;
  const int body = page(b);
  const int column = b.el(body, "main", {0, 60, 800, 400});
  b.node(column).styles = {{kPosition, "relative"}};
  const int in_column = b.el(column, "button", {0, 60, 80, 24});
  b.text(in_column, "Save", {0, 60, 40, 24});
  const int banner = b.el(body, "div", {0, 700, 1280, 100});
  b.node(banner).styles = {{kPosition, "fixed"}};
  const int wrap = b.el(banner, "div", {0, 700, 1280, 100});
  const int menu = b.el(wrap, "div", {10, 710, 200, 80});
  b.node(menu).styles = {{kPosition, "absolute"}};
  const int item = b.el(menu, "span", {10, 710, 200, 20});
  b.node(item).styles = {{kCursor, "pointer"}, {kDisplay, "block"}};
  const int item_text = b.text(item, "Newest first", {10, 710, 120, 20});
  const int accept = b.el(wrap, "button", {300, 710, 80, 24});
  b.text(accept, "Accept", {300, 710, 60, 24});
  const auto w = walk(b);
  auto find = [&](int node) {
    return std::find_if(w.records.begin(), w.records.end(), [&](const ElementRecord& r) { return r.node == node; });
  };
  ASSERT_NE(find(in_column), w.records.end());
  EXPECT_EQ(find(in_column)->float_first, -1);
  EXPECT_FALSE(find(in_column)->pinned);
  ASSERT_NE(find(item), w.records.end());
  EXPECT_EQ(find(item)->float_first, menu);
  EXPECT_EQ(find(item)->float_last, item_text);
  EXPECT_TRUE(find(item)->pinned);
  ASSERT_NE(find(accept), w.records.end());
  EXPECT_EQ(find(accept)->float_first, banner);
  EXPECT_EQ(find(accept)->float_last, static_cast<std::int64_t>(accept) + 1);  // its text is the last node
  EXPECT_TRUE(find(accept)->pinned);
}

// Which boxes are bars stuck to the screen's edge: a fixed one that leaves
// most of the screen to the page, a sticky one at the top or the bottom
// edge of what it scrolls in (the viewport, or a box that cuts it); not a
// sticky one the page shows in its place between, nor a fixed box holding
// the whole app (a bar fixed inside it is one).
TEST(Numbering, ABarIsStuckToTheScreensEdgeWhereItStaysWhileThePageScrolls) {
  struct Case {
    const char* trace;
    const char* position;
    std::array<double, 4> box;
    bool in_scroller, pinned;
  };
  const Case cases[] = {
      {"a banner fixed at the foot", "fixed", {0, 700, 1280, 100}, false, true},
      {"a box fixed over the middle", "fixed", {400, 300, 300, 100}, false, true},
      {"a fixed box holding the whole app", "fixed", {0, 0, 1280, 800}, false, false},
      {"a sticky bar at the foot of the screen", "sticky", {0, 760, 1280, 40}, false, true},
      {"a sticky header at the top", "sticky", {0, 0, 1280, 40}, false, true},
      {"a sticky header where the page shows it", "sticky", {0, 300, 1280, 40}, false, false},
      {"a sticky header at the top of a scrolled box", "sticky", {0, 100, 600, 30}, true, true},
      {"a sticky row in a scrolled box", "sticky", {0, 200, 600, 30}, true, false},
      {"a relatively placed bar at the foot", "relative", {0, 760, 1280, 40}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    SnapBuilder b;
    int parent = page(b);
    if (c.in_scroller) {
      parent = b.el(parent, "div", {0, 100, 600, 300});
      b.node(parent).styles = {{kOverflowY, "auto"}};
    }
    const int bar = b.el(parent, "div", c.box);
    b.node(bar).styles = {{kPosition, c.position}};
    const int save = b.el(bar, "button", {c.box[0] + 10, c.box[1] + 5, 80, 24});
    b.text(save, "Save", {c.box[0] + 10, c.box[1] + 5, 40, 24});
    const auto w = walk(b);
    const auto it = std::find_if(w.records.begin(), w.records.end(), [&](const ElementRecord& r) { return r.node == save; });
    ASSERT_NE(it, w.records.end());
    EXPECT_EQ(it->pinned, c.pinned);
  }
  // A bar fixed inside an app that is one fixed box.
  SnapBuilder b;
  const int app = b.el(page(b), "div", {0, 0, 1280, 800});
  b.node(app).styles = {{kPosition, "fixed"}};
  const int list = b.el(app, "button", {0, 100, 80, 24});
  b.text(list, "Row", {0, 100, 40, 24});
  const int bar = b.el(app, "div", {0, 760, 1280, 40});
  b.node(bar).styles = {{kPosition, "fixed"}};
  const int save = b.el(bar, "button", {10, 765, 80, 24});
  b.text(save, "Save", {10, 765, 40, 24});
  const auto w = walk(b);
  for (const auto& r : w.records)
    if (r.node == list || r.node == save) EXPECT_EQ(r.pinned, r.node == save) << r.name;
}

// A record's run keys: its parent, grandparent and the ancestor above, each
// with the tags on the way up to it and its own tag and role. Buttons of one
// row share the first key; cells of two rows of a grid share the second and
// not the first; a link among them, or a button under a box of another tag,
// shares none.
TEST(Numbering, RecordsKeyTheirRunsByTheirAncestorsAndTheTagsUpToThem) {
  SnapBuilder b;
  const int body = page(b);
  const int grid = b.el(body, "div", {0, 0, 800, 100});
  int cells[2][2], link = 0;
  for (int row = 0; row < 2; ++row) {
    const int r = b.el(grid, "div", {0, row * 30.0, 800, 30});
    for (int col = 0; col < 2; ++col) {
      cells[row][col] = b.el(r, "button", {col * 100.0, row * 30.0, 90, 24});
      b.text(cells[row][col], "Cell", {col * 100.0, row * 30.0, 40, 24});
    }
    if (row == 1) {
      link = b.el(r, "a", {300, 30, 90, 24});
      b.node(link).attrs = {{"href", "/more"}};
      b.text(link, "More", {300, 30, 40, 24});
    }
  }
  const int other = b.el(grid, "section", {0, 60, 800, 30});
  const int apart = b.el(other, "button", {0, 60, 90, 24});
  b.text(apart, "Cell", {0, 60, 40, 24});
  const auto w = walk(b);
  auto keys = [&](int node) {
    const auto it = std::find_if(w.records.begin(), w.records.end(), [&](const ElementRecord& r) { return r.node == node; });
    EXPECT_NE(it, w.records.end()) << node;
    return it == w.records.end() ? std::array<std::uint64_t, 3>{} : std::array<std::uint64_t, 3>{it->run_keys[0], it->run_keys[1], it->run_keys[2]};
  };
  const auto a = keys(cells[0][0]), b0 = keys(cells[0][1]), c = keys(cells[1][0]), l = keys(link), x = keys(apart);
  EXPECT_EQ(a, b0);
  EXPECT_NE(a[0], c[0]);
  EXPECT_EQ(a[1], c[1]);
  EXPECT_EQ(a[2], c[2]);
  for (int level = 0; level < 3; ++level) {
    EXPECT_NE(a[level], l[level]) << level;
    EXPECT_NE(a[level], x[level]) << level;
  }
}

// A list nested in an item of a list stands in that list, as a reader sees
// a sub-list: its links share the outer list's key from there up, as the
// outer items' own links do, and so does a list nested one level deeper.
// Boxes nested in boxes of one tag are a page's layout, not lists in lists:
// two links in the boxes of one box stay apart there.
TEST(Numbering, ASubListStandsInTheListAroundIt) {
  SnapBuilder b;
  const int body = page(b);
  auto link = [&](int parent, double y) {
    const int a = b.el(parent, "a", {20, y, 100, 18});
    b.node(a).attrs = {{"href", "/entry"}};
    b.text(a, "entry", {20, y, 60, 18});
    return a;
  };
  auto box = [&](int parent, const char* tag, double y) { return b.el(parent, tag, {0, y, 400, 20}); };
  const int list = box(body, "ul", 0);
  const int top = link(box(list, "li", 0), 0);
  const int outer = box(list, "li", 20);
  const int sub = box(box(outer, "ul", 40), "li", 40);
  const int nested = link(sub, 40);
  const int deeper = link(box(box(sub, "ul", 60), "li", 60), 60);
  const int layout = box(box(body, "div", 100), "div", 100);
  const int left = link(box(box(layout, "div", 100), "div", 100), 100);
  const int right = link(box(box(layout, "div", 120), "div", 120), 120);
  const auto w = walk(b);
  auto keys = [&](int node) {
    const auto it = std::find_if(w.records.begin(), w.records.end(), [&](const ElementRecord& r) { return r.node == node; });
    EXPECT_NE(it, w.records.end()) << node;
    std::array<std::uint64_t, kRunLevels> out{};
    if (it != w.records.end()) std::copy(std::begin(it->run_keys), std::end(it->run_keys), out.begin());
    return out;
  };
  const auto t = keys(top), n = keys(nested), d = keys(deeper), l = keys(left), r = keys(right);
  EXPECT_NE(t[0], n[0]);
  EXPECT_EQ(n[0], d[0]);  // both stand in the outer item
  for (int level = 1; level < kRunLevels; ++level) {
    EXPECT_EQ(t[level], n[level]) << level;
    EXPECT_EQ(t[level], d[level]) << level;
  }
  EXPECT_NE(l[0], r[0]);
  EXPECT_NE(l[1], r[1]);
}

// Past the limit what is in front (drawn over the page or stuck to the
// screen's edge) is met first, but shares the room with the rest: its long
// runs lose their tails before a control of the page alone in its place
// loses its number, its short runs stay whole, and where there is not room
// for one of every run its own come first. Each row: the runs in list
// order (a letter a run, upper case in front), the limit, and how many of
// each run keep a number.
TEST(Numbering, WhatIsInFrontIsMetFirstAndSharesTheRoom) {
  struct Case {
    const char* trace;
    std::vector<std::pair<char, int>> runs;  // a run and how many elements it has, in list order
    std::uint64_t limit;
    std::string kept;  // a run and how many of it keep a number, in the order of `runs`
  };
  const Case cases[] = {
      {"a stuck sidebar of 600 links beside a form", {{'S', 600}, {'f', 1}, {'b', 1}}, 300, "S297 f1 b1"},
      {"an open menu over a grid and a button after it", {{'g', 1200}, {'M', 40}, {'b', 1}}, 300, "g258 M40 b1"},
      {"a banner over a long list", {{'l', 700}, {'B', 2}}, 300, "l297 B2"},
      {"no room for every lone control", {{'a', 1}, {'b', 1}, {'c', 1}, {'D', 1}, {'E', 1}}, 3, "a0 b0 c0 D1 E1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::vector<ElementRecord> records;
    for (const auto& [run, count] : c.runs)
      for (int k = 0; k < count; ++k) {
        auto r = control(static_cast<std::int64_t>(records.size()), 1, {0, 20.0 * (k % 40), 30, 18},
                         static_cast<std::uint64_t>(run));
        r.pinned = std::isupper(static_cast<unsigned char>(run));
        records.push_back(r);
      }
    number_records(records, 1280, 800, c.limit);
    std::string kept;
    std::size_t at = 1;  // after the page's record
    for (const auto& [run, count] : c.runs) {
      kept += fmt::format("{}{} ", run, numbered(records, at, at + static_cast<std::size_t>(count)));
      at += static_cast<std::size_t>(count);
    }
    kept.pop_back();
    EXPECT_EQ(kept, c.kept);
  }
}

// Runs of like elements: groups of one key join at the key above where
// they are alike (the largest at most twice the next and two more), and
// only when every group below joined as well, up to the highest box (the
// last key given stands for the boxes above it).
TEST(Numbering, LikeGroupsJoinIntoOneRun) {
  struct Member {
    std::vector<std::uint64_t> keys;
  };
  struct Case {
    const char* trace;
    std::vector<std::pair<Member, int>> groups;  // keys and how many records have them
    std::vector<std::uint32_t> runs;             // the run of each group, in order
  };
  const Case cases[] = {
      {"rows of a grid", {{{{1, 10, 100}}, 4}, {{{2, 10, 100}}, 4}, {{{3, 10, 100}}, 3}}, {0, 0, 0}},
      {"a link alone in a box like the list's", {{{{1, 10, 100}}, 1}, {{{2, 10, 100}}, 700}, {{{3, 10, 100}}, 1}},
       {0, 1, 2}},
      {"two lists alike and one apart", {{{{1, 10, 100}}, 3}, {{{2, 10, 100}}, 3}, {{{3, 11, 100}}, 3}}, {0, 0, 0}},
      {"a box whose groups are not alike keeps the groups above apart",
       {{{{1, 10, 100}}, 1}, {{{2, 10, 100}}, 9}, {{{3, 11, 100}}, 9}},
       {0, 1, 2}},
      {"lists of unlike length", {{{{1, 10, 100}}, 2}, {{{2, 11, 100}}, 40}}, {0, 1}},
      {"columns of an index in a table a letter",
       {{{{1, 10, 100, 1000, 9}}, 40}, {{{2, 11, 100, 1000, 9}}, 38}, {{{3, 12, 101, 1001, 9}}, 30},
        {{{4, 13, 101, 1001, 9}}, 25}},
       {0, 0, 0, 0}},
      {"a list in a box four levels up beside a long one like it",
       {{{{1, 10, 100, 1000, 9}}, 3}, {{{2, 11, 101, 1001, 9}}, 400}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::vector<ElementRecord> records;
    std::vector<std::size_t> first;
    for (const auto& [m, count] : c.groups) {
      first.push_back(records.size());
      for (int k = 0; k < count; ++k) {
        ElementRecord r;
        for (int level = 0; level < kRunLevels; ++level)
          r.run_keys[level] = m.keys[std::min<std::size_t>(static_cast<std::size_t>(level), m.keys.size() - 1)];
        records.push_back(r);
      }
    }
    // A record left out is in no run.
    records.push_back(ElementRecord{});
    std::vector<std::uint8_t> among(records.size(), 1);
    among.back() = 0;
    const auto runs = group_runs(records, among);
    EXPECT_EQ(runs.back(), kNoRun);
    for (std::size_t g = 0; g < first.size(); ++g) {
      const std::size_t end = g + 1 < first.size() ? first[g + 1] : records.size() - 1;
      for (std::size_t k = first[g]; k < end; ++k) EXPECT_EQ(runs[k], c.runs[g]) << g << " " << k;
    }
  }
}

// The numbers left shared among runs: each keeps its first c members, c the
// largest that fits; what is left goes one each to the runs cut at c, in
// list order. Each row: the run of each element in list order, the room,
// and which keep a number.
TEST(Numbering, TheRoomLeftIsSharedSoTheLongestRunsLoseTheirTails) {
  constexpr std::uint32_t A = 0, B = 1, C = 2, D = 3, none = kNoRun;
  struct Case {
    const char* trace;
    std::vector<std::uint32_t> runs;
    std::size_t room;
    std::string keep;
  };
  const Case cases[] = {
      {"room for all", {A, A, B}, 3, "111"},
      {"a long run cut, the ones alone kept", {A, A, A, A, A, B, C, C}, 5, "11000111"},
      {"what is left goes to the first run cut", {A, A, A, A, B, B, B, B, C}, 6, "111011001"},
      {"runs met in turn", {A, B, A, B, A, B}, 3, "111000"},
      {"more runs than room: the first ones", {A, A, B, B, C, C, D, D}, 3, "10101000"},
      {"no room", {A, B}, 0, "00"},
      {"an element of no run stands alone", {A, A, A, A, none, none}, 4, "110011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::string got;
    for (auto k : fill_runs(c.runs, c.room)) got += k ? '1' : '0';
    EXPECT_EQ(got, c.keep);
  }
}

TEST(TreeText, WhichRolesTakeAPressOnAnyOfTheirParts) {
  for (const char* role : {"button", "link", "menuitem", "menuitemcheckbox", "option", "tab", "checkbox", "radio",
                           "switch", "treeitem"})
    EXPECT_TRUE(takes_press_as_one(role)) << role;
  for (const char* role : {"listbox", "menu", "grid", "radiogroup", "combobox", "textbox", "slider", "toolbar",
                           "generic", "none", ""})
    EXPECT_FALSE(takes_press_as_one(role)) << role;
}
