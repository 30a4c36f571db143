// The tool messages of a step's slot and the reading of the action
// controller's result: what the model turn and the action phase write into
// the history, and what the action phase prints and waits for. A
// ToolMessage is {"tool_call_id", "content"}; a slot is the compact JSON
// text of the array of a step's messages. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace an::agent {

inline constexpr std::string_view kUnknownErrorText = "Unknown error";
inline constexpr std::string_view kTaskCompletedText = "Task completed";
inline constexpr std::string_view kBatchFollowerText = "(result included in the first tool result of this batch)";

// One message per id with "ok" (the note tool's answer).
Json tool_messages_from_ids(const Json& ids);
// One message per id, each with `text`.
Json tool_messages_from_pairs(const Json& ids, std::string_view text);
// One message per rejected call: "error: <its error>".
Json tool_messages_from_results(const Json& rejected);

// The `id`s (null when missing) of the calls whose step has the string
// `type` equal to `name`, walking steps and calls in pairs.
Json collect_ids_of_type(const Json& steps, const Json& calls, std::string_view name);

// The display text of a value, trimmed at both ends.
std::string value_display_trimmed(const Json& v);
// A string member trimmed at both ends; "" when missing or not a string.
std::string map_text_trimmed(const Json& o, std::string_view key);

// The first call gets the whole result, every later call the follower text.
Json batch_result_fallback_messages(const Json& calls, const Json& result);

// The slot text written from a controller result: the note messages, the
// error messages, then one message per call (paired with `results` when the
// counts match, else the fallback).
std::string batch_slot_text(const Json& calls, const Json& note_messages, const Json& error_messages,
                            const Json& result);
// The slot text for a step that failed: the earlier messages, then `text`
// for every call. Nothing when there is nothing to write.
std::optional<std::string> pending_slot_text(const Json& calls, const Json& note_messages,
                                             const Json& error_messages, std::string_view text);

// The compact JSON text of the concatenated message lists.
std::string messages_slot_text(std::initializer_list<const Json*> lists);

// What the action phase reads in a controller result.
struct ActionOutcome {
  enum class Kind { Stopped, Done, Other } kind = Kind::Other;
  std::string summary;               // Done: the summary text
  std::optional<double> wait;        // Other: the wait left to the caller (> 0)
  std::string wait_text;             // the display text of that duration
  std::vector<std::string> console;  // Other: the lines after the wait
};
ActionOutcome read_action_result(const Json& result);

// The longest slice of a requested wait the action phase sleeps between two
// looks at the stop event.
inline constexpr double kDriverWaitSlice = 0.5;

}  // namespace an::agent
