// The response formatter: a turn's legacy summary as labelled lines for
// people, and its tools for the host's tool-flow display. Input that is not
// the expected shape gives an empty result or the input itself.
#include <utf8proc.h>

#include <fmt/format.h>

#include "agent/main_driver/view.hpp"

namespace an::agent {

namespace {

// An exact match against the label keys, used for array elements. A top-level string is checked by
// substring instead.
bool is_field_key(std::string_view s) {
  for (const FieldLabel& f : kFieldLabels)
    if (s == f.key) return true;
  return false;
}

void append_u_escape(std::string& out, unsigned unit) { out += fmt::format("\\u{:04x}", unit); }

}  // namespace

// "action" may be one object or a list. Elements without a truthy "type" are skipped, and only
// type (as "name"), time and enter are copied. {"action":{"type":"click","x":1}} gives
// [{"name":"click"}].
Json extract_tools_from_response(std::string_view text) {
  Json tools = Json::array();
  Json v = parse_json(text);
  const Json* action = member(v, "action");
  if (!action) return tools;
  Json single = Json::array();
  if (action->is_object()) single.push_back(*action);
  const Json& list = action->is_object() ? single : *action;
  if (!list.is_array()) return tools;
  for (const Json& el : list) {
    const Json* type = member(el, "type");
    if (!type || !is_truthy(*type)) continue;
    Json tool = Json::object();
    tool["name"] = *type;
    if (const Json* t = member(el, "time")) tool["time"] = *t;
    if (const Json* e = member(el, "enter")) tool["enter"] = *e;
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::string pretty_json_ascii(const Json& v) {
  const std::string text = pretty_json_text(v);
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t i = 0;
  while (i < size) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, size - i, &cp);
    if (n <= 0) {  // a stray byte: written as the replacement character
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if (cp > 0xFFFF) {
      const unsigned c = static_cast<unsigned>(cp) - 0x10000;
      append_u_escape(out, 0xD800 + (c >> 10));
      append_u_escape(out, 0xDC00 + (c & 0x3FF));
    } else {
      append_u_escape(out, static_cast<unsigned>(cp));
    }
  }
  return out;
}

std::string format_response_text(std::string_view text, bool include_action) {
  Json v = parse_json(text);
  // A JSON string is returned as the original text only if some field key occurs inside it. An
  // array is returned only if one element equals a key. Both give an empty result otherwise.
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    for (const FieldLabel& f : kFieldLabels)
      if (s.find(f.key) != std::string::npos) return std::string(text);
    return {};
  }
  if (v.is_array()) {
    for (const Json& el : v)
      if (el.is_string() && is_field_key(el.get_ref<const std::string&>())) return std::string(text);
    return {};
  }
  if (!v.is_object()) return std::string(text);  // not JSON, null, a boolean or a number
  std::string out;
  // Lines follow the order of kFieldLabels, and keys absent from the object give no line.
  for (const FieldLabel& f : kFieldLabels) {
    if (f.key == "action" && !include_action) continue;
    const Json* value = member(v, f.key);
    if (!value) continue;
    if (!out.empty()) out += '\n';
    const bool nested = value->is_object() || value->is_array();
    out += fmt::format("- {}: {}", f.label, nested ? pretty_json_ascii(*value) : display_value(*value));
  }
  return out;
}

}  // namespace an::agent
