// The model's tool calls checked against the registry and turned into the
// steps the action controller runs. Nothing here fails: every malformed call
// becomes a rejected call whose error tells the model what to do instead.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "llm_provider/llm_manager.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"
#include "tools/vocabulary.hpp"

namespace an::llm {

namespace {

std::string trimmed_text(const Json& v) { return std::string(trim_unicode_space(display_value(v))); }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

bool is_integer_kind(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

Json convert_field(const Json& dflt, const Json& v) {
  if (dflt.is_boolean()) {
    if (v.is_boolean()) return v;
    const std::string t = ascii_lowered(trimmed_text(v));
    return t == "1" || t == "yes" || t == "true";
  }
  if (is_integer_kind(dflt)) {
    if (auto n = parse_lenient_i64(v)) return *n;
    return dflt;
  }
  if (dflt.is_string()) return v.is_string() ? v : Json(display_value(v));
  return v;
}

// One call as the model wrote it: a trimmed name, an id ("call_" and its
// position when it has none) and its arguments (an object, else empty).
struct CallParts {
  std::string name;
  std::string id;
  Json arguments = Json::object();
};

CallParts read_call(const Json& call, std::size_t index) {
  auto member = [&](const char* key) -> const Json* {
    if (!call.is_object()) return nullptr;
    auto it = call.find(key);
    return it == call.end() ? nullptr : &*it;
  };
  CallParts c;
  if (const Json* n = member("name"); n && is_truthy(*n)) c.name = trimmed_text(*n);
  if (const Json* a = member("arguments"); a && a->is_object()) c.arguments = *a;
  if (const Json* i = member("id"); i && is_truthy(*i)) c.id = display_value(*i);
  if (c.id.empty()) c.id = fmt::format("call_{}", index);
  return c;
}

// Notes come from every call, whatever becomes of the call itself; the
// first usable text of a field wins.
void take_notes(const Json& arguments, const NoteFields& note_fields,
                std::vector<std::pair<std::string, std::string>>& notes) {
  for (std::size_t k = 0; k < note_fields.size(); ++k) {
    auto& note = notes[k].second;
    if (!note.empty()) continue;
    auto it = arguments.find(note_fields[k].name);
    if (it == arguments.end() || !is_truthy(*it)) continue;
    note = trimmed_text(*it);
  }
}

Json rejected_call(const CallParts& c, std::string_view shown_name, std::string error) {
  Json r = Json::object();
  r["id"] = c.id;
  r["name"] = std::string(shown_name);
  r["arguments"] = c.arguments;
  r["error"] = std::move(error);
  return r;
}

std::string unknown_tool_error(std::string_view shown_name, const ToolNameSet& tool_names) {
  const std::vector<std::string> available(tool_names.begin(), tool_names.end());  // byte order
  return fmt::format("No tool named '{}' exists. Available tools: {}. Call one of those instead.", shown_name,
                     join(available));
}

// The complaint about the tool's fields the call left out, if any.
std::optional<std::string> missing_fields_error(const CallParts& c, const Json& entry) {
  const std::optional<std::string_view> optional_field = tools::optional_field_of(c.name);
  std::vector<std::string> missing, every;
  for (const auto& el : entry.items()) {
    if (optional_field && el.key() == *optional_field) continue;
    every.push_back(el.key());
    if (!c.arguments.contains(el.key())) missing.push_back(el.key());
  }
  if (missing.empty()) return std::nullopt;
  std::sort(every.begin(), every.end());
  return fmt::format(
      "'{}' was called without its required field(s): {}. Every field must be present: {}. "
      "Re-issue the call with ALL of them filled in \u2014 never leave one out.",
      c.name, join(missing), join(every));
}

// The step the controller runs: the tool name as "type", then every field
// of the tool in its order, read from the call against its default's kind.
Json step_of(const CallParts& c, const Json& entry) {
  Json step = Json::object();
  step["type"] = c.name;
  for (const auto& el : entry.items()) {
    auto it = c.arguments.find(el.key());
    step[el.key()] = it == c.arguments.end() ? el.value() : convert_field(el.value(), *it);
  }
  return step;
}

// The accepted call keeps the model's own values and key order, limited to
// the tool's fields and the note fields.
Json accepted_call(const CallParts& c, const Json& entry, const NoteFields& note_fields) {
  Json kept = Json::object();
  for (const auto& el : c.arguments.items()) {
    bool allowed = entry.contains(el.key());
    for (const auto& f : note_fields) allowed = allowed || f.name == el.key();
    if (allowed) kept[el.key()] = el.value();
  }
  Json accepted = Json::object();
  accepted["id"] = c.id;
  accepted["name"] = c.name;
  accepted["arguments"] = std::move(kept);
  return accepted;
}

}  // namespace

std::optional<std::int64_t> parse_lenient_i64(const Json& v) {
  // Token counts and argument defaults read a not-a-number float as 0.
  if (v.is_number_float() && std::isnan(v.get<double>())) return 0;
  return json_lenient_int(v);
}

ParsedToolCalls tool_calls_to_steps(const Json& calls, const NoteFields& note_fields,
                                    const ToolNameSet& tool_names) {
  ParsedToolCalls out;
  for (const auto& f : note_fields) out.notes.emplace_back(f.name, std::string());
  const Json& defaults = tool_argument_defaults();
  if (!calls.is_array()) return out;

  std::size_t index = 0;
  for (const auto& call : calls) {
    const CallParts c = read_call(call, index++);
    take_notes(c.arguments, note_fields, out.notes);

    auto entry = defaults.find(c.name);
    if (entry == defaults.end() || !entry->is_object() || !tool_names.count(c.name)) {
      const std::string shown = c.name.empty() ? "(unnamed)" : c.name;
      out.rejected.push_back(rejected_call(c, shown, unknown_tool_error(shown, tool_names)));
      continue;
    }
    if (auto error = missing_fields_error(c, *entry)) {
      out.rejected.push_back(rejected_call(c, c.name, std::move(*error)));
      continue;
    }
    out.steps.push_back(step_of(c, *entry));
    out.accepted.push_back(accepted_call(c, *entry, note_fields));
  }
  return out;
}

}  // namespace an::llm
