// The history the agent keeps between turns and between runs, as texts the
// host stores and hands back: one step record per assistant turn and one tool
// slot per step at the same index. The format is a contract with stored data,
// so every reader here accepts any text at all and degrades to the legacy
// reading instead of failing; only the wire conversion of tool calls can fail
// (a call without "id" or "name").
//
// Also here, because they read the same texts: the response formatter's text
// functions, and the pure halves of the compression dump and entry (the host
// calls they need come in through a callback, so these run without Python).
//
// Everything is pure: no I/O, no locks, no Python. Texts handed in may be any
// bytes (stored histories, fuzz input); texts handed out are valid UTF-8 when
// what came in was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::agent {

// ---------------------------------------------------------------------------
// Step records
//
// Native form: the compact JSON text of {"content", "tool_calls"[,
// "provider_meta"]}, tool calls in the wire form. Legacy form: any other text
// (older hosts stored "<Step_no=N />\n" and a one-field-per-concern object);
// it is read, never written.

// One decoded step. `tool_calls` is always an array and `meta` always an
// object (empty when the record has none).
struct DecodedStep {
  std::string content;
  Json tool_calls = Json::array();
  Json meta = Json::object();
};

// The native test: a JSON object whose "tool_calls" is an array and which has
// a "content" key or a non-empty "tool_calls". Never fails.
bool is_native_step(std::string_view text);
// The narrower test: an object with a "content" key and an array under
// "tool_calls".
bool looks_native_step(std::string_view text);

// Reads a step record; a text that fails the native test decodes as legacy.
DecodedStep decode_step_text(std::string_view text);
// The whole text (header included) as content, no calls, empty provider data.
DecodedStep decode_legacy_step(std::string_view text);

// The native record: `content`, a copy of `calls` when it is an array (else
// []), and `provider_meta` only when `meta` is given and truthy.
std::string encode_step_text(std::string_view content, const Json& calls, const Json* meta = nullptr);

// The text after a leading "<Step_no=N />\n" header, else the text unchanged.
// The view points into `text`.
std::string_view strip_step_header(std::string_view text);

// ---------------------------------------------------------------------------
// Tool slots
//
// A slot is pending (Python None, not seen here), the compact JSON array of a
// step's tool messages, or plain text.

// Slot texts that begin (after leading white space) with one of these go to
// the model unchanged; any other plain text is wrapped in <tool_response>.
inline constexpr std::array<std::string_view, 3> kSlotPassThroughPrefixes = {
    "<updated_user_request", "<tool_response", "<history_compressed"};
// The compression dump passes fewer through: its own note is wrapped there.
inline constexpr std::array<std::string_view, 2> kDumpPassThroughPrefixes = {"<updated_user_request",
                                                                            "<tool_response"};

// True when `text`, without its leading White_Space, begins with one of
// `prefixes`.
bool begins_with_any(std::string_view text, std::span<const std::string_view> prefixes);

// "<tool_response>\n{text}\n</tool_response>".
std::string wrap_tool_response(std::string_view text);

// One tool result: {"tool_call_id": id (copied whatever its type), "content"}.
Json make_tool_message(const Json& call_id, std::string_view content);

// The chat messages of one slot text, as a JSON array: tool messages for an
// array of {"tool_call_id", ...} objects, else one user message.
Json tool_slot_to_messages(std::string_view slot);

// ---------------------------------------------------------------------------
// Replaying the history to the model

// The history lists as texts, read from the host's objects once per step:
// str() of every step record, and per slot str() of a truthy slot or nullopt
// for a pending (None) or falsy one. `slots` may be shorter than `entries`.
struct HistoryTexts {
  std::vector<std::string> entries;
  std::vector<std::optional<std::string>> slots;
};

// One stored step as the model sees it again, {"role": "assistant",
// "content"[, "tool_calls"][, "provider_meta"]}: a native record with its
// calls and truthy provider data; the last legacy step verbatim; an earlier
// legacy step as its header and notes without the actions they led to.
Json history_message(std::string_view text, bool last);

// The chat message list of one step: the system message, the history header
// (when there is history) carrying the run task, every stored step followed
// by its slot's messages, and the current user message.
// The texts are taken: each is released as soon as its messages are made,
// so that a long history is not held twice over (pass it moved).
Json chat_messages(std::string_view system_prompt, std::string_view task, HistoryTexts history,
                   std::string_view user_text);

// ---------------------------------------------------------------------------
// Values and wire tool calls

// "" for a missing or falsy value, else its display text (strings verbatim,
// true "True", numbers in decimal, containers as compact JSON).
std::string value_text_or_empty(const Json* v);

// Compact JSON text of the items as an array.
std::string json_array_text(const std::vector<Json>& items);

// {"id", "type": "function", "function": {"name", "arguments": JSON text}}
// from a ToolCall {"id", "name", "arguments"}. A call that is not an object
// or lacks "id" fails with Key "'id'"; one without "name" with Key "'name'".
Result<Json> native_call_to_wire_call(const Json& call);
// The calls of an array in wire form, stopping at the first failure; a value
// that is not an array gives [].
Result<Json> collect_wire_calls(const Json& calls);

// The legacy normalised response of a turn ({"thinking", "memory",
// "next_goal", "action"}, or {"next_goal", "action"} when the fast note tool
// was called) from its content and wire tool calls. Never fails.
Json native_turn_to_legacy(std::string_view content, const Json& calls);

// ---------------------------------------------------------------------------
// Numbered user requests (resumed runs)

// "<updated_user_request no=\"N\">\n{text}\n</updated_user_request no=\"N\">".
std::string format_updated_user_request(std::uint64_t number, std::string_view text);
// The larger of `floor` and every number of a request block in `slot`;
// numbers beyond 64 bits, or not written in ASCII digits, are skipped.
std::uint64_t max_request_number(std::string_view slot, std::uint64_t floor);
// n + 1, saturating at the 64-bit maximum.
std::uint64_t next_request_number(std::uint64_t n);

// ---------------------------------------------------------------------------
// Response formatter

// The four fields shown, in output order, with their labels.
struct FieldLabel {
  std::string_view key;
  std::string_view label;
};
inline constexpr std::array<FieldLabel, 4> kFieldLabels = {{
    {"thinking", "\xf0\x9f\xa7\xa0 Thinking"},
    {"next_goal", "\xf0\x9f\x8e\xaf Next Goal"},
    {"memory", "\xf0\x9f\x92\xbe Memory"},
    {"action", "\xe2\x9a\xa1 Action"},
}};

// The turn's tools in execution order: {"name"[, "time"][, "enter"]} for each
// action with a truthy "type". Anything unexpected gives [].
Json extract_tools_from_response(std::string_view text);
// "- {label}: {value}" lines for the fields present (action only when asked);
// input that is not an object comes back by the formatter's rules.
std::string format_response_text(std::string_view text, bool include_action);
// Pretty JSON with every character above U+007F written as \u escapes
// (lower-case hex, surrogate pairs above U+FFFF), so the text is plain ASCII.
std::string pretty_json_ascii(const Json& v);

// ---------------------------------------------------------------------------
// Compression dump and entry

// The slot note that replaces compressed steps (191 bytes).
inline constexpr std::string_view kHistoryCompressedNote =
    "<history_compressed>\nEarlier steps of this session were compressed into the handoff document above. "
    "Trust it as accurate memory and continue from the state it describes.\n</history_compressed>";

// Values of earlier steps' actions longer than this many characters are cut.
inline constexpr std::size_t kDumpValueLimit = 300;

// The number of steps a dump of steps 0..k takes: k + 1, or 0 for negative k.
std::uint64_t dump_step_count(std::int64_t k);

// The first `limit` characters (code points) of `text` and
// "... [clipped N chars]", or the text unchanged when it is not longer.
std::string clip_value_text(std::string_view text, std::size_t limit = kDumpValueLimit);

// What a dump reads: entry and slot texts already taken from the lists
// (a slot that is missing or falsy is nullopt), and the task.
struct DumpInput {
  std::vector<std::string> entries;
  std::vector<std::optional<std::string>> slots;  // may be shorter than entries
  std::string task;
};

// The host's extract_handoff: the hand-off text carried by a step's content
// (or a legacy step's memory), nullopt when there is none, or the host's
// failure, which ends the dump.
using HandoffLookup = std::function<Result<std::optional<std::string>>(const std::string&)>;

// The hand-off carried by one entry; the host is asked only for a native
// entry or a legacy entry whose body is a JSON object.
Result<std::optional<std::string>> step_handoff_text(std::string_view entry, const HandoffLookup& extract_handoff);

// The compressor's input text for the entries and slots given.
Result<std::string> compression_dump_text(const DumpInput& input, const HandoffLookup& extract_handoff);

// The hand-off entry: a native record with the wrapped hand-off as content and
// no calls (its slot is kHistoryCompressedNote).
std::string compression_entry_text(std::string_view wrapped_handoff);

}  // namespace an::agent
