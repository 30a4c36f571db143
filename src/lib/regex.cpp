#include "lib/regex.hpp"

#include <cstdint>
#include <cstdlib>

#include <pcre2.h>

namespace an {

Regex::Regex(const char* pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  if (!code_) std::abort();
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(code_); }

bool Regex::match(std::string_view s, std::vector<std::string_view>& groups, std::size_t start) const {
  groups.clear();
  if (start > s.size()) return false;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
  if (!md) return false;
  // An empty view has no data pointer to match on; give PCRE2 a valid one.
  const char* base = s.data() ? s.data() : "";
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(base), s.size(), start, 0, md, nullptr);
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (int k = 0; k < rc; ++k) {
      if (ov[2 * k] == PCRE2_UNSET) groups.emplace_back();
      else groups.push_back(std::string_view(base + ov[2 * k], ov[2 * k + 1] - ov[2 * k]));
    }
    // Groups after the last one that took part are not counted in rc.
    std::uint32_t count = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
    while (groups.size() < count + 1) groups.emplace_back();
  }
  pcre2_match_data_free(md);
  return rc > 0;
}

std::size_t Regex::next_char(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace an
