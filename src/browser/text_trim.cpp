/*
 * Trims leading and trailing white space from UTF-8 text without copying it. It decodes one
 * character at a time and stops at the first character that is not white.
 */
#include "browser/text_trim.hpp"

#include <cstdint>

namespace an::browser {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character starting at s[i], or 0.
size_t white_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_white(b) ? 1 : 0;
  // The lead byte gives the length: 0xC0-0xDF is 2, 0xE0-0xEF is 3, 0xF0 and up is 4. A
  // continuation byte or a sequence cut short counts as not white.
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload bits. Example: E3 80 80 decodes to U+3000, which is
  // white.
  char32_t c = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  return is_white(c) ? n : 0;
}

// Start of the last character of s[0, end).
size_t char_start_before(std::string_view s, size_t end) {
  // Steps back over at most three continuation bytes to reach a lead byte.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = white_at(s, start);
    if (!n) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t i = char_start_before(s, end);
    // The last character is trimmed only if it lies after start and its full width decodes as
    // white.
    if (i < start || white_at(s, i) != end - i) break;
    end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace an::browser
