// Unicode rules shared by every subsystem: UTF-8 validity, White_Space
// trimming and simple case mapping (each scalar value mapped on its own).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace an {

// Length of the White_Space character at s[i], or 0: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. Inline: the element tree collapses text with it.
inline std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  const std::size_t n = s.size() - i;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (c == 0xC2 && n >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (c == 0xE1 && n >= 3) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
  if (c == 0xE2 && n >= 3) {
    if (b(1) == 0x80) {
      unsigned char t = b(2);
      return (t <= 0x8A || t == 0xA8 || t == 0xA9 || t == 0xAF) ? 3 : 0;
    }
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;
    return 0;
  }
  if (c == 0xE3 && n >= 3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
  return 0;
}

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s);

// `s` without White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view s);

// The text with every ill-formed sequence replaced by U+FFFD, one for each
// maximal ill-formed prefix (as Python's "replace" decoding does).
std::string utf8_lossy(std::string_view bytes);

// ASCII letters only, as protocol names (header names, schemes, hosts,
// keywords) compare; every other byte stays as it is.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string ascii_lowered(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

// Rewrites every lone UTF-16 surrogate escape (\uD800-\uDFFF without its
// partner) in JSON text to \uFFFD, in place and at the same length, so that
// a page's broken text cannot fail a whole message; escapes preceded by an
// escaped backslash are left alone. Returns the number of escapes rewritten.
std::size_t repair_lone_surrogates(std::string& json);

// Simple lower and upper case mapping; bytes that are not UTF-8 stay as they are.
std::string unicode_lower(std::string_view s);
std::string unicode_upper(std::string_view s);

}  // namespace an
