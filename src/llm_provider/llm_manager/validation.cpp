// The model's tool calls checked against the registry and turned into the
// steps the action controller runs. Nothing here fails: every malformed call
// becomes a rejected call whose error tells the model what to do instead.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "llm_provider/llm_manager.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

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
    std::string t = trimmed_text(v);
    for (auto& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t == "1" || t == "yes" || t == "true";
  }
  if (is_integer_kind(dflt)) {
    if (auto n = parse_lenient_i64(v)) return *n;
    return dflt;
  }
  if (dflt.is_string()) return v.is_string() ? v : Json(display_value(v));
  return v;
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

  size_t position = 0;
  for (const auto& call : calls) {
    const size_t index = position++;
    const bool is_obj = call.is_object();
    auto member = [&](const char* key) -> const Json* {
      if (!is_obj) return nullptr;
      auto it = call.find(key);
      return it == call.end() ? nullptr : &*it;
    };

    std::string name;
    if (const Json* n = member("name"); n && is_truthy(*n)) name = trimmed_text(*n);

    Json arguments = Json::object();
    if (const Json* a = member("arguments"); a && a->is_object()) arguments = *a;

    std::string id;
    if (const Json* i = member("id"); i && is_truthy(*i)) id = display_value(*i);
    if (id.empty()) id = fmt::format("call_{}", index);

    // Notes come from every call, whatever becomes of the call itself; the
    // first usable text of a field wins.
    for (size_t k = 0; k < note_fields.size(); ++k) {
      auto& note = out.notes[k].second;
      if (!note.empty()) continue;
      auto it = arguments.find(note_fields[k].name);
      if (it == arguments.end() || !is_truthy(*it)) continue;
      note = trimmed_text(*it);
    }

    auto entry_it = defaults.find(name);
    const bool known = entry_it != defaults.end() && entry_it->is_object() && tool_names.count(name);
    if (!known) {
      const std::string shown = name.empty() ? "(unnamed)" : name;
      std::vector<std::string> available(tool_names.begin(), tool_names.end());  // byte order
      Json r = Json::object();
      r["id"] = id;
      r["name"] = shown;
      r["arguments"] = arguments;
      r["error"] = fmt::format(
          "No tool named '{}' exists. Available tools: {}. Call one of those instead.", shown,
          join(available));
      out.rejected.push_back(std::move(r));
      continue;
    }
    const Json& entry = *entry_it;
    const std::string optional_field = name == "reasoning" ? "thinking" : "";

    std::vector<std::string> missing, every;
    for (const auto& el : entry.items()) {
      if (!optional_field.empty() && el.key() == optional_field) continue;
      every.push_back(el.key());
      if (!arguments.contains(el.key())) missing.push_back(el.key());
    }
    if (!missing.empty()) {
      std::sort(every.begin(), every.end());
      Json r = Json::object();
      r["id"] = id;
      r["name"] = name;
      r["arguments"] = arguments;
      r["error"] = fmt::format(
          "'{}' was called without its required field(s): {}. Every field must be present: {}. "
          "Re-issue the call with ALL of them filled in \u2014 never leave one out.",
          name, join(missing), join(every));
      out.rejected.push_back(std::move(r));
      continue;
    }

    Json step = Json::object();
    step["type"] = name;
    for (const auto& el : entry.items()) {
      auto it = arguments.find(el.key());
      step[el.key()] = it == arguments.end() ? el.value() : convert_field(el.value(), *it);
    }
    out.steps.push_back(std::move(step));

    // The accepted call keeps the model's own values and key order, limited
    // to the tool's fields and the note fields.
    Json kept = Json::object();
    for (const auto& el : arguments.items()) {
      bool allowed = entry.contains(el.key());
      for (const auto& f : note_fields) allowed = allowed || f.name == el.key();
      if (allowed) kept[el.key()] = el.value();
    }
    Json accepted = Json::object();
    accepted["id"] = id;
    accepted["name"] = name;
    accepted["arguments"] = std::move(kept);
    out.accepted.push_back(std::move(accepted));
  }
  return out;
}

}  // namespace an::llm
