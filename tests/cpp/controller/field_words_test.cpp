/*
 * Exercises the helpers that turn what the page reports about an element into the controller's
 * decisions and into the texts the model reads. box_from_quads picks the box to press from the
 * element's quads. It clips that box to the viewport, cuts it by the shares that read_visible_part
 * takes from the page's answer, and moves it by its frame's corner. read_field_check, read_choice
 * and choice_message turn the checks around typing and choosing into verdicts or refusals, while
 * untaken_text and cover_words describe what went wrong. Text supplied by the page is written
 * escaped, and a masked value is given by its length in characters.
 */
#include <gtest/gtest.h>

#include "controller/field_words.hpp"

using namespace an;
using namespace an::controller;

// Each quad is four corners as eight numbers, x and y in turn. The viewport is given as 800 by
// 300, width first, and the cut removes shares of the box from its left, top, right and bottom.
TEST(FieldWords, TheBoxToPressIsTheLargestQuadInViewMovedByItsFrame) {
  struct Case {
    const char* name;
    Json quads;
    NodeRef node;
    BoxCut cut;
    std::optional<browser::Rect> box;
  };
  // framed carries frame session F and the frame corner (100, 50) that its box is moved by; main
  // has no offset.
  const NodeRef main{5, std::nullopt, 0, 0};
  const NodeRef framed{5, "F", 100, 50};
  // One row 300 wide from y 280 to 304, so its last 4 pixels lie below the 300-high viewport.
  const Json row = Json::array({Json::array({0, 280, 300, 280, 300, 304, 0, 304})});
  // In the frame case, cutting half off the left and the bottom keeps x 150 to 300 and y 0 to 12;
  // adding the corner lands the box at (250, 50) with a size of 150 by 12.
  const Case cases[] = {
      {"whole box in view", Json::array({Json::array({10, 20, 110, 20, 110, 60, 10, 60})}), main, {},
       browser::Rect{10, 20, 100, 40}},
      {"the part above the viewport is cut off", Json::array({Json::array({10, -20, 110, -20, 110, 20, 10, 20})}),
       main, {}, browser::Rect{10, 0, 100, 20}},
      {"a frame of its own moves the box by its corner", Json::array({Json::array({0, 0, 10, 0, 10, 10, 0, 10})}),
       framed, {}, browser::Rect{100, 50, 10, 10}},
      {"the larger line of a wrapped link wins",
       Json::array({Json::array({0, 0, 5, 0, 5, 10, 0, 10}), Json::array({0, 10, 50, 10, 50, 20, 0, 20})}), main, {},
       browser::Rect{0, 10, 50, 10}},
      {"out of view is nothing to press", Json::array({Json::array({10, 900, 20, 900, 20, 950, 10, 950})}), main, {},
       std::nullopt},
      {"no quads (hidden)", Json::array(), main, {}, std::nullopt},
      {"a malformed quad is passed over", Json::array({Json::array({"x", 0, 1, 0, 1, 1, 0, 1})}), main, {},
       std::nullopt},
      {"a panel's edge cuts the lower half of a row", row, main, {0, 0, 0, 0.5}, browser::Rect{0, 280, 300, 12}},
      {"the cut moves with the frame's corner", Json::array({Json::array({0, 0, 300, 0, 300, 24, 0, 24})}), framed,
       {0.5, 0, 0, 0.5}, browser::Rect{250, 50, 150, 12}},
      {"the panel's cut and the viewport's add up", row, main, {0, 0, 0.5, 0}, browser::Rect{0, 280, 150, 20}},
      {"the cut is taken of the whole box, not of each line",
       Json::array({Json::array({0, 0, 100, 0, 100, 10, 0, 10}), Json::array({0, 10, 40, 10, 40, 20, 0, 20})}), main,
       {0, 0, 0, 0.5}, browser::Rect{0, 0, 100, 10}},
  };
  // Of the two lines of a wrapped link, the larger alone is the box, not their union. In the last
  // case the cut takes half of the 20-high span of both lines, which leaves only the first line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto box = box_from_quads(c.quads, c.node, c.cut, 800, 300);
    ASSERT_EQ(box.has_value(), c.box.has_value());
    if (!box) continue;
    EXPECT_DOUBLE_EQ(box->box.x, c.box->x);
    EXPECT_DOUBLE_EQ(box->box.y, c.box->y);
    EXPECT_DOUBLE_EQ(box->box.w, c.box->w);
    EXPECT_DOUBLE_EQ(box->box.h, c.box->h);
  }
}

// The target's x and y are where the press lands. A share point from the page counts only if it
// falls inside the part left after the cut; otherwise the centre of that part is used.
TEST(FieldWords, ThePressLandsOnThePointThePageFoundUncoveredInsideTheBoxElseItsCentre) {
  struct Case {
    const char* name;
    Json answer;
    double x, y;  // where the press lands
  };
  // A 100 x 40 button at (10, 20) in a frame whose corner is (100, 50), its
  // lower half cut by a panel.
  const Json quad = Json::array({Json::array({10, 20, 110, 20, 110, 60, 10, 60})});
  // Cutting the lower half leaves x 10 to 110 and y 20 to 40 inside the frame, which is 110 to 210
  // by 70 to 90 on the page, so the centre is (160, 80). The point (0.1, 0.25) of the whole box is
  // (20, 30), moved to (120, 80). The point (0.5, 0.9) has y 56, below the visible 40, so the
  // press falls back to the centre.
  const NodeRef framed{5, "F", 100, 50};
  const Case cases[] = {
      {"no point named: the centre of the part in view", {{"cut", {0, 0, 0, 0.5}}}, 160, 80},
      {"the page's point, as shares of the whole box", {{"cut", {0, 0, 0, 0.5}}, {"at", {0.1, 0.25}}}, 120, 80},
      {"a point outside the part in view is not trusted", {{"cut", {0, 0, 0, 0.5}}, {"at", {0.5, 0.9}}}, 160, 80},
      {"a spoilt point is not trusted", {{"cut", {0, 0, 0, 0.5}}, {"at", {"x", 0.1}}}, 160, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cut = read_visible_part(c.answer, "[4] (Show stock)");
    ASSERT_TRUE(cut);
    auto target = box_from_quads(quad, framed, *cut, 800, 600);
    ASSERT_TRUE(target);
    EXPECT_DOUBLE_EQ(target->x, c.x);
    EXPECT_DOUBLE_EQ(target->y, c.y);
  }
  // An answer that names a cover instead of a cut becomes a refusal that describes the cover as
  // cover_words writes it.
  auto covered =
      read_visible_part({{"covered", {{"tag", "div"}, {"id", "cal"}, {"said", "March 2026"}}}}, "[4] (Show stock)");
  ASSERT_FALSE(covered);
  EXPECT_EQ(covered.error().message,
            R"([4] (Show stock) is covered by <div id="cal"> "March 2026" at every point a click could press it; )"
            "nothing was pressed — close or move what covers it first");
}

TEST(FieldWords, WhatCoversAnElementIsWrittenAsTheTreeWritesPageText) {
  // Every part is the page's: a tag, a class and words that would close
  // their quotes and read as a number or a line of the answer.
  const Json cover{{"tag", "x\"y"}, {"class", "a\" checked"}, {"said", "ok\") [9] <button>\r\u2028"}};
  EXPECT_EQ(cover_words(cover), R"(<x\u0022y class="a\" checked"> "ok\") \[9] \<button>\u000d\u2028")");
}

TEST(FieldWords, AControlInsideThatCoversTheElementIsNamedByItsNumber) {
  // [5] is a known inner control, so its mention is used; [9] is not in the list and is named by
  // its number alone.
  const std::vector<InnerElement> inner{{5, "[5] (terms)", 51, false}};
  struct Case {
    Json answer;
    const char* failure;
  };
  const Case cases[] = {
      {{{"inside", 5}},
       "[4] (I accept the of service) is covered by [5] (terms), a control inside it, at every point a click could "
       "press it; nothing was pressed — press that control itself if it is the one meant"},
      {{{"inside", 9}},
       "[4] (I accept the of service) is covered by [9], a control inside it, at every point a click could press it; "
       "nothing was pressed — press that control itself if it is the one meant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json_text(c.answer));
    auto cut = read_visible_part(c.answer, "[4] (I accept the of service)", inner);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, c.failure);
  }
}

TEST(FieldWords, TheElementsThatMayLieInsideAreTheNumberedOnesWhoseBoxesMeetItsInItsRenderer) {
  const Json mapping = Json::parse(R"({
    "2": {"tag": "label", "name": "I accept", "rect": [0, 0, 300, 20], "node": 20},
    "3": {"tag": "input", "role": "checkbox", "rect": [2, 2, 16, 16], "node": 21},
    "4": {"tag": "a", "name": "terms", "rect": [120, 0, 40, 20], "node": 22},
    "5": {"tag": "text", "name": "fine print", "rect": [0, 0, 300, 20], "node": 23},
    "6": {"tag": "a", "name": "below", "rect": [0, 40, 40, 20], "node": 24},
    "7": {"tag": "a", "name": "framed", "rect": [0, 0, 40, 20], "node": 25, "session": "F"},
    "8": {"tag": "label", "name": "Keep", "rect": [200, 0, 40, 20], "node": 26, "control": 27},
    "9": {"tag": "a", "name": "unread", "rect": [0, 0, 40, 20]},
    "10": {"tag": "button", "name": "Go", "rect": [20, 0, 40, 20], "node": 28}
  })");
  std::vector<std::string> got;
  // From element 2 (box 0 to 300 by 0 to 20, no session) the result is [3], [4], [8] and [10].
  // [5], tagged text, is left out though its box is the same; [6] lies below it, [7] is in frame F
  // and [9] has no node. Only [8], the one entry with a control, comes back with draws set.
  for (const auto& e : inner_elements(mapping, 2)) got.push_back(fmt::format("{} {} {}", e.mention, e.backend, e.draws));
  EXPECT_EQ(got, (std::vector<std::string>{"[3] (checkbox) 21 false", "[4] (terms) 22 false", "[8] (Keep) 26 true",
                                           "[10] (Go) 28 false"}));
  EXPECT_TRUE(inner_elements(mapping, 9).empty());  // no node of its own to press
}

TEST(FieldWords, AVisiblePartAnswerBecomesACutOrTheNoLongerShownText) {
  struct Case {
    Json answer;
    std::optional<BoxCut> cut;
  };
  // Shares outside 0 to 1 are clamped, hidden and gone both mean the element is no longer shown,
  // and an answer without a usable cut cuts nothing rather than failing.
  const Case cases[] = {
      {{{"cut", {0, 0.25, 0, 0.5}}}, BoxCut{0, 0.25, 0, 0.5}},
      {{{"cut", {-1, 0, 2, 0}}}, BoxCut{0, 0, 1, 0}},  // shares stay shares
      {{{"hidden", true}}, std::nullopt},
      {{{"gone", true}}, std::nullopt},
      {Json::object(), BoxCut{}},  // an answer the page spoilt cuts nothing
      {{{"cut", {0, "x", 0, 0}}}, BoxCut{}},
      {{{"cut", {0, 0, 0}}}, BoxCut{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json_text(c.answer));
    auto cut = read_visible_part(c.answer, "[13] (Row 13)");
    if (!c.cut) {
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().message, "[13] (Row 13) is no longer shown on the page — rescan and use an id from the new tree");
      continue;
    }
    ASSERT_TRUE(cut);
    EXPECT_DOUBLE_EQ(cut->left, c.cut->left);
    EXPECT_DOUBLE_EQ(cut->top, c.cut->top);
    EXPECT_DOUBLE_EQ(cut->right, c.cut->right);
    EXPECT_DOUBLE_EQ(cut->bottom, c.cut->bottom);
  }
}

TEST(FieldWords, FieldChecksBecomeAVerdictOrTheTextTheModelReads) {
  struct Case {
    Json answer;
    std::optional<FieldVerdict> verdict;
    const char* failure;
  };
  // ok together with region gives Region rather than Type, and a refusal wins over elsewhere.
  // elsewhere alone means the click's focus went to something else, and an empty answer is the
  // could-not-check failure.
  const Case cases[] = {
      {{{"ok", true}}, FieldVerdict::Type, ""},
      {{{"ok", true}, {"region", true}}, FieldVerdict::Region, ""},
      {{{"select", true}}, FieldVerdict::Select, ""},
      {{{"refuse", "a checkbox"}}, std::nullopt, "[3] (Agree) takes no typed text (a checkbox); nothing was typed"},
      // Still not in the element once the page had its moment: the refusal.
      {{{"refuse", "not a field"}, {"elsewhere", true}},
       std::nullopt,
       "[3] (Agree) takes no typed text (not a field); nothing was typed"},
      {{{"elsewhere", true}},
       std::nullopt,
       "the click on [3] (Agree) did not put the focus in it (something else took the click); nothing was typed"},
      {{{"gone", true}},
       std::nullopt,
       "[3] (Agree) is no longer shown on the page — rescan and use an id from the new tree"},
      {Json::object(), std::nullopt, "could not check [3] (Agree) before typing; nothing was typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json_text(c.answer));
    auto v = read_field_check(c.answer, "[3] (Agree)");
    if (c.verdict) {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, *c.verdict);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, c.failure);
    }
  }
}

TEST(FieldWords, ANoMatchListsTheOptionsClipped) {
  std::vector<std::string> many;
  for (int i = 1; i <= 30; ++i) many.push_back(fmt::format("o{}", i));
  // 39 one-byte characters and two two-byte é make 41 characters in 43 bytes, so the cut at 40
  // counts characters and keeps the first é whole.
  const std::string long_text = std::string(39, 'a') + "\xc3\xa9\xc3\xa9";  // 41 code points
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string listed;
  };
  // Up to 25 options are listed and the rest are counted; an option longer than 40 characters
  // keeps its first 40 and gains an ellipsis; an empty list reads none.
  const Case cases[] = {
      {"all of a short list", {"Low", "High"}, "\"Low\", \"High\""},
      {"the first 25 of a long list", many,
       "\"o1\", \"o2\", \"o3\", \"o4\", \"o5\", \"o6\", \"o7\", \"o8\", \"o9\", \"o10\", \"o11\", \"o12\", \"o13\", "
       "\"o14\", \"o15\", \"o16\", \"o17\", \"o18\", \"o19\", \"o20\", \"o21\", \"o22\", \"o23\", \"o24\", \"o25\" "
       "and 5 more"},
      {"a long option cut at 40 characters", {long_text}, "\"" + std::string(39, 'a') + "\xc3\xa9…\""},
      {"no options at all", {}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer{{"options", c.options}};
    auto r = read_choice(answer, "[4] (Priority)", "Urgent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "no option of [4] (Priority) matches \"Urgent\"; nothing was chosen. Its options: " + c.listed);
  }
  // The message quotes the option the page reports as chosen, High, not the asked high; the true
  // flag adds that Enter was pressed.
  auto chosen = read_choice(Json{{"chosen", "High"}}, "[4] (Priority)", "high");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(choice_message(*chosen, "[4] (Priority)", true), "chose \"High\" in [4] (Priority) and pressed Enter");
}

TEST(FieldWords, AMaskedDropDownIsAnsweredByLengthsOnly) {
  // A masked drop-down lists each option as its length in characters, 4 for Gold and 8 for
  // Platinum, and not as its text.
  auto none = read_choice(Json{{"options", {"Gold", "Platinum"}}, {"masked", true}}, "[4] (Plan)", "Silver");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "no option of [4] (Plan) matches \"Silver\"; nothing was chosen. Its options (masked): 4 characters, 8 "
            "characters");
  // Goldé is 5 characters in 6 bytes, so the count is in characters; without the Enter flag the
  // message ends at the element.
  auto chosen = read_choice(Json{{"chosen", "Gold\xc3\xa9"}, {"masked", true}}, "[4] (Plan)", "gold\xc3\xa9");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(choice_message(*chosen, "[4] (Plan)", false), "chose an option of 5 characters, masked, in [4] (Plan)");
  // cover_words also counts a masked cover's text instead of quoting it.
  EXPECT_EQ(cover_words(Json{{"tag", "div"}, {"id", "pin"}, {"masked", 6}}), "<div id=\"pin\"> (6 characters, masked)");
}

TEST(FieldWords, TheNodeComesFromTheMappingEntry) {
  // Entry 3 has only a node; entry 4 adds a control, frame session F and the frame corner; entry 5
  // has a rect but no node.
  const Json mapping = Json::parse(
      R"({"3": {"node": 41}, "4": {"node": 7, "control": 9, "session": "F", "origin": [100.5, 20]},)"
      R"( "5": {"rect": [0, 0, 1, 1]}})");
  auto plain = element_node(mapping, 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->backend, 41);
  // A missing control reads as -1, and a missing session as empty.
  EXPECT_EQ(plain->control, -1);
  EXPECT_FALSE(plain->session);
  auto framed = element_node(mapping, 4);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->session, "F");
  EXPECT_EQ(framed->control, 9);
  EXPECT_DOUBLE_EQ(framed->origin_x, 100.5);
  EXPECT_DOUBLE_EQ(framed->origin_y, 20);
  // No node, or no entry at all, gives no NodeRef.
  EXPECT_FALSE(element_node(mapping, 5));
  EXPECT_FALSE(element_node(mapping, 6));
}

TEST(FieldWords, AnUntakenTextSaysHowTheFieldDiffersAndQuotesWhatItHolds) {
  // Each missing word picks a phrase, and joined with order combines into one phrase. Any held
  // text is quoted with escapes after the phrase, and a limit cut reports the length given.
  const std::string lead = "typed into [4] (Notes) but its field does not hold the text afterwards: ";
  const struct {
    const char* name;
    Json answer;
    std::string tail;
  } cases[] = {
      {"nothing read", Json{{"missing", "none"}}, "the page did not take it"},
      {"lines run together", Json{{"missing", "joined"}, {"holds", "alpha onebeta two"}},
       "its lines ran together (it holds \"alpha onebeta two\")"},
      {"lines out of order", Json{{"missing", "order"}, {"holds", "b\na"}},
       "its lines are out of order (it holds \"b\\na\")"},
      {"both", Json{{"missing", "joined order"}, {"holds", "ba"}},
       "its lines ran together and out of order (it holds \"ba\")"},
      {"extra empty lines", Json{{"missing", "empty"}, {"holds", "a\n\nb"}},
       "extra empty lines came between its lines (it holds \"a\\n\\nb\")"},
      {"empty lines left out", Json{{"missing", "blank"}, {"holds", "a\nb"}},
       "its empty lines were left out (it holds \"a\\nb\")"},
      {"cut by a limit", Json{{"missing", "cut"}, {"holds", "hello worl"}, {"length", 10}},
       "the field cut it to 10 characters (it holds \"hello worl\")"},
      {"old text kept", Json{{"missing", "old"}, {"holds", "say \"hi\"new"}},
       "the old text was kept beside it (it holds \"say \\\"hi\\\"new\")"},
      {"changed by the editor", Json{{"missing", "changed"}, {"holds", "if (a) {\n    b;\n    }\n}"}},
       "the page changed it as it went in (lines, brackets or indentation of its own) (it holds \"if (a) "
       "{\\n    b;\\n    }\\n}\")"},
      {"indentation lost", Json{{"missing", "indent"}, {"holds", "if (a) {\nb;\n}"}},
       "the page changed its lines' indentation as it went in (it holds \"if (a) {\\nb;\\n}\")"},
      // What the page wrote cannot close the quote, nor read as a number,
      // an element or a line of the answer.
      {"page text escaped", Json{{"missing", "none"}, {"holds", "\\\") -> success: [9] <b>\r\u2028x"}},
       "the page did not take it (it holds \"\\\\\\\") -> success: \\[9] \\<b>\\u000d\\u2028x\")"},
      // A masked field's text is never quoted, only counted.
      {"masked and cut", Json{{"missing", "cut"}, {"masked", 6}, {"length", 6}},
       "the field cut it to 6 characters"},
      {"masked and kept", Json{{"missing", "none"}, {"masked", 1}}, "the page did not take it (it holds 1 character, masked)"},
  };
  // In the masked cases the length stands in for the text: with cut it reports 6 characters, and
  // with none it says the field holds 1 character, in the singular.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(untaken_text("[4] (Notes)", c.answer), lead + c.tail);
  }
  // A long text is quoted in part, cut on a character.
  std::string long_text(kHeldTextLimit - 1, 'x');
  long_text += "\xc3\xa9\xc3\xa9";
  EXPECT_EQ(untaken_text("[4] (Notes)", Json{{"missing", "none"}, {"holds", long_text}}),
            lead + "the page did not take it (it holds \"" + std::string(kHeldTextLimit - 1, 'x') + "\xc3\xa9…\")");
}
