/*
 * Turns the loosely typed arguments of click, hold_click, input and scroll into click counts, hold
 * times, directions and wheel steps, and words each outcome for the model. None of the functions
 * keeps state: scroll_direction's result feeds scroll_step and wheel_deltas, scroll_moved compares
 * two probe readings taken around a scroll, and scroll_message words its verdict.
 */
#include "controller/pointer_words.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "controller/coerce.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace an::controller {

// Absent, zero, negative and 1 all give a single click; anything from 2 up is capped at 2, so
// times=5 is still a double click.
std::uint64_t click_count(std::optional<std::int64_t> times) { return times && *times >= 2 ? 2 : 1; }

double hold_seconds(const Json& time) {
  // A bool reads as 1 or 0 seconds, and the clamp then raises 0 to the 0.1 floor.
  if (time.is_null() || time.is_array() || time.is_object()) return kDefaultHoldSeconds;
  double v = kDefaultHoldSeconds;
  if (time.is_string())
    v = parse_float_text(trim_unicode_space(time.get_ref<const std::string&>())).value_or(kDefaultHoldSeconds);
  else if (time.is_boolean())
    v = time.get<bool>() ? 1.0 : 0.0;
  else if (time.is_number())
    v = time.get<double>();
  // std::clamp hands NaN back unchanged, so NaN is sent to the floor here instead.
  if (std::isnan(v)) return kMinHoldSeconds;
  return std::clamp(v, kMinHoldSeconds, kMaxHoldSeconds);
}

Result<std::string> scroll_direction(const Json& raw) {
  // Null becomes empty text, which matches no direction and is refused; " Up " reads as "up".
  std::string d = raw.is_null() ? std::string() : unicode_lower(trim_unicode_space(display_value(raw)));
  if (d == "up" || d == "down" || d == "left" || d == "right") return d;
  return failf(ErrorKind::Value, "'{}' is not a scroll direction — use one of {}", display_value(raw),
               "up, down, left, right");
}

double scroll_step(const std::optional<std::array<double, 4>>& root_rect, std::string_view direction) {
  if (!root_rect) return kDefaultScrollStep;
  const bool sideways = direction == "left" || direction == "right";
  // Index 2 serves sideways scrolls and index 3 vertical ones: an extent of 1000 scrolled down
  // gives a 750-pixel step.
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
  // Equal readings where one side saw only the page's offsets prove nothing about the element, so
  // the verdict stays unknown rather than false.
  if (same && either_page_only) return std::nullopt;
  return !same;
}

std::string click_message(std::uint64_t count, std::string_view mention) {
  return fmt::format("{} {}", count >= 2 ? "double-clicked" : "clicked", mention);
}

std::string hold_message(std::string_view mention, double seconds) {
  return fmt::format("held {} for {}s", mention, format_positional_float(seconds));
}

std::string with_tab_closed(std::string message, bool closed) {
  if (closed) message += " — the page closed its tab in answer";
  return message;
}

std::string input_message(std::string_view mention, bool enter) {
  return fmt::format("typed into {}{}", mention, enter ? " and pressed Enter" : "");
}

std::string scroll_message(std::string_view direction, std::string_view target, bool page,
                           std::optional<bool> moved) {
  // Only a definite false gives the no-effect text; unknown and true both say it scrolled, true
  // adding that the surface moved.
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
