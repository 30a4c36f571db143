#include "tree/page_text.hpp"

#include <fmt/format.h>

namespace an::tree {

namespace {

// Length of the character at text[i] that must be written escaped, 0 for
// one written as it stands.
std::size_t needs_escape(std::string_view text, std::size_t i, bool in_quotes) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\\' || c == '\n' || c == 0x7F || (in_quotes && c == '"')) return 1;
  if (c < 0x20) return c == '\t' ? 0 : 1;
  if (c == '[') {
    if (i + 1 >= text.size()) return 0;
    // Digits of other scripts read as numbers too: any character past ASCII
    // counts, which costs a rare harmless "\[" and needs no digit tables.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return (next >= '0' && next <= '9') || next >= 0x80 ? 1 : 0;
  }
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F ? 2 : 0;  // C1 controls, U+0085 among them
  }
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    return last == 0xA8 || last == 0xA9 ? 3 : 0;  // U+2028, U+2029
  }
  return 0;
}

void append_escaped(std::string& out, std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '[': out += "\\["; return;
    case '"': out += "\\\""; return;
    default: break;
  }
  unsigned code = c;
  if (ch.size() == 2) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(ch[1]) & 0x3Fu);
  else if (ch.size() == 3)
    code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(ch[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(ch[2]) & 0x3Fu);
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", code);
}

}  // namespace

void append_page_text(std::string& out, std::string_view text, bool in_quotes) {
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t k = needs_escape(text, i, in_quotes);
    if (!k) {
      ++i;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    append_escaped(out, text.substr(i, k));
    i += k;
    plain = i;
  }
  out.append(text.substr(plain));
}

}  // namespace an::tree
