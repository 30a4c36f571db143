// The pure halves of the compression dump and entry. The dump reads texts
// already taken from the history lists, so the compressor can work on the
// result anywhere; the host's extract_handoff comes in as a callback.
#include <fmt/format.h>

#include "agent/main_driver/view.hpp"

namespace an::agent {

namespace {

// UTF-8 continuation bytes have 10 in their top two bits. Skipping them makes clip_value_text
// count code points rather than bytes.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Earlier steps' action values as display texts, each clipped.
void clip_actions(Json& legacy) {
  // Only an array under "action" is clipped. A single action object, or any non-object element, is
  // left untouched.
  auto it = legacy.find("action");
  if (it == legacy.end() || !it->is_array()) return;
  for (Json& action : *it) {
    if (!action.is_object()) continue;
    // Every member of each action becomes its display text, clipped to the default limit.
    for (auto v = action.begin(); v != action.end(); ++v) v.value() = clip_value_text(display_value(v.value()));
  }
}

// Native steps are first turned into the legacy shape, so the dump shows both kinds of step alike.
// Only the last step keeps its action values unclipped.
std::string native_step_text(std::string_view entry, bool last) {
  DecodedStep step = decode_step_text(entry);
  Json legacy = native_turn_to_legacy(step.content, step.tool_calls);
  if (!last) clip_actions(legacy);
  return pretty_json_text(legacy);
}

// The last step's body goes in verbatim. Earlier steps lose thinking, eval and action and keep
// their other keys. A body that is not a JSON object is kept as it is.
std::string legacy_step_text(std::string_view entry, bool last) {
  std::string_view body = strip_step_header(entry);
  if (last) return std::string(body);
  Json v = parse_json(body);
  if (!v.is_object()) return std::string(body);
  for (const char* key : {"thinking", "eval", "action"}) v.erase(key);
  return pretty_json_text(v);
}

// The tool text shown after a step, or nothing. Note-tool answers ("ok")
// carry nothing for the compressor.
std::optional<std::string> slot_tool_text(const std::string& slot) {
  // When the slot decodes to tool messages, their contents are joined with '\n', skipping "ok".
  // For example ["ok","found 3"] gives the wrapped "found 3". All "ok" gives nullopt, so the dump
  // adds no USER block.
  Json messages = tool_slot_to_messages(slot);
  if (!messages.empty()) {
    const std::string* role = string_member(messages[0], "role");
    if (role && *role == "tool") {
      std::string joined;
      bool any = false;
      for (const Json& m : messages) {
        std::string text = value_text_or_empty(member(m, "content"));
        if (text == "ok") continue;
        if (any) joined += '\n';
        joined += text;
        any = true;
      }
      if (!any) return std::nullopt;
      return wrap_tool_response(joined);
    }
  }
  // Any other slot passes through unchanged if it starts with a pass-through prefix, and is
  // wrapped as a tool response otherwise.
  if (begins_with_any(slot, kDumpPassThroughPrefixes)) return slot;
  return wrap_tool_response(slot);
}

}  // namespace

// `k` is the index of the last entry to include: k = 2 reads three items, and any negative `k`
// reads none.
std::uint64_t dump_step_count(std::int64_t k) {
  return k < 0 ? 0 : static_cast<std::uint64_t>(k) + 1;
}

// Example with limit 3 and "héllo!": there are 6 characters, and character number 3 (the second
// 'l') starts at byte 4, so cut = 4. The result is "hél... [clipped 3 chars]". With limit 0 the
// cut is at byte 0.
std::string clip_value_text(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  std::size_t cut = text.size();  // byte offset of character number `limit`
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (chars == limit) cut = i;
    ++chars;
  }
  if (chars <= limit) return std::string(text);
  return fmt::format("{}... [clipped {} chars]", text.substr(0, cut), chars - limit);
}

Result<std::optional<std::string>> step_handoff_text(std::string_view entry, const HandoffLookup& extract_handoff) {
  // A native step's content goes to the callback. A legacy step offers its "memory" text. A legacy
  // body that is not an object gives no handoff without calling the callback.
  if (is_native_step(entry)) return extract_handoff(decode_step_text(entry).content);
  Json v = parse_json(strip_step_header(entry));
  if (!v.is_object()) return std::optional<std::string>();
  return extract_handoff(value_text_or_empty(member(v, "memory")));
}

Result<std::string> compression_dump_text(const DumpInput& input, const HandoffLookup& extract_handoff) {
  std::vector<std::string> lines = {"Session: live (in-run rolling compression)", "Task: " + input.task,
                                    "Trigger: rolling"};
  // When entry 0 carries a handoff, it becomes the PREVIOUS HANDOFF section and is not shown as a
  // step, so the step numbers start at 1 with the next entry. A callback error returns before any
  // text is built.
  std::size_t first = 0;
  if (!input.entries.empty()) {
    auto handoff = step_handoff_text(input.entries[0], extract_handoff);
    if (!handoff) return std::unexpected(std::move(handoff.error()));
    if (*handoff) {
      lines.insert(lines.end(), {"", "=== PREVIOUS HANDOFF ===", **handoff});
      first = 1;
    }
  }
  lines.insert(lines.end(), {"", "--- USER ---", format_updated_user_request(1, input.task)});
  std::uint64_t step_no = 1;
  for (std::size_t i = first; i < input.entries.size(); ++i) {
    const std::string& entry = input.entries[i];
    const bool last = i + 1 == input.entries.size();
    lines.insert(lines.end(), {"", "--- ASSISTANT ---", fmt::format("<Step_no={} />", step_no++)});
    lines.push_back(is_native_step(entry) ? native_step_text(entry, last) : legacy_step_text(entry, last));
    // Slots are matched by entry index, not by step number, so slot i follows entry i even after a
    // skipped handoff entry. A missing or pending (nullopt) slot adds nothing.
    if (i >= input.slots.size() || !input.slots[i]) continue;
    if (auto tool_text = slot_tool_text(*input.slots[i]))
      lines.insert(lines.end(), {"", "--- USER ---", std::move(*tool_text)});
  }
  // The lines are joined with '\n' and no trailing newline. Each empty line gives a blank line
  // between sections.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The wrapped handoff becomes the content of a step text with no tool calls and no meta (nullptr).
std::string compression_entry_text(std::string_view wrapped_handoff) {
  return encode_step_text(wrapped_handoff, Json::array(), nullptr);
}

}  // namespace an::agent
