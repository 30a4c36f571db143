// What one model reply means for the run, decided without Python or a
// browser: its calls validated against the speed's tools, the note calls
// answered, the `done` rule of models with asynchronous tool calls, the
// turn's kind, and the two run-wide counters that end a run of failed or
// note-only turns. The model turn (run_loop_py.cpp) records and shows what
// this plans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace an::agent {

inline constexpr std::uint32_t kStrikeLimit = 3;
inline constexpr std::uint32_t kNoActionNudgeAfter = 2;
inline constexpr std::uint32_t kNoActionStopAfter = 5;

enum class TurnKind { Action, Invalid, NoteOnly, TextOnly, Empty };

struct TurnPlan {
  TurnKind kind = TurnKind::Empty;
  std::string note_tool;  // "reasoning" or "memory"
  Json notes = Json::object();  // note field -> text, in field order
  std::string text;             // the reply's text, trimmed ("" when falsy)
  std::optional<Json> provider_meta;
  Json accepted = Json::array();  // every accepted call, ignored `done` calls included
  Json rejected = Json::array();
  Json action_steps = Json::array();  // aligned with action_calls
  Json action_calls = Json::array();
  Json note_messages = Json::array();
  Json error_messages = Json::array();  // rejected calls, then ignored `done` calls
  std::vector<std::string> console;     // the lines of ignored `done` calls
};

// `reply` is the ModelReply object ({"text", "tool_calls",
// "provider_meta"}); a plain string reply has no calls and no text.
TurnPlan plan_turn(const Json& reply, std::string_view speed, bool async_tools);

struct TurnCounters {
  std::uint32_t strike = 0;     // consecutive failed turns
  std::uint32_t no_action = 0;  // consecutive note-only turns
};

// The counters applied before anything is recorded. `stop` holds the run's
// message when the turn ends the run unrecorded; `console` the line to print
// first. A note-only turn past the nudge count gets its note answers
// replaced by the no-action result.
struct TurnVerdict {
  std::optional<std::string> console;
  std::optional<std::string> stop;
  bool retry = false;  // an empty reply: the step is repeated
};
TurnVerdict judge_turn(TurnPlan& plan, TurnCounters& counters, bool async_tools);

// The invalid tail, after an invalid turn was recorded: the counter, its
// console line, and the run's message when the turn ends it.
struct InvalidTail {
  std::string console;
  std::optional<std::string> stop;
};
InvalidTail invalid_tail(TurnCounters& counters);

// The legacy normalised response of the turn ({thinking?, memory?,
// next_goal, action}), for the console, the callbacks and the log.
Json turn_summary(const TurnPlan& plan);
// What the cursor bubble says for the turn ("" for nothing).
std::string bubble_text(const Json& summary);

}  // namespace an::agent
