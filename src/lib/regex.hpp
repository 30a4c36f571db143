// Built-in regular expressions: Unicode-aware (\d, \s and \w follow Unicode
// properties), compiled once where they are declared, matched on any bytes.
// Text that is not UTF-8 is matched as far as it is valid: a bad byte never
// matches anything, but it does not stop matches elsewhere.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace an {

class Regex {
 public:
  // A pattern that does not compile is a build fault: the process aborts.
  explicit Regex(const char* pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after `start`: `groups` gets the whole match and
  // then every group (an empty view for a group that took no part). The views
  // point into `s`.
  bool match(std::string_view s, std::vector<std::string_view>& groups, std::size_t start = 0) const;

  // Calls f(groups) for every match from left to right, matches not
  // overlapping (an empty match moves on by one character).
  template <class F>
  void for_each_match(std::string_view s, F&& f) const {
    std::vector<std::string_view> groups;
    std::size_t at = 0;
    while (at <= s.size() && match(s, groups, at)) {
      f(groups);
      const char* base = s.data() ? s.data() : "";
      std::size_t end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - base);
      at = groups[0].empty() ? next_char(s, end) : end;
    }
  }

 private:
  static std::size_t next_char(std::string_view s, std::size_t i);
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace an
