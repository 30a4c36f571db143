/*
 * Implements the UTF-8 helpers declared in the header by walking the bytes directly. ASCII bytes
 * below 0x80 take a one-byte fast path everywhere, and multi-byte sequences are classified by
 * their lead byte. valid_utf8 and utf8_lossy apply the same well-formedness rules: the first
 * rejects ill-formed input and the second replaces it. Case mapping decodes each sequence with
 * utf8proc, maps the code point and re-encodes it, while trim_unicode_space uses unicode_space_at
 * from the header at both ends. repair_lone_surrogates edits JSON text in place without changing
 * its length.
 */
#include "lib/unicode.hpp"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace an {

namespace {

// Map handles decoded code points and Ascii handles single bytes below 0x80, so one loop serves
// both directions of case mapping.
template <utf8proc_int32_t (*Map)(utf8proc_int32_t), char (*Ascii)(char)>
std::string map_case(std::string_view s) {
  std::string out;
  // Reserving the input size fits the usual case; a mapping that lengthens the encoding only makes
  // the string grow past it.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(Ascii(static_cast<char>(c)));
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    // utf8proc_iterate returns the byte length of the sequence it decoded, or a negative error
    // code for an ill-formed one.
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {  // not UTF-8: keep the byte as it is
      out.push_back(static_cast<char>(c));
      // Advancing by a single byte lets a valid sequence that starts right after the bad byte
      // still be mapped.
      ++i;
      continue;
    }
    // Four bytes hold the UTF-8 form of any code point.
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(Map(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    // The input advances by the decoded length n, which may differ from the output length m.
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Subtracting 32 moves 'a'..'z' onto 'A'..'Z'; every other byte, including UTF-8 bytes, is
// returned unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Leads 0x80..0xC1 and 0xF5 and above are refused outright; the masks keep only the payload
    // bits of the lead byte.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the input is ill-formed.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Example: E0 80 80 decodes to 0 in three bytes, below 0x800, so it is an overlong form; ED A0
    // 80 decodes to U+D800, a surrogate. Two-byte forms need no check here because leads below
    // 0xC2 were already refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Leading spaces are consumed one whole character at a time; k is that character's byte
    // length.
    std::size_t k = unicode_space_at(s, i);
    if (!k) break;
    i += k;
  }
  s.remove_prefix(i);
  // Trailing: walk back to the start of each character.
  while (!s.empty()) {
    std::size_t j = s.size() - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = unicode_space_at(s, j);
    // The space must end exactly at the end of the view; otherwise the last bytes are not one
    // whole space character and trimming stops.
    if (!k || j + k != s.size()) break;
    s.remove_suffix(k);
  }
  return s;
}

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (well-formed table).
    std::size_t len = 0;
    // lo and hi bound only the second byte: they exclude overlong forms after E0 and F0,
    // surrogates after ED and values past U+10FFFF after F4. Any lead not listed leaves len at 0.
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c == 0xe0) len = 3, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) len = 3;
    else if (c == 0xed) len = 3, hi = 0x9f;
    else if (c >= 0xee && c <= 0xef) len = 3;
    else if (c == 0xf0) len = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) len = 4;
    else if (c == 0xf4) len = 4, hi = 0x8f;
    // good counts the lead plus each following byte that fits, stopping at the first misfit or at
    // the end of input.
    std::size_t good = len ? 1 : 0;  // bytes of the maximal valid prefix
    if (len) {
      for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= n) break;
        unsigned char b = s[i + k];
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
        if (b < l || b > h) break;
        ++good;
      }
    }
    if (len && good == len) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      // These three bytes are the UTF-8 encoding of U+FFFD.
      out += "\xEF\xBF\xBD";
      // Example: ED A0 80 stops at A0 (above 9F), so good is 1 and one U+FFFD is written; A0 and
      // 80 then each have len 0, giving three replacements in all. A truncated E2 82 at the end
      // gives good 2 and one replacement for both bytes.
      i += good ? good : 1;
    }
  }
  return out;
}

std::string unicode_lower(std::string_view s) { return map_case<utf8proc_tolower, ascii_lower>(s); }
std::string unicode_upper(std::string_view s) { return map_case<utf8proc_toupper, ascii_upper>(s); }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

namespace {

// Returns -1 for any byte that is not a hex digit, so the caller rejects the whole escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at `i` (the backslash), or -1.
long escape_unit(std::string_view t, std::size_t i) {
  // An escape needs six bytes (backslash, 'u', four hex digits), so the value lies in 0..0xFFFF.
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(t[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::size_t repair_lone_surrogates(std::string& text) {
  std::size_t fixed = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Only backslashes matter, so memchr jumps from one to the next.
    const void* b = std::memchr(text.data() + i, '\\', n - i);
    if (!b) break;
    i = static_cast<const char*>(b) - text.data();
    long unit = escape_unit(text, i);
    if (unit < 0) {
      i += 2;  // any other escape: the escaped byte is not a backslash of its own
      continue;
    }
    // A high surrogate is kept only when a low-surrogate escape follows at once; both escapes,
    // twelve bytes, are then passed over.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = escape_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    } else if (!(unit >= 0xDC00 && unit <= 0xDFFF)) {
      i += 6;
      continue;
    }
    std::memcpy(text.data() + i + 2, "FFFD", 4);
    ++fixed;
    i += 6;
  }
  return fixed;
}

}  // namespace an
