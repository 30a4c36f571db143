// The router's records for every shape of action, the wait and done tools,
// and the notes and settle steps around an action (no browser: the scanner
// state never connects).
#include <gtest/gtest.h>

#include "controller/router.hpp"
#include "controller_kit.hpp"

using namespace an;
using namespace an::controller;
using namespace an::controller::testing;

namespace {

// The expected key orders below are not alphabetical, so these checks rely on Json keeping keys in
// insertion order.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

}  // namespace

// The tool name is the "type" field taken as it stands: case and blanks are kept. A non-string is
// rendered as text, such as True, 3 or ["wait"], and a missing, empty, null or zero type gives an
// empty name. Even an unknown tool yields a successful Result holding an error record.
TEST(Router, ToolNamesAreReadAsTheyStand) {
  ControllerFixture f;
  struct Case {
    const char* name;
    Json action;
    const char* tool;
  };
  const Case cases[] = {
      {"wrong case", Json{{"type", "Wait"}}, "Wait"},
      {"no type", Json{{"value", 1}}, ""},
      {"empty type", Json{{"type", ""}}, ""},
      {"null type", Json{{"type", nullptr}}, ""},
      {"zero type", Json{{"type", 0}}, ""},
      {"a bare string", Json("wait"), ""},
      {"true", Json{{"type", true}}, "True"},
      {"a number", Json{{"type", 3}}, "3"},
      {"an array", Json{{"type", {"wait"}}}, "[\"wait\"]"},
      {"a note tool has no handler", Json{{"type", "reasoning"}}, "reasoning"},
      {"blanks are not trimmed", Json{{"type", " wait"}}, " wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = route_action(f.c(), c.action);
    ASSERT_TRUE(r);
    // The message quotes the tool name exactly as it was read, including an empty one.
    EXPECT_EQ(*r, (Json{{"status", "error"}, {"tool", c.tool}, {"message", fmt::format("no handler for action '{}'", c.tool)}}));
  }
}

// The three tab-management tools are refused even when given a bogus id and value. This shows that
// the refusal happens before any parameter is read.
TEST(Router, SingleTabSessionsRefuseTabToolsBeforeReadingThem) {
  ControllerFixture f(false, true);
  for (const char* tool : {"new_tab", "close_tab", "switch_tab"}) {
    SCOPED_TRACE(tool);
    auto r = route_action(f.c(), Json{{"type", tool}, {"id", "bogus"}, {"value", {{"x", 1}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"status", "error"}, {"tool", tool}, {"message", kSingleTabRefusal}}));
  }
  // The navigation tools stay: they reach their handler.
  for (const char* tool : {"update_tab", "navigate_tab"}) {
    // Only the message is checked. The handler may still fail, but not with the single-tab
    // refusal.
    auto r = route_action(f.c(), Json{{"type", tool}, {"value", "back"}});
    ASSERT_TRUE(r);
    EXPECT_NE((*r)["message"], kSingleTabRefusal);
  }
  // The default fixture does not refuse new_tab, which shows the refusal depends on how the
  // session was set up.
  ControllerFixture multi;
  auto r = route_action(multi.c(), Json{{"type", "new_tab"}});
  EXPECT_NE((*r)["message"], kSingleTabRefusal);
}

// The wait duration is clamped to 0..30 s. Absent, zero, false, true, NaN in any case, units and
// words all fall back to 1.0 s. Negative values and -inf clamp to 0.0.
TEST(Router, WaitReadsSecondsAndClampsThem) {
  ControllerFixture f;
  struct Case {
    const char* name;
    Json value;
    double seconds;
    const char* message;
  };
  const Case cases[] = {
      {"integer", 5, 5.0, "waiting 5.0s"},
      {"text with blanks", " 3 ", 3.0, "waiting 3.0s"},
      {"fraction", 2.5, 2.5, "waiting 2.5s"},
      {"tiny", 0.000001, 0.000001, "waiting 0.000001s"},
      {"exponent text", "1e-7", 1e-7, "waiting 0.0000001s"},
      {"negative", -4, 0.0, "waiting 0.0s"},
      {"above the limit", 45, 30.0, "waiting 30.0s"},
      {"infinity", "inf", 30.0, "waiting 30.0s"},
      {"minus infinity", "-inf", 0.0, "waiting 0.0s"},
      {"not a number", "nan", 1.0, "waiting 1.0s"},
      {"not a number, any case", "-NaN", 1.0, "waiting 1.0s"},
      {"absent", nullptr, 1.0, "waiting 1.0s"},
      {"zero counts as absent", 0, 1.0, "waiting 1.0s"},
      {"false counts as absent", false, 1.0, "waiting 1.0s"},
      {"true is not a number", true, 1.0, "waiting 1.0s"},
      {"a unit", "2s", 1.0, "waiting 1.0s"},
      {"a word", "soon", 1.0, "waiting 1.0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json action{{"type", "wait"}};
    if (!c.value.is_null()) action["value"] = c.value;
    auto r = route_action(f.c(), action);
    ASSERT_TRUE(r);
    // The record always holds exactly these four keys, in this order.
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"status", "tool", "duration", "message"}));
    EXPECT_EQ((*r)["status"], "success");
    EXPECT_EQ((*r)["tool"], "wait");
    // The duration is stored as a float even for the integer input 5.
    EXPECT_TRUE((*r)["duration"].is_number_float());
    EXPECT_EQ((*r)["duration"].get<double>(), c.seconds);
    // The message uses as many decimals as the value needs but never fewer than one: 5 gives
    // "5.0s" and 1e-7 gives "0.0000001s".
    EXPECT_EQ((*r)["message"], c.message);
  }
  // The wait tool only reports a duration; the fixture's host records no sleep at all.
  EXPECT_TRUE(f.host->sleeps.empty()) << "the router never sleeps";
}

// The done summary is trimmed. An absent, empty or blank value becomes "Task completed", and a
// number is turned into its text.
TEST(Router, DoneCarriesTheSummary) {
  ControllerFixture f;
  struct Case {
    const char* name;
    Json value;
    const char* summary;
  };
  const Case cases[] = {
      {"absent", nullptr, "Task completed"},
      {"empty", "", "Task completed"},
      {"blanks", "   ", "Task completed"},
      {"trailing blanks trimmed", "found it  ", "found it"},
      {"number", 42, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json action{{"type", "done"}};
    if (!c.value.is_null()) action["value"] = c.value;
    auto r = route_action(f.c(), action);
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"status", "action", "tool", "summary"}));
    EXPECT_EQ(*r, (Json{{"status", "success"}, {"action", "done"}, {"tool", "done"}, {"summary", c.summary}}));
  }
  // A poisoned scanner leaves the cursor alone and done still succeeds.
  f.scanner->lock()->poison();
  // done needs no scanner access, so a poisoned scanner lock does not make it fail.
  auto r = route_action(f.c(), Json{{"type", "done"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["summary"], "Task completed");
}

// Notes are joined with single spaces after " Note: ". The message is trimmed first, a blank or
// non-text message gives the notes alone, and a missing message is added as the last key. With no
// notes, or on a non-object, the record is left untouched and not even trimmed.
TEST(Router, NotesAreAppendedToTheMessage) {
  struct Case {
    const char* name;
    Json result;
    std::vector<std::string> notes;
    Json want;
  };
  const Case cases[] = {
      {"two notices joined with one space", Json{{"status", "success"}, {"message", "clicked [3]"}, {"id", 3}},
       {"a", "b"}, Json{{"status", "success"}, {"message", "clicked [3] Note: a b"}, {"id", 3}}},
      {"message trimmed first", Json{{"message", "  done \n"}}, {"a"}, Json{{"message", "done Note: a"}}},
      {"blank message gives the notes alone", Json{{"message", "   "}}, {"a"}, Json{{"message", "a"}}},
      {"a missing message is added at the end", Json{{"status", "success"}, {"summary", "x"}}, {"a"},
       Json{{"status", "success"}, {"summary", "x"}, {"message", "a"}}},
      {"a message that is no text counts as empty", Json{{"message", 5}}, {"a"}, Json{{"message", "a"}}},
      {"no notes change nothing", Json{{"message", " x "}}, {}, Json{{"message", " x "}}},
      {"not an object", Json("x"), {"a"}, Json("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = c.result;
    append_notes(r, c.notes);
    EXPECT_EQ(r, c.want);
  }
}

// route_action_with_notes drains the connection's notice queue into this action's message. The
// action_since_scan flag, set here beforehand, ends up false after a wait.
TEST(Router, NoticesQueuedAroundAnActionReachItsMessage) {
  ControllerFixture f;
  f.state().action_since_scan = true;
  f.state().connection.push_notice("the page opened a JavaScript alert saying \"hi\" and it was accepted");
  auto r = route_action_with_notes(f.c(), Json{{"type", "wait"}, {"value", 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["message"],
            "waiting 2.0s Note: the page opened a JavaScript alert saying \"hi\" and it was accepted");
  EXPECT_FALSE(f.state().action_since_scan);
  EXPECT_TRUE(f.state().connection.notices().empty());
  // The next action has no notes left.
  EXPECT_EQ((*route_action_with_notes(f.c(), Json{{"type", "wait"}}))["message"], "waiting 1.0s");
}

TEST(Router, SettleRunsOnlyAfterSuccessfulPageActions) {
  struct Case {
    const char* name;
    Json result;
    bool settles;
  };
  const Case cases[] = {
      {"click", Json{{"status", "success"}, {"tool", "click"}}, true},
      {"run_script", Json{{"status", "success"}, {"tool", "run_script"}}, true},
      {"failed click", Json{{"status", "error"}, {"tool", "click"}}, false},
      {"wait", Json{{"status", "success"}, {"tool", "wait"}}, false},
      {"todo_list", Json{{"status", "success"}, {"tool", "todo_list"}}, false},
      {"update_tab", Json{{"status", "success"}, {"tool", "update_tab"}}, false},
      {"not an object", Json("click"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFixture f;
    // With no tab bound no command is sent, so action_since_scan is the only visible effect.
    settle_after_action(f.c(), c.result);
    // With no tab bound nothing is sent, but the next scan is told.
    EXPECT_EQ(f.state().action_since_scan, c.settles);
  }
}

// A stop event that answers true ends the settle before the action is recorded.
TEST(Router, SettleHonoursTheStopEvent) {
  const Json click{{"status", "success"}, {"tool", "click"}};
  ControllerFixture stopped(true);
  stopped.stop->answer = [](int) { return Result<bool>(true); };
  settle_after_action(stopped.c(), click);
  EXPECT_FALSE(stopped.state().action_since_scan);

  // A stop event that raises does not stop the settle.
  ControllerFixture raising(true);
  // A stop check that returns an error is ignored, and settling continues as if no stop was asked
  // for.
  raising.stop->answer = [](int) -> Result<bool> { return std::unexpected(host_exception("boom")); };
  settle_after_action(raising.c(), click);
  EXPECT_TRUE(raising.state().action_since_scan);
}

TEST(Router, SettleScriptCarriesItsTimes) {
  // The two times are placed at the head of the script as QUIET and CAP, and the text is one
  // Promise expression.
  const std::string s = settle_script(80, 600);
  EXPECT_TRUE(s.starts_with("new Promise(function (done) {var QUIET = 80, CAP = 600;")) << s;
  EXPECT_TRUE(s.ends_with("})")) << s;
}
