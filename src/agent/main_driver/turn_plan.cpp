/*
 * Turns one model reply into a TurnPlan, then applies the run-wide counters to it. plan_turn
 * parses the calls against the speed's note fields and tool names and answers note-tool calls with
 * "ok". It then splits the remaining calls into aligned action steps and calls, applies the
 * lone-`done` rule for async-tool models, and picks the turn's kind by precedence. judge_turn runs
 * before anything is recorded, because it can rewrite the note answers and decide a stop;
 * invalid_tail runs only after an invalid turn is recorded and owns that kind's strike.
 * turn_summary and bubble_text derive display text from the finished plan.
 */
#include "agent/main_driver/turn_plan.hpp"

#include <fmt/format.h>

#include "agent/main_driver/tool_messages.hpp"
#include "agent/main_driver/view.hpp"
#include "llm_provider/llm_manager.hpp"

namespace an::agent {

namespace {

// Passed when the reply has no "tool_calls" and used when a call has no "id".
const Json kNull = nullptr;

bool step_is(const Json& step, std::string_view name) {
  const std::string* t = string_member(step, "type");
  return t && *t == name;
}

}  // namespace

TurnPlan plan_turn(const Json& reply, std::string_view speed, bool async_tools) {
  TurnPlan p;
  const bool fast = llm::is_fast_speed(speed);
  // Fast speeds answer notes through the "memory" tool and the others through "reasoning"; this
  // name drives the split between notes and actions below.
  p.note_tool = fast ? "memory" : "reasoning";
  const Json* calls = member(reply, "tool_calls");
  llm::ParsedToolCalls parsed =
      llm::tool_calls_to_steps(calls ? *calls : kNull, llm::note_fields_for(speed), llm::tool_names_for(speed));
  // A field that appears more than once keeps the text of its last entry.
  for (auto& [field, text] : parsed.notes) p.notes[field] = text;

  const Json* text = member(reply, "text");
  // A falsy text leaves p.text empty, which later separates TextOnly from Empty turns.
  if (text && is_truthy(*text)) p.text = value_display_trimmed(*text);
  if (const Json* meta = member(reply, "provider_meta")) p.provider_meta = *meta;

  // Each note-tool call gets an "ok" answer; its id is found by pairing steps with accepted calls
  // by index.
  p.note_messages = tool_messages_from_ids(collect_ids_of_type(parsed.steps, parsed.accepted, p.note_tool));
  Json steps = Json::array(), action_calls = Json::array();
  // An index-paired walk: entries past the shorter list are dropped, which keeps action_steps and
  // action_calls aligned.
  for (size_t i = 0; i < parsed.steps.size() && i < parsed.accepted.size(); ++i) {
    if (step_is(parsed.steps[i], p.note_tool)) continue;
    steps.push_back(parsed.steps[i]);
    action_calls.push_back(parsed.accepted[i]);
  }

  // A model whose calls run after its turn cannot see whether the turn's
  // other actions worked before `done` ends the run: `done` must come alone.
  Json ignored_done = Json::array();
  bool any_done = false;
  for (const Json& s : steps) any_done = any_done || step_is(s, "done");
  // Rejected calls count too: a `done` plus one rejected call is 2 > 1, so the `done` is dropped,
  // while a lone `done` (1) is kept.
  if (async_tools && steps.size() + parsed.rejected.size() > 1 && any_done) {
    Json kept_steps = Json::array(), kept_calls = Json::array();
    for (size_t i = 0; i < steps.size(); ++i) {
      if (step_is(steps[i], "done")) {
        p.console.push_back("`done` bundled with other actions: ignored, it must be the only call of its turn\n");
        const Json* id = member(action_calls[i], "id");
        // The ignored `done` still gets an error answer, so its call id is not left unanswered.
        ignored_done.push_back(make_tool_message(id ? *id : kNull,
                                            "error: done ignored, it must be the only call of its turn. This "
                                            "turn's other actions ran; verify them on the next input, then call "
                                            "done alone."));
        continue;
      }
      // steps and action_calls share index i, so moving both keeps them aligned.
      kept_steps.push_back(std::move(steps[i]));
      kept_calls.push_back(std::move(action_calls[i]));
    }
    steps = std::move(kept_steps);
    action_calls = std::move(kept_calls);
  }
  p.action_steps = std::move(steps);
  p.action_calls = std::move(action_calls);
  p.error_messages = tool_messages_from_results(parsed.rejected);
  // Ignored `done` answers go after the rejected ones, matching the order documented on
  // error_messages.
  for (Json& m : ignored_done) p.error_messages.push_back(std::move(m));
  // Keeps every accepted call, including note calls and ignored `done` calls.
  p.accepted = std::move(parsed.accepted);
  p.rejected = std::move(parsed.rejected);

  const size_t notes = p.note_messages.size();
  // Precedence: any action makes an Action turn even with rejected calls, and rejects without
  // actions make it Invalid even with notes; then notes, then text. A turn whose only actions were
  // ignored `done` calls and that has no rejects falls through to NoteOnly, TextOnly or Empty.
  if (!p.action_steps.empty()) p.kind = TurnKind::Action;
  else if (!p.rejected.empty()) p.kind = TurnKind::Invalid;
  else if (notes > 0) p.kind = TurnKind::NoteOnly;
  else if (!p.text.empty()) p.kind = TurnKind::TextOnly;
  else p.kind = TurnKind::Empty;
  return p;
}

TurnVerdict judge_turn(TurnPlan& plan, TurnCounters& c, bool async_tools) {
  TurnVerdict v;
  switch (plan.kind) {
    case TurnKind::Action:
      // A real action resets both counters, so failures and note-only turns stop the run only when
      // they come in a row.
      c.strike = 0;
      c.no_action = 0;
      break;
    case TurnKind::Invalid:
      break;  // counted by the invalid tail, after recording
    case TurnKind::NoteOnly: {
      ++c.no_action;
      // Checked before the nudge: with async tools the sixth note-only turn in a row (6 > 5) stops
      // the run instead of nudging.
      if (async_tools && c.no_action > kNoActionStopAfter) {
        v.stop = fmt::format(
            "{} steps in a row without an action on an async-tools model: the route dropped the async tool flags "
            "(see the raw responses), so the model can only emit one call per turn.",
            c.no_action);
        break;
      }
      // From the third note-only turn in a row (3 > 2) on, each note answer is replaced by a
      // success object whose message asks for a call that does the work.
      if (c.no_action > kNoActionNudgeAfter) {
        Json nudge = Json::object();
        nudge["status"] = "success";
        nudge["action"] = plan.note_tool;
        nudge["message"] = fmt::format(
            "{} steps in a row without an action: call a tool that does the work in this turn.", c.no_action);
        Json ids = Json::array();
        // Reuses the ids of the existing "ok" answers, so each note call is still answered exactly
        // once.
        for (const Json& m : plan.note_messages) ids.push_back(m["tool_call_id"]);
        plan.note_messages = tool_messages_from_pairs(ids, pretty_json_text(nudge));
      }
      break;
    }
    case TurnKind::TextOnly:
      // TextOnly and Empty turns share c.strike with invalid turns; note-only turns leave it
      // unchanged.
      ++c.strike;
      v.console = fmt::format("message had no tool calls - asking the model to act ({}/{})\n", c.strike, kStrikeLimit);
      // The third strike (3 >= kStrikeLimit) stops the run; earlier text-only turns go on without
      // a retry.
      if (c.strike >= kStrikeLimit)
        v.stop = fmt::format("Model kept responding without calling any tool ({} consecutive turns)", kStrikeLimit);
      break;
    case TurnKind::Empty:
      ++c.strike;
      v.console = fmt::format("empty response from the model - retrying ({}/{})\n", c.strike, kStrikeLimit);
      if (c.strike >= kStrikeLimit)
        v.stop = fmt::format("Could not get a valid model response ({} consecutive failures)", kStrikeLimit);
      else v.retry = true;
      break;
  }
  return v;
}

InvalidTail invalid_tail(TurnCounters& c) {
  InvalidTail t;
  // Increments the same strike counter as text-only and empty turns: text, empty, invalid in a row
  // stops on the third.
  ++c.strike;
  t.console = fmt::format("no valid tool call this turn ({}/{})\n", c.strike, kStrikeLimit);
  if (c.strike >= kStrikeLimit)
    t.stop = fmt::format("Model kept sending invalid tool calls ({} consecutive turns)", kStrikeLimit);
  return t;
}

Json turn_summary(const TurnPlan& plan) {
  Json s = Json::object();
  // When the field exists, "thinking" is always written: its own text if truthy, else the reply
  // text, else "skipped".
  if (const Json* thinking = member(plan.notes, "thinking")) {
    if (is_truthy(*thinking)) s["thinking"] = *thinking;
    else if (!plan.text.empty()) s["thinking"] = plan.text;
    else s["thinking"] = "skipped";
  }
  if (const Json* memory = member(plan.notes, "memory")) s["memory"] = *memory;
  if (const Json* goal = member(plan.notes, "next_goal")) s["next_goal"] = *goal;
  // Only the kept action steps; note calls and ignored `done` calls are absent.
  s["action"] = plan.action_steps;
  return s;
}

std::string bubble_text(const Json& summary) {
  std::string t = map_text_trimmed(summary, "thinking");
  // Falls back to next_goal when thinking is missing, blank or the "skipped" placeholder; the
  // result can still be empty.
  if (t.empty() || t == "skipped") t = map_text_trimmed(summary, "next_goal");
  return t;
}

}  // namespace an::agent
