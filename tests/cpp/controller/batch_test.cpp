// The batch state machine with a scripted stop event and a host that records
// its sleeps: stop checks, the not-run records after a failure, and the waits
// between actions.
#include <gtest/gtest.h>

#include "controller/router.hpp"
#include "controller_kit.hpp"

using namespace an;
using namespace an::controller;
using namespace an::controller::testing;

namespace {

// A scratchpad note that succeeds in every batch here, and an action of unknown type "nope" that
// comes back with status error and halts what follows it.
const Json kNote = Json{{"type", "scratchpad"}, {"value", "seen"}};
const Json kFail = Json{{"type", "nope"}};
// The value is passed as given, so a wait can be handed a negative number or a text as well as
// seconds.
Json wait_for(const Json& seconds) { return Json{{"type", "wait"}, {"value", seconds}}; }

std::vector<std::string> statuses(const Json& batch) {
  std::vector<std::string> out;
  for (const auto& r : batch["results"]) out.push_back(r["status"].get<std::string>());
  return out;
}

// What a turn with nothing runnable in it comes back as: a success of kind multiple with no
// results.
const Json kEmptyBatch = Json{{"status", "success"}, {"action", "multiple"}, {"results", Json::array()}};

}  // namespace

// The stop probe answers true on every look here, so any stop check would show in f.stop->calls
// and as a stopped result.
TEST(Batch, ShapesOfTheTurn) {
  ControllerFixture f(true);
  f.stop->answer = [](int) { return Result<bool>(true); };
  // An empty array, null, a number and a bare text all count as no actions, not as one malformed
  // action.
  for (const Json& nothing : {Json::array(), Json(nullptr), Json(3), Json("wait")}) {
    SCOPED_TRACE(nothing.dump());
    EXPECT_EQ(execute_actions(f.c(), nothing).value(), kEmptyBatch);
  }
  // One action, bare or in a one-element array, runs unwrapped and without
  // a stop check, even with a stop requested.
  const Json bare = execute_actions(f.c(), wait_for(3)).value();
  const Json wrapped = execute_actions(f.c(), Json::array({wait_for(3)})).value();
  EXPECT_EQ(bare, wrapped);
  // The integer 3 comes back as the float 3.0, and the message prints it with one decimal.
  EXPECT_EQ(bare, (Json{{"status", "success"}, {"tool", "wait"}, {"duration", 3.0}, {"message", "waiting 3.0s"}}));
  EXPECT_EQ(f.stop->calls, 0);
  EXPECT_TRUE(f.host->sleeps.empty()) << "a single wait is the caller's to sleep";
}

// A wait followed by another action is slept by the host in slices of 0.25 s, with a stop look
// before each slice.
TEST(Batch, WaitsBetweenActionsAreSleptInSlices) {
  ControllerFixture f(true);
  const Json batch = execute_actions(f.c(), Json::array({kNote, wait_for(2), kNote})).value();
  EXPECT_EQ(batch["status"], "success");
  EXPECT_EQ(batch["action"], "multiple");
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "success", "success"}));
  // Two seconds in 0.25 s slices is 8 sleeps; with one look before each of the 3 actions that
  // makes 11 looks.
  EXPECT_EQ(f.host->sleeps, std::vector<double>(8, 0.25));
  EXPECT_EQ(f.stop->calls, 3 + 8) << "before every action and every slice";

  ControllerFixture odd(true);
  execute_actions(odd.c(), Json::array({wait_for(0.6), kNote})).value();
  // 0.6 s gives two full slices and a remainder; the remainder is written as 0.6 - 0.5 because
  // that double differs from the literal 0.1 in its last bits.
  EXPECT_EQ(odd.host->sleeps, (std::vector<double>{0.25, 0.25, 0.6 - 0.5}));
}

TEST(Batch, TheLastWaitIsLeftToTheCaller) {
  ControllerFixture f;
  // The final wait is recorded with its duration, but nothing is slept.
  const Json batch = execute_actions(f.c(), Json::array({kNote, wait_for(2)})).value();
  EXPECT_EQ(batch["status"], "success");
  EXPECT_EQ(batch["results"][1], (Json{{"status", "success"}, {"tool", "wait"}, {"duration", 2.0}, {"message", "waiting 2.0s"}}));
  EXPECT_TRUE(f.host->sleeps.empty());
}

TEST(Batch, OnlyAWaitThatRanLastIsLeftToTheCaller) {
  // stop_from -1 builds the fixture without a stop probe; otherwise looks numbered stop_from and
  // later answer true, so 1 stops just before the second action.
  struct Case { const char* name; Json actions; int stop_from; std::optional<double> left; };
  const Case cases[] = {
      {"a single wait", wait_for(2), -1, 2.0},
      {"the last of a batch", Json::array({kNote, wait_for(2)}), -1, 2.0},
      {"a wait of nothing", Json::array({kNote, wait_for(-3)}), -1, std::nullopt},
      {"slept between actions", Json::array({wait_for(0.5), kNote}), -1, std::nullopt},
      {"not run after a failure", Json::array({kFail, wait_for(2)}), -1, std::nullopt},
      {"stopped before it ran", Json::array({kNote, wait_for(2)}), 1, std::nullopt},
      {"a batch ending on another action", Json::array({wait_for(0.5), kNote, kNote}), -1, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerFixture f(k.stop_from >= 0);
    if (k.stop_from >= 0) f.stop->answer = [&](int n) { return Result<bool>(n >= k.stop_from); };
    const Json result = execute_actions(f.c(), k.actions).value();
    // Null unless the batch ended on a wait that actually ran; the pointer looks into result.
    const Json* left = wait_left_to_caller(result);
    ASSERT_EQ(left != nullptr, k.left.has_value());
    if (left) EXPECT_EQ(left->get<double>(), *k.left);
  }
}

TEST(Batch, WaitsThatComeToNothingDoNotSleep) {
  ControllerFixture f;
  // -3 adds nothing, and the text "soon" is read as the default of one second, so the host sleeps
  // 1.0 s in total.
  const Json batch = execute_actions(f.c(), Json::array({wait_for(-3), wait_for("soon"), kNote})).value();
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "success", "success"}));
  // -3 is clamped to nothing; "soon" is the default second.
  EXPECT_EQ(f.host->slept(), 1.0);
}

TEST(Batch, StopDuringAWaitEndsItAndStopsTheRest) {
  ControllerFixture f(true);
  int slices = 0;
  f.host->on_sleep = [&] { ++slices; };
  // Looks turn true once two slices have been slept, so the 5 s wait ends after 0.5 s; the wait
  // itself is recorded as success and only the actions after it are stopped.
  f.stop->answer = [&](int) { return Result<bool>(slices >= 2); };
  const Json batch = execute_actions(f.c(), Json::array({wait_for(5), kNote, kFail})).value();
  EXPECT_EQ(f.host->sleeps.size(), 2u);
  EXPECT_EQ(batch["status"], "stopped");
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "stopped", "stopped"}));
  EXPECT_EQ(batch["results"][1], (Json{{"status", "stopped"}, {"tool", "scratchpad"}, {"message", "stopped by user"}}));
  EXPECT_EQ(batch["results"][2]["tool"], "nope");
  // The milestone file not existing is taken as the sign that the stopped scratchpad note did not
  // run.
  EXPECT_FALSE(std::filesystem::exists(f.c().milestone_file)) << "a stopped action does not run";
}

TEST(Batch, StopBeforeAStepRecordsTheTypeAsGiven) {
  ControllerFixture f(true);
  f.stop->answer = [](int n) { return Result<bool>(n >= 1); };
  // A stopped result echoes the type field as given: the number 7 stays 7, and a bare text action
  // with no type gives null.
  const Json batch = execute_actions(f.c(), Json::array({kNote, Json{{"type", 7}}, Json("x")})).value();
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "stopped", "stopped"}));
  EXPECT_EQ(batch["results"][1]["tool"], 7);
  EXPECT_TRUE(batch["results"][2]["tool"].is_null());
}

TEST(Batch, AFailureLeavesTheRestNotRun) {
  ControllerFixture f(true);
  // The failure is action 2, counted from 1; the trailing wait is marked not_run and is not slept.
  const Json batch = execute_actions(f.c(), Json::array({kNote, kFail, kNote, wait_for(4)})).value();
  EXPECT_EQ(batch["status"], "error");
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "error", "not_run", "not_run"}));
  EXPECT_EQ(batch["results"][2],
            (Json{{"status", "not_run"},
                  {"tool", "scratchpad"},
                  {"message", "not run - stopped by the failure of action 2 (nope). The page may have changed, so "
                              "re-read the latest element_tree before retrying."}}));
  EXPECT_EQ(batch["results"][3]["tool"], "wait");
  EXPECT_TRUE(f.host->sleeps.empty());

  // A failed action whose tool name was empty names it as such.
  ControllerFixture g;
  // The text "x" is not an action object, so it fails with an empty tool name, and the next result
  // quotes "action 1 ()".
  const Json nameless = execute_actions(g.c(), Json::array({Json("x"), kNote})).value();
  EXPECT_NE(nameless["results"][1]["message"].get<std::string>().find("action 1 ()"), std::string::npos);
}

TEST(Batch, AStopAfterAFailureWinsOverNotRun) {
  ControllerFixture f(true);
  // Looks 0 and 1 come before actions 1 and 2; look 2, before action 3, already answers true, so
  // the actions after the failure are stopped rather than not_run, and the batch ends as stopped.
  f.stop->answer = [](int n) { return Result<bool>(n >= 2); };
  const Json batch = execute_actions(f.c(), Json::array({kNote, kFail, kNote, kNote})).value();
  EXPECT_EQ(statuses(batch), (std::vector<std::string>{"success", "error", "stopped", "stopped"}));
  EXPECT_EQ(batch["status"], "stopped");
}

TEST(Batch, AStopEventThatRaisesEndsTheTurn) {
  struct Case {
    const char* name;
    int raise_on_call;  // the call of is_set that raises
    Json actions;
  };
  const Case cases[] = {
      {"before the first action", 0, Json::array({kNote, kNote})},
      {"before a later action", 1, Json::array({kNote, kNote})},
      {"during a wait", 2, Json::array({wait_for(3), kNote})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFixture f(true);
    const int raise_on = c.raise_on_call;
    // The look numbered raise_on fails with a host exception; in the wait case look 0 comes before
    // the wait, look 1 before its first slice and look 2 before its second.
    f.stop->answer = [raise_on](int n) -> Result<bool> {
      if (n == raise_on) return std::unexpected(host_exception("KeyboardInterrupt"));
      return false;
    };
    auto r = execute_actions(f.c(), c.actions);
    // A raising probe ends the whole call with the host's error, kind and text unchanged, instead
    // of returning a batch.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Python);
    EXPECT_EQ(r.error().message, "KeyboardInterrupt");
  }
}
