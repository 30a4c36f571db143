#include "tree/page_text.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

namespace an::tree {

namespace {

// Characters whose compatibility form (NFKC) is one of the marks, with the
// mark. The text library says which: a test walks every code point through
// it and holds this list to its answer. All of them are three bytes long
// and start with 0xEF.
struct LookAlike {
  char32_t code;
  char mark;
};
constexpr LookAlike kLookAlikes[] = {
    {0xFE47, '['},  // PRESENTATION FORM FOR VERTICAL LEFT SQUARE BRACKET
    {0xFE64, '<'},  // SMALL LESS-THAN SIGN
    {0xFF02, '"'},  // FULLWIDTH QUOTATION MARK
    {0xFF1C, '<'},  // FULLWIDTH LESS-THAN SIGN
    {0xFF3B, '['},  // FULLWIDTH LEFT SQUARE BRACKET
};

// Bytes that can start a character written escaped. Any other byte is
// copied as it stands without a further look, which keeps plain words as
// cheap as a copy.
constexpr std::array<bool, 256> kMayEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t';
  for (unsigned char c : {'\\', '"', '<', '[', '\x7F', '\xC2', '\xE2', '\xEF'}) t[c] = true;
  return t;
}();

unsigned char byte(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Whether the mark, ending just before text[next], reads as the tree's own.
bool reads_as_mark(char mark, std::string_view text, std::size_t next, bool in_quotes) {
  switch (mark) {
    case '<': return true;
    case '"': return in_quotes;
    case '[': {
      if (next >= text.size()) return false;
      // Digits of other scripts read as numbers too: any character past
      // ASCII counts, which costs a rare harmless "\[" and needs no digit
      // tables.
      const auto c = byte(text, next);
      return (c >= '0' && c <= '9') || c >= 0x80;
    }
    default: return false;
  }
}

// Length of the character at text[i] (a byte kMayEscape flags) that must be
// written escaped, 0 for one written as it stands.
std::size_t needs_escape(std::string_view text, std::size_t i, bool in_quotes) {
  const auto c = byte(text, i);
  if (c < 0x80) {
    if (c == '"' || c == '<' || c == '[') return reads_as_mark(static_cast<char>(c), text, i + 1, in_quotes) ? 1 : 0;
    return 1;  // a backslash, a control character, DEL
  }
  if (c == 0xC2) return i + 1 < text.size() && byte(text, i + 1) >= 0x80 && byte(text, i + 1) <= 0x9F ? 2 : 0;
  if (i + 2 >= text.size()) return 0;
  if (c == 0xE2) {
    const auto last = byte(text, i + 2);
    return byte(text, i + 1) == 0x80 && (last == 0xA8 || last == 0xA9) ? 3 : 0;  // U+2028, U+2029
  }
  const char32_t code = ((c & 0x0Fu) << 12) | ((byte(text, i + 1) & 0x3Fu) << 6) | (byte(text, i + 2) & 0x3Fu);
  for (const auto& l : kLookAlikes)
    if (l.code == code) return reads_as_mark(l.mark, text, i + 3, in_quotes) ? 3 : 0;
  return 0;
}

void append_code_point(std::string& out, char32_t code) {
  if (code > 0xFFFF) fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<std::uint32_t>(code));
  else fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(code));
}

void append_escaped(std::string& out, std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\\': case '[': case '"': case '<': case 0xEF:  // a mark or its look-alike
      out += '\\';
      out += ch;
      return;
    default: break;
  }
  char32_t code = c;
  if (ch.size() == 2) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(ch[1]) & 0x3Fu);
  else if (ch.size() == 3)
    code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(ch[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(ch[2]) & 0x3Fu);
  append_code_point(out, code);
}

bool tag_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

void append_page_text(std::string& out, std::string_view text, bool in_quotes) {
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size();) {
    if (!kMayEscape[byte(text, i)]) {
      ++i;
      continue;
    }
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

void append_tag_name(std::string& out, std::string_view tag) {
  static constexpr std::string_view kCut = "\u2026";
  const bool cut = tag.ends_with(kCut);
  if (cut) tag.remove_suffix(kCut.size());
  std::size_t plain = 0;
  for (std::size_t i = 0; i < tag.size();) {
    if (tag_char(byte(tag, i))) {
      ++i;
      continue;
    }
    out.append(tag.substr(plain, i - plain));
    utf8proc_int32_t code = 0xFFFD;  // a byte that is no UTF-8 stands for the replacement character
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(tag.data() + i),
                                    static_cast<utf8proc_ssize_t>(tag.size() - i), &code);
    append_code_point(out, n > 0 ? static_cast<char32_t>(code) : 0xFFFD);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    plain = i;
  }
  out.append(tag.substr(plain));
  if (cut) out += kCut;
}

}  // namespace an::tree
