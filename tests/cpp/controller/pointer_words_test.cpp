/*
 * Tests the helpers that turn loose action values into pointer and typing input, and the DevTools
 * Input commands they build. The first group covers reading hold times, click counts, scroll
 * directions, step sizes and wheel deltas, deciding whether a scroll moved, and wording the
 * results. The second group compares whole step sequences from click_steps, wheel_steps and
 * typing_steps, flattened by texts into one string per step. The last test runs steps through an
 * InputChannel whose send callback fails, and checks that the run stops at the first failure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controller/input_steps.hpp"
#include "controller/pointer_words.hpp"

using namespace an;
using namespace an::controller;

namespace {

// Each step becomes one comparable string: a pause prints as "pause" and its seconds, and any
// other step prints as its method name followed by its params as JSON text.
std::vector<std::string> texts(const InputSteps& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps)
    out.push_back(s.is_pause() ? fmt::format("pause {}", s.pause.count()) : s.method + " " + to_json_text(s.params));
  return out;
}

}  // namespace

TEST(PointerWords, HoldTimes) {
  struct Case { Json time; double seconds; };
  const Case cases[] = {
      {Json(), 1.0},        {Json::array({2}), 1.0}, {Json::object(), 1.0}, {0.02, 0.1},        {"2.5", 2.5},
      {" 2.5 ", 2.5},       {false, 0.1},            {true, 1.0},           {"2s", 1.0},        {"nan", 0.1},
      {NAN, 0.1},           {"inf", 30.0},           {1e9, 30.0},           {"1e999", 30.0},    {-5, 0.1},
      {"+.5", 0.5},         {"3.", 3.0},             {"-INFINITY", 0.1},    {"0x10", 1.0},      {"", 1.0},
      {Json(std::uint64_t(18446744073709551615u)), 30.0},
  };
  // Exact double equality is intended, because every expected value is a clamp bound, the default,
  // or a parsed literal. The JSON text of the input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(hold_seconds(c.time), c.seconds) << to_json_text(c.time);
}

// An absent count or a count below 1 still gives one click, and anything above 2 is capped at a
// double click.
TEST(PointerWords, ClickCounts) {
  EXPECT_EQ(click_count(std::nullopt), 1u);
  EXPECT_EQ(click_count(-1), 1u);
  EXPECT_EQ(click_count(0), 1u);
  EXPECT_EQ(click_count(2), 2u);
  EXPECT_EQ(click_count(3), 2u);
}

// Directions are trimmed and lower-cased, so " UP\n" reads as "up". A rejected value is quoted in
// the error as text: null shows as 'None' and 7 as '7'.
TEST(PointerWords, ScrollDirectionsAndSteps) {
  Json up = " UP\n", sideways = "sideways", number = 7;
  EXPECT_EQ(scroll_direction(up).value(), "up");
  EXPECT_EQ(scroll_direction(sideways).error().message,
            "'sideways' is not a scroll direction — use one of up, down, left, right");
  EXPECT_EQ(scroll_direction(Json()).error().message,
            "'None' is not a scroll direction — use one of up, down, left, right");
  EXPECT_EQ(scroll_direction(number).error().message, "'7' is not a scroll direction — use one of up, down, left, right");

  // A step is three quarters of the box along the scroll axis, with boxes read as x, y, width,
  // height: 900 × 0.75 = 675 going down and 1280 × 0.75 = 960 going right. A 1×1 box gives 1.0
  // rather than 0.75, and with no box the step is 600.
  std::array<double, 4> root{0, 0, 1280, 900}, thin{0, 0, 1, 1};
  EXPECT_EQ(scroll_step(root, "down"), 675.0);
  EXPECT_EQ(scroll_step(root, "right"), 960.0);
  EXPECT_EQ(scroll_step(thin, "up"), 1.0);
  EXPECT_EQ(scroll_step(std::nullopt, "left"), 600.0);

  using P = std::pair<double, double>;
  // Up and left give negative deltas, down and right positive. Only the axis of the direction is
  // non-zero.
  EXPECT_EQ(wheel_deltas("up", 5), P(0, -5));
  EXPECT_EQ(wheel_deltas("down", 5), P(0, 5));
  EXPECT_EQ(wheel_deltas("left", 5), P(-5, 0));
  EXPECT_EQ(wheel_deltas("right", 5), P(5, 0));
}

// scroll_moved compares the position arrays taken before and after a scroll. It returns nullopt
// when either side is missing, so callers must handle three outcomes.
TEST(PointerWords, ScrollEffect) {
  Json a = Json::array({0, 40, 0, 100}), a_float = Json::array({0.0, 40.0, 0, 100}), b = Json::array({0, 80, 0, 100});
  // Integer and floating values that are numerically equal count as the same position, so 40 and
  // 40.0 mean no movement.
  EXPECT_EQ(scroll_moved(a, a_float, false), false);
  EXPECT_EQ(scroll_moved(a, b, false), true);
  EXPECT_EQ(scroll_moved(std::nullopt, b, false), std::nullopt);
  EXPECT_EQ(scroll_moved(a, std::nullopt, false), std::nullopt);
  // A probe that could only read the page cannot tell that an inner surface did not move.
  EXPECT_EQ(scroll_moved(a, a, true), std::nullopt);
  EXPECT_EQ(scroll_moved(a, b, true), true);
}

// The word "double-clicked" appears only for a count of 2. Hold times always show at least one
// decimal, so 30 prints as "30.0s".
TEST(PointerWords, Messages) {
  EXPECT_EQ(click_message(1, "[7]"), "clicked [7]");
  EXPECT_EQ(click_message(2, "[7] (Save)"), "double-clicked [7] (Save)");
  EXPECT_EQ(hold_message("[4] (knob)", 2.5), "held [4] (knob) for 2.5s");
  EXPECT_EQ(hold_message("[4]", 30), "held [4] for 30.0s");
  EXPECT_EQ(hold_message("[4]", 0.1), "held [4] for 0.1s");
  EXPECT_EQ(input_message("[9]", false), "typed into [9]");
  EXPECT_EQ(input_message("[9] (q)", true), "typed into [9] (q) and pressed Enter");
  // The arguments are direction, target text, whether the target is the page, and moved (false,
  // true or nullopt). A page target with no movement gives the page-wording advice.
  EXPECT_EQ(scroll_message("down", "the page", true, false),
            "scroll down on the page had NO EFFECT - nothing moved. That surface is already at its end going down. Do "
            "NOT repeat this scroll: it will do nothing again. Try the other direction, or scroll an [id] inside a "
            "different region of the page.");
  // An element target with no movement adds the advice that it may not sit inside anything
  // scrollable, and points to [1] for scrolling the page.
  EXPECT_EQ(scroll_message("up", "[5] (list)", false, false),
            "scroll up on [5] (list) had NO EFFECT - nothing moved. That surface is already at its end going up, or "
            "that element is not inside anything scrollable. Do NOT repeat this scroll: it will do nothing again. "
            "Try the other direction, scroll [1] to move the page itself, or pick an [id] in a different region.");
  // A confirmed move says that the surface moved and asks for a fresh read of the element_tree.
  EXPECT_EQ(scroll_message("left", "[5]", false, true),
            "scrolled left on [5] - the surface moved. Re-read the element_tree: ids are re-assigned on every scan and "
            "the visible elements have changed.");
  // An unknown outcome (nullopt) drops both the movement claim and the NO EFFECT warning.
  EXPECT_EQ(scroll_message("left", "the page", true, std::nullopt),
            "scrolled left on the page. Re-read the element_tree: ids are re-assigned on every scan and the visible "
            "elements have changed.");
}

// The box {10, 20, 100, 50} is clicked at its centre: 10 + 100/2 = 60 and 20 + 50/2 = 45.
TEST(InputSteps, ExactParameters) {
  an::browser::Rect box{10, 20, 100, 50};
  // A double click is one mouseMoved followed by two press/release pairs, with clickCount 1 and
  // then 2. buttons is 1 only while pressed.
  EXPECT_EQ(texts(click_steps(box, 2, Seconds(0))),
            (std::vector<std::string>{
                R"(Input.dispatchMouseEvent {"type":"mouseMoved","x":60.0,"y":45.0,"buttons":0})",
                R"(Input.dispatchMouseEvent {"type":"mousePressed","x":60.0,"y":45.0,"button":"left","clickCount":1,"buttons":1})",
                R"(Input.dispatchMouseEvent {"type":"mouseReleased","x":60.0,"y":45.0,"button":"left","clickCount":1,"buttons":0})",
                R"(Input.dispatchMouseEvent {"type":"mousePressed","x":60.0,"y":45.0,"button":"left","clickCount":2,"buttons":1})",
                R"(Input.dispatchMouseEvent {"type":"mouseReleased","x":60.0,"y":45.0,"button":"left","clickCount":2,"buttons":0})",
            }));
  // A count of 0 still clicks once; the hold sits between press and release.
  EXPECT_EQ(texts(click_steps({0, 0, INFINITY, 4}, 0, Seconds(1.5))),
            (std::vector<std::string>{
                R"(Input.dispatchMouseEvent {"type":"mouseMoved","x":null,"y":2.0,"buttons":0})",
                R"(Input.dispatchMouseEvent {"type":"mousePressed","x":null,"y":2.0,"button":"left","clickCount":1,"buttons":1})",
                "pause 1.5",
                R"(Input.dispatchMouseEvent {"type":"mouseReleased","x":null,"y":2.0,"button":"left","clickCount":1,"buttons":0})",
            }));
  // A negative hold adds no pause step, so a single click stays at move, press and release.
  EXPECT_EQ(texts(click_steps(box, 1, Seconds(-3))).size(), 3u);
  // The arguments after the box are deltaX then deltaY. The wheel fires at the centre of the
  // 800×600 box, (400, 300).
  EXPECT_EQ(texts(wheel_steps({0, 0, 800, 600}, 0, -450)),
            (std::vector<std::string>{
                R"(Input.dispatchMouseEvent {"type":"mouseMoved","x":400.0,"y":300.0,"buttons":0})",
                R"(Input.dispatchMouseEvent {"type":"mouseWheel","x":400.0,"y":300.0,"deltaX":0.0,"deltaY":-450.0,"buttons":0})",
            }));
  // Non-finite numbers, whether a NaN width, an infinite width above or a NaN delta, serialise as
  // JSON null rather than failing.
  EXPECT_EQ(texts(wheel_steps({0, 0, NAN, 600}, NAN, 1)),
            (std::vector<std::string>{
                R"(Input.dispatchMouseEvent {"type":"mouseMoved","x":null,"y":300.0,"buttons":0})",
                R"(Input.dispatchMouseEvent {"type":"mouseWheel","x":null,"y":300.0,"deltaX":null,"deltaY":1.0,"buttons":0})",
            }));
}

// Every typing run first selects all with Control+A, then either inserts the whole text with a
// single Input.insertText or, for empty text, deletes the selection with Backspace. Enter follows
// only when asked.
TEST(InputSteps, TypingSelectsAsAPersonDoesThenReplacesInOneInsert) {
  // modifiers 2 is held on both Control keyDown events and on the "a" keyUp, and returns to 0 on
  // the Control keyUp. Only the "a" keyDown carries the selectAll command.
  const std::vector<std::string> select_all{
      R"(Input.dispatchKeyEvent {"type":"keyDown","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
      R"(Input.dispatchKeyEvent {"type":"keyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2,"commands":["selectAll"]})",
      R"(Input.dispatchKeyEvent {"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2})",
      R"(Input.dispatchKeyEvent {"type":"keyUp","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})",
  };
  // The Enter keyDown carries text "\r" so the page receives a typed return, while the keyUp
  // carries no text.
  const std::string enter_down =
      R"(Input.dispatchKeyEvent {"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"text":"\r"})";
  const std::string enter_up =
      R"(Input.dispatchKeyEvent {"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})";
  // t must already be JSON-escaped, which is why the first case passes "\\n" where the typed text
  // has a raw newline.
  auto insert = [](std::string t) { return "Input.insertText {\"text\":\"" + t + "\"}"; };
  struct Case {
    const char* name;
    const char* text;
    bool enter;
    std::vector<std::string> after_select;
  };
  // Multi-byte UTF-8 stays raw in the JSON text, while newlines are escaped. All lines go into one
  // insert rather than one per line.
  const Case cases[] = {
      {"the lines go in one insert", "h\xc3\xa9\n\n\xf0\x9f\x99\x82", true,
       {insert("h\xc3\xa9\\n\\n\xf0\x9f\x99\x82"), enter_down, enter_up}},
      {"an empty text deletes the selection", "", false,
       {R"(Input.dispatchKeyEvent {"type":"keyDown","key":"Backspace","code":"Backspace","windowsVirtualKeyCode":8,"nativeVirtualKeyCode":8})",
        R"(Input.dispatchKeyEvent {"type":"keyUp","key":"Backspace","code":"Backspace","windowsVirtualKeyCode":8,"nativeVirtualKeyCode":8})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the same select-all prefix, and only the steps after it differ.
    std::vector<std::string> want = select_all;
    want.insert(want.end(), c.after_select.begin(), c.after_select.end());
    EXPECT_EQ(texts(typing_steps(c.text, c.enter)), want);
  }
}

// A double click with a 0.5 s hold would send move, press, pause, release and then a second pair.
// The failure on the first release ends the run, so three commands were sent and one pause was
// taken.
TEST(InputSteps, FirstFailureEndsTheRun) {
  std::vector<std::string> sent;
  std::vector<double> pauses;
  // The send callback records each event type, then fails on mouseReleased with an error whose
  // message must come back unchanged.
  InputChannel ch{[&](std::string_view method, const Json& params) -> Status {
                    sent.push_back(params.value("type", ""));
                    if (params.value("type", "") == "mouseReleased") return fail(ErrorKind::Scanner, "boom timed out");
                    return {};
                  },
                  [&](Seconds s) { pauses.push_back(s.count()); }};
  auto r = run_input_steps(ch, click_steps({0, 0, 2, 2}, 2, Seconds(0.5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "boom timed out");
  EXPECT_EQ(sent, (std::vector<std::string>{"mouseMoved", "mousePressed", "mouseReleased"}));
  EXPECT_EQ(pauses, std::vector<double>{0.5});
}
