#include "controller/pointer_words.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/unicode.hpp"

namespace an::controller {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `t` (no sign) is digits with an optional point and exponent, with
// at least one digit in the mantissa.
bool decimal_syntax(std::string_view t) {
  std::size_t i = 0, digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::uint64_t click_count(std::optional<std::int64_t> times) { return times && *times >= 2 ? 2 : 1; }

std::optional<double> read_float_text(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  double v = 0;
  if (ascii_iequals(t, "inf") || ascii_iequals(t, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (ascii_iequals(t, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (!decimal_syntax(t)) return std::nullopt;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero, as Python's float() does.
      auto e = t.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
      v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != t.data() + t.size()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

double hold_seconds(const Json* time) {
  if (!time || time->is_null() || time->is_array() || time->is_object()) return kDefaultHoldSeconds;
  double v = kDefaultHoldSeconds;
  if (time->is_string())
    v = read_float_text(time->get_ref<const std::string&>()).value_or(kDefaultHoldSeconds);
  else if (time->is_boolean())
    v = time->get<bool>() ? 1.0 : 0.0;
  else if (time->is_number())
    v = time->get<double>();
  if (std::isnan(v)) return kMinHoldSeconds;
  return std::clamp(v, kMinHoldSeconds, kMaxHoldSeconds);
}

Result<std::string> scroll_direction(const Json* direction) {
  const Json none;
  const Json& raw = direction ? *direction : none;
  std::string d = raw.is_null() ? std::string() : unicode_lower(trim_unicode_space(display_value(raw)));
  if (d == "up" || d == "down" || d == "left" || d == "right") return d;
  return failf(ErrorKind::Value, "'{}' is not a scroll direction — use one of {}", display_value(raw),
               "up, down, left, right");
}

double scroll_step(const std::optional<std::array<double, 4>>& root_rect, std::string_view direction) {
  if (!root_rect) return kDefaultScrollStep;
  const bool sideways = direction == "left" || direction == "right";
  const double extent = sideways ? (*root_rect)[2] : (*root_rect)[3];
  return std::max(0.75 * extent, 1.0);
}

std::pair<double, double> wheel_deltas(std::string_view direction, double step) {
  if (direction == "up") return {0, -step};
  if (direction == "down") return {0, step};
  if (direction == "left") return {-step, 0};
  return {step, 0};
}

std::optional<bool> scroll_moved(const std::optional<Json>& before, const std::optional<Json>& after,
                                 bool either_page_only) {
  if (!before || !after) return std::nullopt;
  // nlohmann compares numbers by value across integer and floating kinds.
  const bool same = *before == *after;
  if (same && either_page_only) return std::nullopt;
  return !same;
}

std::string element_target(std::int64_t n, std::string_view label) {
  return std::string(trim_unicode_space(fmt::format("[{}] {}", n, label)));
}

std::string click_message(std::uint64_t count, std::int64_t n, std::string_view label) {
  return std::string(
      trim_unicode_space(fmt::format("{} [{}] {}", count >= 2 ? "double-clicked" : "clicked", n, label)));
}

std::string hold_message(std::int64_t n, std::string_view label, double seconds) {
  // An element without a label reads "held [4] for 1.0s", with one blank.
  return fmt::format("held {} for {}s", element_target(n, label), format_float_text(seconds));
}

std::string input_message(std::int64_t n, std::string_view label, bool enter) {
  std::string m(trim_unicode_space(fmt::format("typed into [{}] {}", n, label)));
  if (enter) m += " and pressed Enter";
  return m;
}

std::string scroll_message(std::string_view direction, std::string_view target, bool page,
                           std::optional<bool> moved) {
  if (moved == false) {
    return fmt::format(
        "scroll {0} on {1} had NO EFFECT - nothing moved. That surface is already at its end going {0}{2}. Do NOT "
        "repeat this scroll: it will do nothing again. {3}",
        direction, target, page ? "" : ", or that element is not inside anything scrollable",
        page ? "Try the other direction, or scroll an [id] inside a different region of the page."
             : "Try the other direction, scroll [1] to move the page itself, or pick an [id] in a different region.");
  }
  return fmt::format(
      "scrolled {} on {}{}. Re-read the element_tree: ids are re-assigned on every scan and the visible elements have "
      "changed.",
      direction, target, moved == true ? " - the surface moved" : "");
}

}  // namespace an::controller
