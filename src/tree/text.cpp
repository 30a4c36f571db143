#include "tree/text.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include <utf8proc.h>

namespace an::tree {

namespace {

// Length of the UTF-8 sequence starting at s[i] (1 for a stray byte).
inline std::size_t seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Length of a white-space character at s[i], or 0. Covers the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline std::size_t space_at(std::string_view s, std::size_t i) {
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

}  // namespace

std::string_view trim_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = space_at(s, i);
    if (!k) break;
    i += k;
  }
  s.remove_prefix(i);
  // Trailing: walk back to the start of each character.
  while (!s.empty()) {
    std::size_t j = s.size() - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = space_at(s, j);
    if (!k || j + k != s.size()) break;
    s.remove_suffix(k);
  }
  return s;
}

bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t k = space_at(s, i);
    if (!k) return false;
    i += k;
  }
  return true;
}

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
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {  // not UTF-8: keep the byte as it is
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void Collapser::add(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && !full()) {
    std::size_t k = space_at(s, i);
    if (k) {
      pending_space_ = !out_.empty();
      i += k;
      continue;
    }
    if (pending_space_) {
      out_.push_back(' ');
      ++scalars_;
      pending_space_ = false;
      if (full()) break;
    }
    // Copy a run of non-space characters.
    std::size_t j = i;
    while (j < n && !full()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c < 0x80) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
        ++j;
        ++scalars_;
      } else {
        if (space_at(s, j)) break;
        j += seq_len(c);
        if (j > n) j = n;
        ++scalars_;
      }
    }
    out_.append(s.data() + i, j - i);
    i = j;
  }
}

std::string collapse_ws(std::string_view text) {
  Collapser c;
  c.add(text);
  return c.take();
}

std::string clip_collapsed(std::string text, std::size_t scalars, std::uint64_t n) {
  if (scalars <= n) return text;
  std::size_t keep = n == 0 ? 0 : static_cast<std::size_t>(n - 1);
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < keep) {
    i += seq_len(static_cast<unsigned char>(text[i]));
    ++seen;
  }
  if (i > text.size()) i = text.size();
  text.resize(i);
  // A cut right after a space leaves it in place, as the scalar count says.
  text += "\u2026";
  return text;
}

std::string clip_text(std::string_view text, std::uint64_t n) {
  Collapser c(n > SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(n));
  c.add(text);
  std::size_t scalars = c.scalars();
  return clip_collapsed(c.take(), scalars, n);
}

std::optional<double> try_parse_css_px(std::string_view s) {
  while (s.ends_with("px")) s.remove_suffix(2);
  s = trim_ws(s);
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  bool neg = false;
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  auto lower_eq = [](std::string_view a, std::string_view w) {
    if (a.size() != w.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if ((a[i] | 0x20) != w[i]) return false;
    return true;
  };
  if (lower_eq(body, "inf") || lower_eq(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower_eq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Decimal digits with an optional fraction and exponent, nothing else.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (!digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++e;
    if (!e) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as a float parse does.
    bool big = body.find_first_of("eE") == std::string_view::npos ||
               body[body.find_first_of("eE") + 1] != '-';
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

bool is_inline_tag(std::string_view t) {
  switch (t.size()) {
    case 1: return t == "b" || t == "i" || t == "u";
    case 2: return t == "em";
    case 3: return t == "sub" || t == "sup" || t == "wbr";
    case 4: return t == "span" || t == "code" || t == "mark" || t == "abbr" || t == "time" || t == "data";
    case 5: return t == "small";
    case 6: return t == "strong";
    default: return false;
  }
}

}  // namespace an::tree
