// The model turn's decisions, driven by a scripted model: each row is the
// sequence of replies a model gives, one per turn, and the trace of what the
// turns decide (kind, counters, stop message) is compared whole.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/main_driver/turn_plan.hpp"

using namespace an;
using namespace an::agent;

namespace {

// Builds a tool call of id, name and arguments, the form plan_turn reads from a reply's tool_calls
// list.
Json call(const char* id, const char* name, Json args) {
  Json c = Json::object();
  c["id"] = id;
  c["name"] = name;
  c["arguments"] = std::move(args);
  return c;
}

// A reasoning call with empty thinking, a memory and a goal: a note, not an action.
Json note(const char* id = "n") {
  return call(id, "reasoning", Json{{"thinking", ""}, {"memory", "m"}, {"next_goal", "g"}});
}
Json click(const char* id = "c") { return call(id, "click", Json{{"id", 3}, {"times", 1}}); }
Json done(const char* id = "d") { return call(id, "done", Json{{"value", "all done"}}); }
// fly is not a known tool, so this call is always rejected.
Json bogus(const char* id = "b") { return call(id, "fly", Json::object()); }

// A model reply made of its text, its tool calls and a null provider_meta.
Json reply(std::vector<Json> calls, const char* text = "") {
  Json r = Json::object();
  r["text"] = text;
  r["tool_calls"] = Json(std::move(calls));
  r["provider_meta"] = nullptr;
  return r;
}

// Short names for the trace lines; ? covers any value outside the listed cases.
const char* kind_name(TurnKind k) {
  switch (k) {
    case TurnKind::Action: return "action";
    case TurnKind::Invalid: return "invalid";
    case TurnKind::NoteOnly: return "note";
    case TurnKind::TextOnly: return "text";
    case TurnKind::Empty: return "empty";
  }
  return "?";
}

// Runs the replies as consecutive turns until one ends the run; one trace
// line per turn.
std::vector<std::string> run_script(const std::vector<Json>& replies, bool async_tools) {
  // The counters live across the loop, so each turn is judged against the turns before it.
  std::vector<std::string> trace;
  TurnCounters c;
  for (const Json& r : replies) {
    TurnPlan plan = plan_turn(r, "quality", async_tools);
    TurnVerdict v = judge_turn(plan, c, async_tools);
    std::string line = fmt::format("{} s={} n={}", kind_name(plan.kind), c.strike, c.no_action);
    // An invalid turn the judge did not stop goes through invalid_tail, which may move the
    // counters. So the line is written again, and the tail's answer decides the stop.
    if (!v.stop && plan.kind == TurnKind::Invalid) {
      InvalidTail t = invalid_tail(c);
      line = fmt::format("{} s={} n={}", kind_name(plan.kind), c.strike, c.no_action);
      v.stop = t.stop;
    }
    if (v.retry) line += " retry";
    if (v.stop) line += " STOP " + *v.stop;
    trace.push_back(line);
    // The first stop ends the script, and any later replies are never planned.
    if (v.stop) break;
  }
  return trace;
}

}  // namespace

// s counts strikes from text, empty or invalid turns, and n counts turns without an action. A note
// turn raises n but leaves s alone, an action turn zeroes both, and three strikes end the run.
// Empty turns also ask for a retry.
TEST(TurnPlan, CountersAcrossTurns) {
  struct Case {
    const char* name;
    bool async_tools;
    std::vector<Json> replies;
    std::vector<std::string> want;
  };
  // Seven notes let the non-async row show a turn beyond the sixth, where the async row stopped.
  const std::vector<Json> six_notes(7, reply({note()}));
  const Case cases[] = {
      {"async model: the sixth note-only turn ends the run", true, six_notes,
       {"note s=0 n=1", "note s=0 n=2", "note s=0 n=3", "note s=0 n=4", "note s=0 n=5",
        "note s=0 n=6 STOP 6 steps in a row without an action on an async-tools model: the route dropped the async "
        "tool flags (see the raw responses), so the model can only emit one call per turn."}},
      {"other models never stop on note-only turns", false, six_notes,
       {"note s=0 n=1", "note s=0 n=2", "note s=0 n=3", "note s=0 n=4", "note s=0 n=5", "note s=0 n=6",
        "note s=0 n=7"}},
      {"text, note, text, text: the note turn does not break the strikes", false,
       {reply({}, "hello"), reply({note()}), reply({}, "hi"), reply({}, "hey")},
       {"text s=1 n=0", "note s=1 n=1", "text s=2 n=1",
        "text s=3 n=1 STOP Model kept responding without calling any tool (3 consecutive turns)"}},
      {"three empty replies", false, {reply({}), reply({}), reply({})},
       {"empty s=1 n=0 retry", "empty s=2 n=0 retry",
        "empty s=3 n=0 STOP Could not get a valid model response (3 consecutive failures)"}},
      {"three invalid turns end the run after recording", false, {reply({bogus()}), reply({note(), bogus()}), reply({bogus()})},
       {"invalid s=1 n=0", "invalid s=2 n=0",
        "invalid s=3 n=0 STOP Model kept sending invalid tool calls (3 consecutive turns)"}},
      {"an action turn resets both counters", false, {reply({}, "x"), reply({note()}), reply({note(), click()}), reply({})},
       {"text s=1 n=0", "note s=1 n=1", "action s=0 n=0", "empty s=1 n=0 retry"}},
      {"an action beside a rejected call is an action turn", false, {reply({bogus(), click()})}, {"action s=0 n=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_script(c.replies, c.async_tools), c.want);
  }
}

// On async models, a done beside other calls is ignored with one console line and one error
// answer. Beside a rejected call the turn is Invalid. Done alone, or on other models, runs
// normally.
TEST(TurnPlan, DoneMustComeAloneOnAsyncModels) {
  struct Case {
    const char* name;
    bool async_tools;
    std::vector<Json> calls;
    TurnKind kind;
    std::vector<std::string> actions;
    size_t ignored;  // ignored-done messages among the error messages
  };
  const Case cases[] = {
      {"click and done: done is ignored", true, {note(), click(), done()}, TurnKind::Action, {"click"}, 1},
      {"done alone runs", true, {done()}, TurnKind::Action, {"done"}, 0},
      {"done beside a rejected call: an invalid turn", true, {done(), bogus()}, TurnKind::Invalid, {}, 1},
      {"other models run both", false, {note(), click(), done()}, TurnKind::Action, {"click", "done"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnPlan p = plan_turn(reply(c.calls), "quality", c.async_tools);
    EXPECT_EQ(p.kind, c.kind);
    std::vector<std::string> actions;
    // Each action step is a JSON object whose type names the tool it runs.
    for (const Json& s : p.action_steps) actions.push_back(s["type"].get<std::string>());
    EXPECT_EQ(actions, c.actions);
    // Steps and calls are parallel lists, one call per step.
    EXPECT_EQ(p.action_steps.size(), p.action_calls.size());
    EXPECT_EQ(p.console.size(), c.ignored);
    size_t ignored = 0;
    for (const Json& m : p.error_messages)
      if (m["content"].get<std::string>().starts_with("error: done ignored")) ++ignored;
    EXPECT_EQ(ignored, c.ignored);
    // The record keeps every accepted call, the ignored done included.
    EXPECT_EQ(p.accepted.size() + p.rejected.size(), c.calls.size());
  }
  // The ignored done's answer is the last error message and carries that call's own id.
  TurnPlan p = plan_turn(reply({note(), click(), done("d9")}), "quality", true);
  EXPECT_EQ(p.error_messages.back()["tool_call_id"], "d9");
  EXPECT_EQ(p.console.front(), "`done` bundled with other actions: ignored, it must be the only call of its turn\n");
}

// Only judging brings the nudge. After the third judged note-only turn, the note answer becomes a
// reasoning message asking for an action, while a fresh, unjudged plan still answers ok.
TEST(TurnPlan, NoteAnswersAndTheNudge) {
  TurnCounters c;
  TurnPlan p;
  for (int i = 0; i < 3; ++i) {
    p = plan_turn(reply({note("n1")}), "quality", false);
    judge_turn(p, c, false);
  }
  ASSERT_EQ(p.note_messages.size(), 1u);
  EXPECT_EQ(p.note_messages[0]["tool_call_id"], "n1");
  EXPECT_EQ(p.note_messages[0]["content"],
            "{\n  \"status\": \"success\",\n  \"action\": \"reasoning\",\n  \"message\": \"3 steps in a row without "
            "an action: call a tool that does the work in this turn.\"\n}");
  TurnPlan first = plan_turn(reply({note("n1")}), "quality", false);
  EXPECT_EQ(first.note_messages[0]["content"], "ok");
}

// The summary holds thinking, memory and next_goal followed by the actions. Empty thinking takes
// the trimmed turn text, and with no text it reads skipped. The bubble shows the thinking, else
// the trimmed goal; fast speed keeps next_goal only.
TEST(TurnPlan, SummaryAndBubble) {
  struct Case {
    const char* name;
    const char* speed;
    Json notes;
    const char* text;
    const char* want_summary;
    const char* want_bubble;
  };
  const Case cases[] = {
      {"quality with thinking", "quality", Json{{"thinking", "plan it"}, {"memory", ""}, {"next_goal", "go"}}, "",
       R"({"thinking":"plan it","memory":"","next_goal":"go","action":[{"type":"click","id":3,"times":1}]})", "plan it"},
      {"empty thinking takes the turn text", "quality", Json{{"thinking", ""}, {"memory", "m"}, {"next_goal", "go"}},
       " said this ", R"({"thinking":"said this","memory":"m","next_goal":"go","action":[{"type":"click","id":3,"times":1}]})",
       "said this"},
      {"no text either: skipped, the bubble shows the goal", "quality",
       Json{{"thinking", ""}, {"memory", "m"}, {"next_goal", " go "}}, "",
       R"({"thinking":"skipped","memory":"m","next_goal":"go","action":[{"type":"click","id":3,"times":1}]})", "go"},
      {"fast: next goal only", "fast", Json{{"next_goal", "fast goal"}}, "",
       R"({"next_goal":"fast goal","action":[{"type":"click","id":3,"times":1}]})", "fast goal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fast = std::string_view(c.speed) == "fast";
    // Fast turns carry their notes in a memory call, quality turns in a reasoning call.
    Json n = call("n", fast ? "memory" : "reasoning", c.notes);
    TurnPlan p = plan_turn(reply({n, click()}, c.text), c.speed, false);
    Json s = turn_summary(p);
    EXPECT_EQ(to_json_text(s), c.want_summary);
    EXPECT_EQ(bubble_text(s), c.want_bubble);
  }
}

// A reply that is a bare string rather than an object gives an Empty turn with no text.
TEST(TurnPlan, PlainStringReplyHasNothing) {
  TurnPlan p = plan_turn(Json("just text"), "quality", false);
  EXPECT_EQ(p.kind, TurnKind::Empty);
  EXPECT_EQ(p.text, "");
}
