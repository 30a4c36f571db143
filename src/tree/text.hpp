// Text helpers of the element tree: white-space collapsing with a budget,
// clipping by Unicode scalar values, CSS pixel numbers, lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/unicode.hpp"

namespace an::tree {

// Nothing but Unicode white space.
bool is_blank(std::string_view s);

// Number of Unicode scalar values of valid UTF-8.
std::size_t count_scalars(std::string_view s);

// Splits on Unicode white space and joins the pieces with single spaces.
// Appends to a collapsed `out`; stops once `out` holds more than `budget`
// scalar values (the rest could only matter past a clipping limit).
class Collapser {
 public:
  explicit Collapser(std::size_t budget = SIZE_MAX) : budget_(budget) {}
  void add(std::string_view text);
  bool full() const { return scalars_ > budget_; }
  std::size_t scalars() const { return scalars_; }
  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t scalars_ = 0;
  std::size_t budget_;
  bool pending_space_ = false;
};

// Collapsed text of at most n scalar values; a longer one keeps n - 1 and
// ends with "…".
std::string clip_text(std::string_view text, std::uint64_t n);

// Clips text that is already collapsed.
std::string clip_collapsed(std::string text, std::size_t scalars, std::uint64_t n);

// A computed-style length: trailing "px" removed, trimmed, read as a number.
std::optional<double> try_parse_css_px(std::string_view text);
inline double parse_css_px(std::string_view text) { return try_parse_css_px(text).value_or(1.0); }

bool is_inline_tag(std::string_view lower_tag);

}  // namespace an::tree
