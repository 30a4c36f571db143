// The tree reads what the screen shows in the order it stands and with the
// gaps it draws: siblings placed out of their document order, and words set
// apart by a margin or a gap on one line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "page_trees.hpp"
#include "snap_builder.hpp"
#include "tree/element_config.hpp"
#include "tree/records.hpp"
#include "tree/screen_order.hpp"
#include "tree/snapshot.hpp"
#include "tree/text.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

// The cases read each box's second value as its top and its first as its left edge. screen_order
// returns the indices in reading order, or an empty vector when the given order already stands or
// cannot be judged. For example, tops 60, 0, 30 give {1, 2, 0}: index 1 (top 0), then index 2 (top
// 30), then index 0 (top 60).
TEST(ScreenOrder, PlacedSiblingsReadTopToBottomThenLeftToRight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* trace;
    std::vector<Box> boxes;
    std::vector<std::size_t> want;  // empty: the given order stays
  };
  // Boxes that overlap, a single box, or a box with a NaN top all leave the order as given, so the
  // want is empty.
  const Case cases[] = {
      {"rows already in order", {{0, 0, 300, 30}, {0, 30, 300, 30}, {0, 60, 300, 30}}, {}},
      {"rows a grid reused in another order", {{0, 60, 300, 30}, {0, 0, 300, 30}, {0, 30, 300, 30}}, {1, 2, 0}},
      {"cells of one row placed by their left edge", {{150, 0, 100, 20}, {0, 0, 100, 20}}, {1, 0}},
      {"a cell a fraction of a pixel lower still shares the row", {{150, 0.4, 100, 20}, {0, 0, 100, 20}}, {1, 0}},
      {"tiles two by two", {{100, 50, 100, 50}, {0, 50, 100, 50}, {100, 0, 100, 50}, {0, 0, 100, 50}},
       {3, 2, 1, 0}},
      {"layers drawn over each other", {{0, 30, 200, 40}, {20, 10, 200, 40}}, {}},
      {"one box", {{0, 10, 10, 10}}, {}},
      {"a box the snapshot could not measure", {{0, 60, 300, 30}, {0, nan, 300, 30}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(screen_order(c.boxes), c.want);
  }
}

// A box edge set between the two pieces, together with the second piece starting on a lower line,
// yields one space. A line break with no box edge (the wbr case) runs the words together, and so
// do touching boxes on one line. A second box that sits above the first, or one whose edge is
// unknown, also gets no space.
TEST(TreeText, ALineBreakBetweenTwoBoxesSetsTheirWordsApart) {
  struct Case {
    const char* trace;
    TextEdge first, second;
    bool boxes;  // each piece in a box of its own
    const char* want;
  };
  // The first piece ends a line from 0 to 18; the next line runs from 24 to 42.
  const TextEdge end_of_line{230, 240, 0, 18, true}, next_line{0, 10, 24, 42, true};
  const Case cases[] = {
      {"days a wrap sets on two lines", end_of_line, next_line, true, "5 6"},
      {"a word that breaks after a wbr", end_of_line, next_line, false, "56"},
      {"boxes that touch on one line", {0, 20, 0, 18, true}, {20, 40, 0, 18, true}, true, "56"},
      {"a box above the one before", next_line, end_of_line, true, "56"},
      {"a box that does not say where it stands", end_of_line, TextEdge{}, true, "56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    FlowText f;
    // The first box_edge opens the first piece's box, so both pieces sit in boxes of their own.
    if (c.boxes) f.box_edge();
    f.add("5", WhiteSpace::kCollapse, c.first);
    if (c.boxes) f.box_edge();  // one box ends and the next begins
    f.add("6", WhiteSpace::kCollapse, c.second);
    EXPECT_EQ(clip_flow(f.take(), 90), c.want);
  }
}

// Each piece carries its left and right edge on the same 18 px line. The horizontal gap between
// one piece's right edge and the next one's left edge decides whether a space goes in: 2 px (20 to
// 22) joins the words, while 8 px (50 to 58) and 16 px (90 to 106) set them apart.
TEST(TreeText, WordsSetApartOnOneLineReadApart) {
  struct Piece {
    const char* text;
    TextEdge at;
  };
  struct Case {
    const char* trace;
    std::vector<Piece> pieces;
    const char* want;
  };
  // Text 18 pixels high on the line from 0 to 18.
  auto at = [](double left, double right) { return TextEdge{left, right, 0, 18, true}; };
  const Case cases[] = {
      {"boxes that touch run on", {{"un", at(0, 20)}, {"done", at(20, 60)}}, "undone"},
      {"a badge's margin", {{"Status", at(0, 50)}, {"Open", at(58, 90)}}, "Status Open"},
      {"a flex gap", {{"Tasks: 5 / 5", at(0, 90)}, {"Predictions: 0", at(106, 200)}}, "Tasks: 5 / 5 Predictions: 0"},
      {"a highlight's thin padding inside a word", {{"un", at(0, 20)}, {"done", at(22, 62)}}, "undone"},
      {"a space the text has is not doubled", {{"leave from ", at(0, 80)}, {"platform", at(90, 150)}},
       "leave from platform"},
      {"a piece that does not say where it stands", {{"Status", at(0, 50)}, {"Open", TextEdge{}}}, "StatusOpen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    FlowText f;
    for (const auto& p : c.pieces) f.add(p.text, WhiteSpace::kCollapse, p.at);
    EXPECT_EQ(clip_flow(f.take(), 90), c.want);
  }
  // An inline element's finished text meets its neighbours with its own edges.
  FlowText badge;
  // The badge is built on its own and then added whole, so its edges 58 and 90 are measured
  // against "Status" ending at 50 and "now" starting at 98. Both gaps set the words apart.
  badge.add("Open", WhiteSpace::kCollapse, at(58, 90));
  FlowText line;
  line.add("Status", WhiteSpace::kCollapse, at(0, 50));
  line.add(badge.take());
  line.add("now", WhiteSpace::kCollapse, at(98, 130));
  EXPECT_EQ(clip_flow(line.take(), 90), "Status Open now");

  struct Name {
    const char* name;
    const char* own;
    bool same;
  };
  // The cases accept a name that lacks a space its own text has, as in "duty(3 open)". They refuse
  // different characters, an extra word, a space the own text does not have, and a space that
  // stands where the own text breaks the line.
  const Name names[] = {
      {"Weekly duty(3 open)", "Weekly duty (3 open)", true},
      {"Save", "Save", true},
      {"Save3", "Save 4", false},
      {"ab", "a b c", false},
      {"nightly-ingest prod", "nightly-ingestprod", false},
      {"Line one Line two", "Line one\nLine two", false},
  };
  for (const auto& c : names) EXPECT_EQ(names_its_words(c.name, c.own), c.same) << c.name << " / " << c.own;

  // The layout sets words apart; it never joins two that the name keeps
  // apart (blocks on two lines).
  EXPECT_TRUE(only_splits_words("Weekly duty edit", "Weekly dutyedit"));
  // This passes although the two words appear in the other order, so only how the text is split
  // into words is compared.
  EXPECT_TRUE(only_splits_words("run-a 0.93", "0.93run-a"));
  EXPECT_FALSE(only_splits_words("nightly-ingestprod", "nightly-ingest prod"));
}

TEST(Records, TheTreeReadsInScreenOrderWithTheGapsTheScreenShows) {
  // Three rows with a button each, stacked at the given tops in document
  // order C, A, B.
  auto rows = [](const char* position) {
    // Each row and its button get the same top. The position style is set on every row, so
    // "absolute" and "static" differ only in that style.
    return [position](SnapBuilder& b, int body, std::vector<AxNode>&) {
      int grid = b.el(body, "div", {0, 0, 300, 90});
      for (auto [top, label] : {std::pair{60.0, "C"}, {0.0, "A"}, {30.0, "B"}}) {
        int row = b.el(grid, "div", {0, top, 300, 30});
        b.node(row).styles = {{kPosition, position}};
        int button = b.el(row, "button", {0, top, 80, 24});
        // The label's box sits inside the button's box, 4 px in and 2 px down.
        b.text(button, label, {4, top + 2, 10, 18});
      }
    };
  };
  // The absolute rows are expected in top order (A, B, C). The static rows keep their document
  // order (C, A, B), although their boxes are just as far apart.
  const PageCase cases[] = {
      {"rows placed out of document order read top to bottom, numbered so", rows("absolute"),
       {"  [2] <button>A</button>", "  [3] <button>B</button>", "  [4] <button>C</button>"}},
      {"rows in the flow keep the page's order", rows("static"),
       {"  [2] <button>C</button>", "  [3] <button>A</button>", "  [4] <button>B</button>"}},
      {"a label and the badge its margin sets apart",
       [](SnapBuilder& b, int body, std::vector<AxNode>&) {
         int div = b.el(body, "div", {0, 0, 300, 18});
         b.text(div, "Status", {0, 0, 50, 18});
         // The badge text starts at 58 and "Status" ends at 50. That 8 px gap is what puts the
         // space into "Status Open".
         int badge = b.el(div, "span", {56, 0, 40, 18});
         b.text(badge, "Open", {58, 0, 36, 18});
       },
       {"  Status Open"}},
      {"a heading named by its content writes its own words, its edit link apart",
       [](SnapBuilder& b, int body, std::vector<AxNode>& ax) {
         int h2 = b.el(body, "h2", {0, 0, 300, 24});
         b.text(h2, "Weekly duty", {0, 0, 90, 24});
         int span = b.el(h2, "span", {106, 0, 30, 24});
         int a = b.el(span, "a", {106, 0, 30, 24});
         b.node(a).attrs = {{"href", "/e"}};
         b.text(a, "edit", {106, 0, 30, 24});
         // 100 + index is the backend id that SnapBuilder gives a node of document 0 when no id is
         // set, so these accessibility entries attach to the h2 and the link. The heading's name
         // "Weekly dutyedit" includes the link text; the expected line shows only its own words,
         // with the link listed apart.
         ax.push_back({100 + h2, "heading", "Weekly dutyedit", Json::array()});
         ax.push_back({100 + a, "link", "edit", Json::array()});
       },
       {"  <h2 role=\"heading\">Weekly duty</h2>", "  [2] <a role=\"link\" href=\"/e\">edit</a>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // trees_of builds the page through the case's callback and returns the produced lines next to
    // the expected ones.
    const auto t = trees_of(c);
    EXPECT_EQ(t.got, t.want);
  }
}
