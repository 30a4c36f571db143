/*
 * Writes Json values as text by hand (compact, two-space indented, Python-style display and single
 * floats) and parses outside text behind a depth check. Containers are walked recursively, while
 * every scalar goes through append_scalar, so the compact, pretty and display forms agree on
 * numbers and strings. Strings get only the escapes JSON requires; bytes at or above 0x20,
 * including UTF-8 sequences, pass through raw. parse_json first scans bracket nesting in the raw
 * text and returns a discarded value before the library parser sees text nested past
 * kMaxJsonDepth.
 */
#include "lib/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace an {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_float(std::string& out, double d) {
  // NaN and the infinities have no JSON form and are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0.0) {
    // Zero is handled apart so that its sign is kept and it reads "0.0" rather than the scientific
    // "0e+00".
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // With a format but no precision, to_chars gives the shortest digits that read back to the same
  // double; 1234.5 becomes "1.2345e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  // sci looks like "-d.ddde+XX" or "de-XX"; split digits and exponent.
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int e = 0;
  // The '+' is skipped because from_chars for integers does not accept it; "1.2345e+03" yields e =
  // 3.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), e);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  if (negative) out.push_back('-');
  // Exponent form without padding: 1e16 has digits "1" and e 16 and becomes "1e+16", while 1.5e-7
  // becomes "1.5e-7".
  if (e >= 16 || e <= -6) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    out += std::to_string(e < 0 ? -e : e);
  } else if (e < n - 1) {
    if (e < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += digits;
    } else {
      out.append(digits, 0, static_cast<size_t>(e + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(e + 1));
    }
  } else {
    // Whole numbers are padded with zeros and get ".0": 1200.0 (digits "12", e 3) becomes
    // "1200.0".
    out += digits;
    out.append(static_cast<size_t>(e - n + 1), '0');
    out += ".0";
  }
}

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_float(out, v.get<double>()); break;
    case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    // Binary and discarded values are written as null; containers reach the default case and write
    // nothing, since callers handle them first.
    case Json::value_t::binary: out += "null"; break;
    case Json::value_t::discarded: out += "null"; break;
    default: break;
  }
}

// `depth` is the current indentation level, two spaces per level.
void append_pretty(std::string& out, const Json& v, size_t depth) {
  auto indent = [&](size_t d) {
    out.push_back('\n');
    out.append(d * 2, ' ');
  };
  if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      indent(depth + 1);
      append_pretty(out, item, depth + 1);
    }
    indent(depth);
    out.push_back(']');
  } else if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      indent(depth + 1);
      append_json_string(out, it.key());
      out += ": ";
      append_pretty(out, it.value(), depth + 1);
    }
    indent(depth);
    out.push_back('}');
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes needing no escape only extend the pending run, which is later copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

void append_json_text(std::string& out, const Json& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      append_json_text(out, item);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, it.key());
      out.push_back(':');
      append_json_text(out, it.value());
    }
    out.push_back('}');
  } else {
    append_scalar(out, v);
  }
}

std::string to_json_text(const Json& v) {
  std::string out;
  append_json_text(out, v);
  return out;
}

std::string pretty_json_text(const Json& v) {
  std::string out;
  append_pretty(out, v, 0);
  return out;
}

std::string format_float_text(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

namespace {

// The deepest bracket nesting outside strings, stopping once past `limit`.
size_t nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The scan stops as soon as the depth first passes `limit`; with 1024, the 1025th unclosed
      // bracket ends it.
      if (++depth > deepest && (deepest = depth) > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool json_too_deep(std::string_view text) { return nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth; }

Json parse_json(std::string_view text) {
  if (json_too_deep(text)) return Json(Json::value_t::discarded);
  // With exceptions disabled, text that is not JSON yields a discarded value instead of throwing.
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool is_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

std::string display_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    // Strings are returned bare, without quotes or escapes.
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: return to_json_text(v);
    // Numbers use the JSON writer's forms, so 2.0 shows as "2.0".
    default: {
      std::string out;
      append_scalar(out, v);
      return out;
    }
  }
}

}  // namespace an
