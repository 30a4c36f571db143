// Which elements take the numbers when a page has more than the limit, and
// which elements are controls of their own in the first place.
#include <gtest/gtest.h>

#include <algorithm>

#include "page_trees.hpp"
#include "snap_builder.hpp"
#include "tree/records.hpp"
#include "tree/text.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

namespace {

ElementRecord control(std::int64_t node, std::int64_t paint, Box b, bool pointer_only = false) {
  ElementRecord r;
  r.kind = 'a';
  r.tag = pointer_only ? "span" : "button";
  r.name = "x";
  r.node = node;
  r.paint_order = paint;
  r.x = b.x, r.y = b.y, r.w = b.w, r.h = b.h;
  r.pointer_only = pointer_only;
  return r;
}

std::size_t numbered(const std::vector<ElementRecord>& records, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(
      std::count_if(records.begin() + static_cast<std::ptrdiff_t>(from), records.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const ElementRecord& r) { return r.id.has_value(); }));
}

}  // namespace

// Past the limit, a control by its tag, role, listener or tab stop is
// numbered before a box whose one claim is the pointer over it, also where
// the boxes come first in the page; ids still count up in list order.
TEST(Numbering, PastTheLimitControlsComeBeforeBoxesWithOnlyAPointer) {
  std::vector<ElementRecord> records;
  for (int k = 0; k < 500; ++k) records.push_back(control(k, 1, {(k % 20) * 40.0, (k / 20) * 20.0, 38, 18}, true));
  records.push_back(control(500, 1, {0, 600, 120, 24}));
  records.push_back(control(501, 1, {0, 630, 200, 24}));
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
// fixed box). Within what floats, a control comes before a pointer box.
TEST(Numbering, PastTheLimitOnlyWhatFloatsOverThePageIsNumberedFirst) {
  struct Case {
    const char* trace;
    std::int64_t rows_float_first, rows_float_last;  // the box around the rows, -1 none
    std::int64_t menu_float_first, menu_float_last;  // the box around the menu, -1 none
    bool menu_first;
  };
  const Case cases[] = {
      {"a menu in an absolutely positioned box", -1, -1, 2000, 2005, true},
      {"a column of the page's flow over the rows", -1, -1, -1, -1, false},
      {"a menu in a box inside a fixed app", 0, 9000, 2000, 2005, true},
      {"rows and column in one fixed app", 0, 9000, 0, 9000, false},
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
    // The menu over the right-hand columns: a control, then pointer boxes.
    for (int k = 0; k < 5; ++k) {
      auto r = control(2001 + k, 5, {570, 44 + 25.0 * k, 140, 22}, k > 0);
      r.float_first = c.menu_float_first, r.float_last = c.menu_float_last;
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
// positioned column; a box of its own with only a pointer says so.
TEST(Numbering, RecordsSayWhatFloatsAndWhatClaimsOnlyAPointer) {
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
  EXPECT_FALSE(find(in_column)->pointer_only);
  ASSERT_NE(find(item), w.records.end());
  EXPECT_EQ(find(item)->float_first, menu);
  EXPECT_EQ(find(item)->float_last, item_text);
  EXPECT_TRUE(find(item)->pointer_only);
  ASSERT_NE(find(accept), w.records.end());
  EXPECT_EQ(find(accept)->float_first, banner);
  EXPECT_EQ(find(accept)->float_last, static_cast<std::int64_t>(accept) + 1);  // its text is the last node
}

TEST(TreeText, WhichRolesTakeAPressOnAnyOfTheirParts) {
  for (const char* role : {"button", "link", "menuitem", "menuitemcheckbox", "option", "tab", "checkbox", "radio",
                           "switch", "treeitem"})
    EXPECT_TRUE(takes_press_as_one(role)) << role;
  for (const char* role : {"listbox", "menu", "grid", "radiogroup", "combobox", "textbox", "slider", "toolbar",
                           "generic", "none", ""})
    EXPECT_FALSE(takes_press_as_one(role)) << role;
}
