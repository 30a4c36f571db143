// The JSON value type used everywhere (objects keep insertion order) and the
// text forms the system writes. The writer is our own: its escapes and number
// forms are part of what peers and stored histories see.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace an {

using Json = nlohmann::ordered_json;

// Deepest nesting accepted from outside text. Values are walked recursively
// (writing, copying), so a reply nested tens of thousands deep would otherwise
// overflow the stack.
inline constexpr size_t kMaxJsonDepth = 1024;

// Parses outside JSON text; a discarded value (is_discarded()) when the text
// is not JSON or nests deeper than kMaxJsonDepth. Never throws.
Json parse_json(std::string_view text);
// True when the text nests deeper than kMaxJsonDepth (brackets in strings
// do not count).
bool json_too_deep(std::string_view text);

// Compact JSON text: no white space, keys in stored order, only the required
// escapes, non-ASCII written raw. Non-finite numbers are written as null.
std::string to_json_text(const Json& v);
void append_json_text(std::string& out, const Json& v);

// Two-space indented JSON, one member or element a line, "key": value,
// empty containers as [] and {}.
std::string pretty_json_text(const Json& v);

// How Python would print the value: None/True/False, strings unquoted,
// containers as compact JSON.
std::string display_value(const Json& v);

// The shortest text that reads back to the same double, with ".0" kept on
// whole numbers and exponents written without padding (1e-6, 1e+16).
std::string format_float_text(double d);

// The truthiness rule shared across the system: null, false, zero, the empty
// string, array and object are falsy; everything else is truthy.
bool is_truthy(const Json& v);

// The member `key` of an object, or null when `o` is not an object or has none.
inline const Json* member(const Json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// The member `key` when it is a string, else null.
inline const std::string* string_member(const Json& o, std::string_view key) {
  const Json* v = member(o, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON string literal for `s` (with the quotes).
std::string json_quote(std::string_view s);
void append_json_string(std::string& out, std::string_view s);

}  // namespace an
