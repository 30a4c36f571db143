/*
 * Trims Unicode white space from both ends of UTF-8 text and checks whether text is well-formed
 * UTF-8. Trimming decodes loosely through decode_at, so a malformed byte only ends the trim.
 * valid_utf8 applies the strict rules and rejects the whole string at the first bad sequence. Both
 * functions are pure; the trim returns a view into its input.
 */
#include "llm_provider/llm_manager/json_util.hpp"

namespace an::llm {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; `len` gets its byte length. A
// malformed byte decodes as itself with length 1 (never white space).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  // Continuation bytes 0x80 to 0xBF get n = 0. Every lead byte from 0xF0 upward counts as a
  // four-byte start here.
  int n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  // A malformed or truncated sequence returns U+FFFD with len 1. That value is not white space, so
  // the trim stops at it.
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t c = b0 & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  len = static_cast<size_t>(n);
  return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t len;
    char32_t c = decode_at(s, start, len);
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // Stray continuation bytes and lead bytes from 0xF8 upward fall to the final else and fail at
    // once.
    int n;
    char32_t c;
    if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07;
    else return false;
    // A sequence cut off by the end of the input fails here. A complete one is still checked
    // below: for example, C0 80 decodes to 0 with n = 2 and is rejected as overlong.
    if (i + n > s.size()) return false;
    for (int k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) ||
        (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace an::llm
