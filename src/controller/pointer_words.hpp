// The arguments and result texts of the pointer tools (click, hold_click,
// input, scroll): how a loosely typed argument becomes a count, a hold time,
// a direction or a wheel step, and how each outcome is worded for the model.
// Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

// hold_click's time when none is given, and its bounds: long enough for
// the page to see a press, and never so long that the held scanner lock
// stalls the session (the same ceiling as `wait`).
inline constexpr double kDefaultHoldSeconds = 1.0;
inline constexpr double kMinHoldSeconds = 0.1;
inline constexpr double kMaxHoldSeconds = 30.0;

// The wheel step before any scan has measured the viewport.
inline constexpr double kDefaultScrollStep = 600.0;

// click's "times" read as an integer: 2 or more is a double click.
std::uint64_t click_count(std::optional<std::int64_t> times);

// hold_click's "time" in seconds, within [0.1, 30]; absent, null, arrays
// and objects give 1.0, text that does not read as a number gives 1.0, and
// a not-a-number (text or number) gives 0.1.
double hold_seconds(const Json& time);

// The scroll direction, "up", "down", "left" or "right" after trimming and
// lower-casing, or the refusal naming the raw value.
Result<std::string> scroll_direction(const Json& direction);

// Three quarters of the viewport along the direction, at least 1 pixel; 600
// when no scan has measured the viewport yet.
double scroll_step(const std::optional<std::array<double, 4>>& root_rect, std::string_view direction);

// (deltaX, deltaY) of a wheel turn of `step` pixels.
std::pair<double, double> wheel_deltas(std::string_view direction, double step);

// Whether a scroll moved anything: none when a probe is missing, or when the
// two agree but one of them could only see the page's own offsets (an
// element scroll whose surface the probe cannot read).
std::optional<bool> scroll_moved(const std::optional<Json>& before, const std::optional<Json>& after,
                                 bool either_page_only);

// `mention` names the element as "[7] (Save)", or "[7]" without a label
// (element_mention).
std::string click_message(std::uint64_t count, std::string_view mention);
std::string hold_message(std::string_view mention, double seconds);
// A click or hold message, saying so when the page closed its tab in answer.
std::string with_tab_closed(std::string message, bool closed);
std::string input_message(std::string_view mention, bool enter);
// `target` is "the page" for [1], else the element's mention.
std::string scroll_message(std::string_view direction, std::string_view target, bool page,
                           std::optional<bool> moved);

}  // namespace an::controller
