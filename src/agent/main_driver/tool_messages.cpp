/*
 * Builds the tool messages ({"tool_call_id", "content"}) that answer a turn's calls and the slot
 * texts that store them, and reads a controller result into an ActionOutcome. Every builder starts
 * from an empty array and returns it when its input is not an array. Call ids come through id_of,
 * so a call without "id" gets a null id rather than an error. batch_slot_text and
 * pending_slot_text both end in messages_slot_text, which writes the note messages, then the error
 * messages, then the fresh per-call messages. read_action_result checks "stopped" before "done",
 * and "done" before the wait and the console lines.
 */
#include "agent/main_driver/tool_messages.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agent/main_driver/view.hpp"
#include "controller/controller.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

namespace {

// A static null that id_of can return by reference, so a missing id needs no temporary whose
// reference would dangle.
const Json kNull = nullptr;

// Returns a reference into `call` or to kNull; callers copy it when they push it into an array.
const Json& id_of(const Json& call) {
  const Json* id = member(call, "id");
  return id ? *id : kNull;
}

}  // namespace

Json tool_messages_from_ids(const Json& ids) { return tool_messages_from_pairs(ids, "ok"); }

Json tool_messages_from_pairs(const Json& ids, std::string_view text) {
  Json out = Json::array();
  // An `ids` that is not an array yields an empty array, not an error.
  if (ids.is_array())
    for (const Json& id : ids) out.push_back(make_tool_message(id, text));
  return out;
}

Json tool_messages_from_results(const Json& rejected) {
  Json out = Json::array();
  if (!rejected.is_array()) return out;
  for (const Json& r : rejected) {
    const Json* error = member(r, "error");
    // A rejected entry without "error" reads "error: None"; for example {"id":"a","error":"bad
    // args"} gives {"tool_call_id":"a","content":"error: bad args"}.
    out.push_back(make_tool_message(id_of(r), "error: " + (error ? display_value(*error) : std::string("None"))));
  }
  return out;
}

Json collect_ids_of_type(const Json& steps, const Json& calls, std::string_view name) {
  Json out = Json::array();
  if (!steps.is_array() || !calls.is_array()) return out;
  // Only the common prefix is paired: with 3 steps and 2 calls, the third step is never looked at.
  const size_t n = std::min(steps.size(), calls.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string* type = string_member(steps[i], "type");
    // A step without a string "type" is skipped; the id pushed is null when the paired call has no
    // "id".
    if (type && *type == name) out.push_back(id_of(calls[i]));
  }
  return out;
}

std::string value_display_trimmed(const Json& v) { return std::string(trim_unicode_space(display_value(v))); }

std::string map_text_trimmed(const Json& o, std::string_view key) {
  const std::string* s = string_member(o, key);
  return s ? std::string(trim_unicode_space(*s)) : std::string();
}

Json batch_result_fallback_messages(const Json& calls, const Json& result) {
  Json out = Json::array();
  if (!calls.is_array()) return out;
  for (size_t i = 0; i < calls.size(); ++i)
    out.push_back(make_tool_message(id_of(calls[i]), i == 0 ? pretty_json_text(result) : std::string(kBatchFollowerText)));
  return out;
}

std::string messages_slot_text(std::initializer_list<const Json*> lists) {
  std::vector<Json> all;
  for (const Json* l : lists)
    if (l->is_array()) all.insert(all.end(), l->begin(), l->end());
  return json_array_text(all);
}

std::string batch_slot_text(const Json& calls, const Json& note_messages, const Json& error_messages,
                            const Json& result) {
  // A `calls` that is not an array counts as zero calls, so no fresh messages are made for it.
  const size_t n = calls.is_array() ? calls.size() : 0;
  Json fresh = Json::array();
  const Json* results = member(result, "results");
  if (results && results->is_array()) {
    // Results without calls add no fresh messages; only the note and error messages reach the
    // slot.
    if (n == 0) {
    } else if (n == results->size()) {
      // The counts match, so call i is answered with results[i]: 2 calls and 2 results give two
      // messages, each holding its own result.
      for (size_t i = 0; i < n; ++i) fresh.push_back(make_tool_message(id_of(calls[i]), pretty_json_text((*results)[i])));
    } else {
      // Mismatched counts cannot be paired, so the whole result goes to the first call and the
      // rest get the follower text.
      fresh = batch_result_fallback_messages(calls, result);
    }
  } else if (n > 0) {
    // A single action's result always comes this way: the first message
    // carries it whole.
    fresh = batch_result_fallback_messages(calls, result);
  }
  return messages_slot_text({&note_messages, &error_messages, &fresh});
}

std::optional<std::string> pending_slot_text(const Json& calls, const Json& note_messages,
                                             const Json& error_messages, std::string_view text) {
  // Returns nothing only when all three inputs are empty or not arrays; a step with just note or
  // error messages still gets a slot.
  const bool any = (calls.is_array() && !calls.empty()) || (note_messages.is_array() && !note_messages.empty()) ||
                   (error_messages.is_array() && !error_messages.empty());
  if (!any) return std::nullopt;
  Json fresh = Json::array();
  if (calls.is_array())
    for (const Json& c : calls) fresh.push_back(make_tool_message(id_of(c), std::string(text)));
  return messages_slot_text({&note_messages, &error_messages, &fresh});
}

ActionOutcome read_action_result(const Json& result) {
  ActionOutcome out;
  // A non-object result yields Kind::Other with one "Unknown error" console line and no wait.
  if (!result.is_object()) {
    out.console.push_back(fmt::format("Action result: {}\n", kUnknownErrorText));
    return out;
  }
  const std::string* status = string_member(result, "status");
  const std::string* action = string_member(result, "action");
  // Checked first: a stopped result wins over action "done" and prints nothing.
  if (status && *status == "stopped") {
    out.kind = ActionOutcome::Kind::Stopped;
    return out;
  }
  if (action && *action == "done") {
    out.kind = ActionOutcome::Kind::Done;
    const Json* summary = member(result, "summary");
    // Without a "summary" member the Done outcome carries kTaskCompletedText.
    out.summary = summary ? display_value(*summary) : std::string(kTaskCompletedText);
    return out;
  }
  // The wait is read before the status, so a result that is not a success can still carry one;
  // get<double> expects the duration to be numeric.
  if (const Json* d = controller::wait_left_to_caller(result)) {
    out.wait = d->get<double>();
    out.wait_text = display_value(*d);
  }
  if (status && *status == "success") {
    // The to-do lines follow the success line only for those two action names.
    out.console.push_back("Action executed successfully\n");
    if (action && *action == "todo_created") out.console.push_back("Todo list created\n");
    if (action && *action == "todo_updated") out.console.push_back("Todo task marked complete\n");
  } else {
    const Json* message = member(result, "message");
    // Any status other than "success", a missing one included, prints the "message" member, or
    // "Unknown error" when there is none.
    out.console.push_back(fmt::format("Action result: {}\n", message ? display_value(*message) : std::string(kUnknownErrorText)));
  }
  return out;
}

}  // namespace an::agent
