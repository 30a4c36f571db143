// Step records, tool slots and the legacy turn summary. Every reader here
// takes stored text from hosts of every generation, so nothing fails on odd
// input: it degrades to the legacy reading or to a user message.
#include "agent/main_driver/view.hpp"

#include <charconv>

#include <fmt/format.h>

#include "lib/number_text.hpp"
#include "lib/regex.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

namespace {

// Matches a leading "<Step_no=N />" line; (?s) lets group 2 span newlines. The function-local
// static compiles the pattern once.
const Regex& step_header_regex() {
  static const Regex r(R"((?s)^(<Step_no=\d+ />\n)(.*))");
  return r;
}

const Regex& request_number_regex() {
  // Group 1 captures the decimal number; only opening tags match, since a closing tag has "/"
  // right after "<".
  static const Regex r(R"re(<updated_user_request no="(\d+)">)re");
  return r;
}

// What the native tests look at in a step text.
struct StepShape {
  Json value;               // the parsed text (discarded when it is not JSON)
  bool call_array = false;  // "tool_calls" is an array
  bool has_calls = false;   // ... and not empty
  bool has_content = false;
};

StepShape step_shape(std::string_view text) {
  StepShape s;
  // Text that is not JSON gives a value that fails is_object, which leaves every flag false.
  s.value = parse_json(text);
  if (!s.value.is_object()) return s;
  const Json* calls = member(s.value, "tool_calls");
  s.call_array = calls && calls->is_array();
  s.has_calls = s.call_array && !calls->empty();
  // A "content" key counts even when its value is null.
  s.has_content = member(s.value, "content") != nullptr;
  return s;
}

// Native needs an array "tool_calls" plus either a "content" key or a non-empty call list;
// {"tool_calls":[]} alone reads as legacy.
bool native_shape(const StepShape& s) { return s.call_array && (s.has_content || s.has_calls); }

std::string trimmed(const std::string& s) { return std::string(trim_unicode_space(s)); }

}  // namespace

// ---------------------------------------------------------------------------
// Step records

bool is_native_step(std::string_view text) { return native_shape(step_shape(text)); }

// Needs a "content" key, so a record with calls but no content is native yet does not look native;
// history_message uses this to keep a native record with empty calls off the legacy path.
bool looks_native_step(std::string_view text) {
  StepShape s = step_shape(text);
  return s.call_array && s.has_content;
}

DecodedStep decode_legacy_step(std::string_view text) {
  DecodedStep d;
  // The whole text becomes the content, with no calls and no meta.
  d.content = std::string(text);
  return d;
}

DecodedStep decode_step_text(std::string_view text) {
  StepShape s = step_shape(text);
  if (!native_shape(s)) return decode_legacy_step(text);
  DecodedStep d;
  const Json* meta = member(s.value, "provider_meta");
  // A provider_meta that is not an object is dropped.
  if (meta && meta->is_object()) d.meta = *meta;
  // Falsy content reads as "".
  d.content = value_text_or_empty(member(s.value, "content"));
  // Moved out of the parsed value, which is thrown away afterwards.
  d.tool_calls = std::move(s.value["tool_calls"]);
  return d;
}

std::string encode_step_text(std::string_view content, const Json& calls, const Json* meta) {
  Json record = Json::object();
  record["content"] = std::string(content);
  // A non-array `calls` is stored as [], and content is always written, so the record always
  // passes is_native_step.
  record["tool_calls"] = calls.is_array() ? calls : Json::array();
  // Falsy meta is left out rather than written as null.
  if (meta && is_truthy(*meta)) record["provider_meta"] = *meta;
  return to_json_text(record);
}

std::string_view strip_step_header(std::string_view text) {
  std::vector<std::string_view> groups;
  // Text without the header is returned unchanged.
  if (!step_header_regex().match(text, groups)) return text;
  // Everything after the header line: group 2 would stop at a byte that is
  // not UTF-8, and stored text must never lose its tail.
  return text.substr(groups[1].size());
}

// ---------------------------------------------------------------------------
// Tool slots

bool begins_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  std::size_t i = 0;
  // Advances by the byte length unicode_space_at reports and stops at the first position where it
  // reports 0.
  while (i < text.size()) {
    std::size_t n = unicode_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  std::string_view rest = text.substr(i);
  // Prefixes are compared against the text after leading whitespace, so " <x" matches the prefix
  // "<x".
  for (std::string_view p : prefixes)
    if (rest.starts_with(p)) return true;
  return false;
}

std::string wrap_tool_response(std::string_view text) {
  return fmt::format("<tool_response>\n{}\n</tool_response>", text);
}

Json make_tool_message(const Json& call_id, std::string_view content) {
  Json m = Json::object();
  m["tool_call_id"] = call_id;
  m["content"] = std::string(content);
  return m;
}

Json tool_slot_to_messages(std::string_view slot) {
  Json out = Json::array();
  // An empty slot yields no messages at all.
  if (slot.empty()) return out;
  Json v = parse_json(slot);
  bool tool_array = v.is_array();
  // Every element needs "tool_call_id"; a single element without it sends the whole slot down the
  // user-message path. An empty JSON array passes and yields no messages.
  if (tool_array)
    for (const Json& el : v)
      if (!member(el, "tool_call_id")) {
        tool_array = false;
        break;
      }
  if (tool_array) {
    for (const Json& el : v) {
      Json m = Json::object();
      m["role"] = "tool";
      m["tool_call_id"] = el["tool_call_id"];
      // Falsy content becomes "".
      m["content"] = value_text_or_empty(member(el, "content"));
      out.push_back(std::move(m));
    }
    return out;
  }
  Json m = Json::object();
  m["role"] = "user";
  // Text that starts with a pass-through prefix goes as it is; any other text is wrapped in
  // <tool_response> tags.
  m["content"] = begins_with_any(slot, kSlotPassThroughPrefixes) ? std::string(slot) : wrap_tool_response(slot);
  out.push_back(std::move(m));
  return out;
}

// ---------------------------------------------------------------------------
// Replaying the history to the model

namespace {

// An older legacy step: its header line, then its notes without the actions
// they led to; a body that is not a JSON object stays as it was.
std::string legacy_history_content(std::string_view text) {
  // body is a suffix view of `text`, so the first text.size() - body.size() bytes are exactly the
  // header line, or nothing.
  const std::string_view body = strip_step_header(text);
  Json parsed = parse_json(body);
  // Bodies that are not JSON objects come back unchanged, header included.
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(text);
  parsed.erase("action");
  // The header is kept byte for byte and the body is printed again, pretty and without "action".
  return std::string(text.substr(0, text.size() - body.size())) + pretty_json_text(parsed);
}

Json role_message(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["role"] = std::string(role);
  m["content"] = std::string(content);
  return m;
}

}  // namespace

Json history_message(std::string_view text, bool last) {
  Json m = Json::object();
  m["role"] = "assistant";
  DecodedStep d = decode_step_text(text);
  const bool has_calls = d.tool_calls.is_array() && !d.tool_calls.empty();
  // Records with calls, or that look native, keep their content, calls and meta; every other
  // record is legacy text.
  if (has_calls || looks_native_step(text)) {
    m["content"] = std::move(d.content);
    if (has_calls) m["tool_calls"] = std::move(d.tool_calls);
    if (is_truthy(d.meta)) m["provider_meta"] = std::move(d.meta);
  } else if (last) {
    m["content"] = std::string(text);
  } else {
    m["content"] = legacy_history_content(text);
  }
  return m;
}

namespace {

// Containers grow by doubling as they are filled, and a long history keeps
// hundreds of thousands of them for a whole request: each message is cut
// down to what it holds.
void shrink_containers(Json& v) {
  // Recursive, so the call depth follows the JSON nesting.
  if (v.is_object()) {
    v.get_ref<Json::object_t&>().shrink_to_fit();
    for (auto& [k, item] : v.items()) shrink_containers(item);
  } else if (v.is_array()) {
    v.get_ref<Json::array_t&>().shrink_to_fit();
    for (auto& item : v) shrink_containers(item);
  }
}

}  // namespace

// `history` is taken by value and emptied as it is consumed: each stored text is released once its
// message is built, so entries and messages are not all held at once.
Json chat_messages(std::string_view system_prompt, std::string_view task, HistoryTexts history,
                   std::string_view user_text) {
  Json messages = Json::array();
  messages.push_back(role_message("system", system_prompt));
  const std::size_t n = history.entries.size();
  // A non-empty history is preceded by the task filed as request number 1.
  if (n > 0) messages.push_back(role_message("user", format_updated_user_request(1, task)));
  for (std::size_t i = 0; i < n; ++i) {
    // The last entry is flagged so history_message keeps its legacy text whole.
    messages.push_back(history_message(history.entries[i], i + 1 == n));
    shrink_containers(messages.back());
    // Swapping with an empty string releases the entry's buffer, which clear() alone need not do.
    std::string().swap(history.entries[i]);
    // Slots may be fewer than entries; a missing or empty optional adds no tool messages.
    if (i >= history.slots.size() || !history.slots[i]) continue;
    for (Json& m : tool_slot_to_messages(*history.slots[i])) {
      shrink_containers(m);
      messages.push_back(std::move(m));
    }
    history.slots[i].reset();
  }
  messages.push_back(role_message("user", user_text));
  return messages;
}

// ---------------------------------------------------------------------------
// Values and wire tool calls

std::string value_text_or_empty(const Json* v) {
  // A null pointer or a falsy value reads as "".
  if (!v || !is_truthy(*v)) return {};
  return display_value(*v);
}

std::string json_array_text(const std::vector<Json>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    // Builds the array text element by element instead of first assembling a Json array.
    append_json_text(out, items[i]);
  }
  out += ']';
  return out;
}

Result<Json> native_call_to_wire_call(const Json& call) {
  const Json* id = member(call, "id");
  // A missing id or name fails with a key error naming the member; collect_wire_calls stops at the
  // first such call.
  if (!id) return fail(ErrorKind::Key, "'id'");
  const Json* name = member(call, "name");
  if (!name) return fail(ErrorKind::Key, "'name'");
  const Json* args = member(call, "arguments");
  Json function = Json::object();
  function["name"] = *name;
  // Arguments are sent as JSON text; missing or falsy arguments become "{}".
  function["arguments"] = args && is_truthy(*args) ? to_json_text(*args) : std::string("{}");
  Json wire = Json::object();
  wire["id"] = *id;
  wire["type"] = "function";
  wire["function"] = std::move(function);
  return wire;
}

Result<Json> collect_wire_calls(const Json& calls) {
  Json out = Json::array();
  if (!calls.is_array()) return out;
  for (const Json& call : calls) {
    auto wire = native_call_to_wire_call(call);
    // One bad call fails the whole list; no partial list is returned.
    if (!wire) return std::unexpected(std::move(wire.error()));
    out.push_back(std::move(*wire));
  }
  return out;
}

namespace {

// A wire call's arguments as an object: JSON text parsed (text that is not
// JSON kept under "raw_arguments"), an object copied, anything else empty.
Json wire_arguments(const Json& function) {
  const Json* args = member(function, "arguments");
  if (!args) return Json::object();
  if (args->is_object()) return *args;
  if (!args->is_string()) return Json::object();
  const std::string& text = args->get_ref<const std::string&>();
  Json parsed = parse_json(text);
  if (parsed.is_discarded()) {
    Json raw = Json::object();
    raw["raw_arguments"] = text;
    return raw;
  }
  // Valid JSON that is not an object, such as "[1]" or "3", gives an empty object.
  return parsed.is_object() ? std::move(parsed) : Json::object();
}

std::string content_or_skipped(std::string_view content) {
  std::string_view t = trim_unicode_space(content);
  // Blank content reads as "skipped"; other content comes back trimmed.
  return t.empty() ? std::string("skipped") : std::string(t);
}

}  // namespace

Json native_turn_to_legacy(std::string_view content, const Json& calls) {
  Json out = Json::object();
  // A turn without calls becomes a thinking-only record with empty memory, next_goal and action
  // list.
  if (!calls.is_array() || calls.empty()) {
    out["thinking"] = content_or_skipped(content);
    out["memory"] = "";
    out["next_goal"] = "";
    out["action"] = Json::array();
    return out;
  }
  std::string notes[3];  // thinking, memory, next_goal: the first non-empty of each wins
  static constexpr const char* kNoteKeys[3] = {"thinking", "memory", "next_goal"};
  bool fast_note = false;
  Json actions = Json::array();
  for (const Json& call : calls) {
    const Json* fn = member(call, "function");
    const Json function = fn && fn->is_object() ? *fn : Json::object();
    Json args = wire_arguments(function);
    // Note keys are taken out of every call's arguments so they never reach an action; an empty
    // note leaves its slot open for a later call to fill.
    for (int k = 0; k < 3; ++k) {
      auto it = args.find(kNoteKeys[k]);
      if (it == args.end()) continue;
      std::string text = trimmed(value_text_or_empty(&*it));
      args.erase(it);
      if (notes[k].empty()) notes[k] = std::move(text);
    }
    const Json* name = member(function, "name");
    if (name && name->is_string()) {
      const std::string& n = name->get_ref<const std::string&>();
      // A "memory" call marks a fast-speed turn and adds no action; "reasoning" calls add none
      // either.
      if (n == "memory") {
        fast_note = true;
        continue;
      }
      if (n == "reasoning") continue;
    }
    Json action = Json::object();
    // A missing or falsy name gives the type "".
    action["type"] = name && is_truthy(*name) ? *name : Json("");
    for (auto it = args.begin(); it != args.end(); ++it) action[it.key()] = it.value();
    actions.push_back(std::move(action));
  }
  // Fast-note turns leave out thinking and memory entirely and keep only next_goal and the
  // actions.
  if (fast_note) {
    out["next_goal"] = notes[2];
    out["action"] = std::move(actions);
    return out;
  }
  // Without a thinking note, the trimmed content stands in, or "skipped" when it is blank.
  out["thinking"] = notes[0].empty() ? content_or_skipped(content) : notes[0];
  out["memory"] = notes[1];
  out["next_goal"] = notes[2];
  out["action"] = std::move(actions);
  return out;
}

// ---------------------------------------------------------------------------
// Numbered user requests

std::string format_updated_user_request(std::uint64_t number, std::string_view text) {
  // Example: 2 and "go" give <updated_user_request no="2">, then go, then </updated_user_request
  // no="2">, one per line.
  return fmt::format("<updated_user_request no=\"{0}\">\n{1}\n</updated_user_request no=\"{0}\">", number, text);
}

std::uint64_t max_request_number(std::string_view slot, std::uint64_t floor) {
  std::uint64_t n = floor;
  request_number_regex().for_each_match(slot, [&](const std::vector<std::string_view>& g) {
    // Numbers that do not parse are skipped, and the result is never below `floor`.
    if (auto v = parse_decimal_u64(g[1]); v && *v > n) n = *v;
  });
  return n;
}

std::uint64_t next_request_number(std::uint64_t n) {
  // Saturates at the maximum instead of wrapping to 0.
  return n == UINT64_MAX ? n : n + 1;
}

}  // namespace an::agent
