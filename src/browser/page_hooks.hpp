// The native side of the page overlay's hooks: the exact call texts sent to
// a tab, and the small pure readers around them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/json.hpp"

namespace an::browser {

// A rectangle in CSS pixels: left and top edges, width and height.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  std::pair<double, double> centre() const { return {x + w * 0.5, y + h * 0.5}; }
};

// A number as a hook call writes it: exactly one digit after the point
// (12 -> "12.0", 3.14159 -> "3.1"). Values that are not finite are written
// the way the page's script spells them, so the call still parses.
std::string hook_number(double v);

inline constexpr std::string_view kCursorHideCall = "window.__corvaneCursorHide && window.__corvaneCursorHide()";
inline constexpr std::string_view kCursorDownCall = "window.__corvaneCursorDown && window.__corvaneCursorDown()";
inline constexpr std::string_view kCursorUpCall = "window.__corvaneCursorUp && window.__corvaneCursorUp()";
inline constexpr std::string_view kCursorParkCall =
    "window.__corvaneCursorPlace && window.__corvaneCursorPlace(null,null)";

// Puts the cursor back at a remembered point, or parks it without one.
std::string cursor_place_call(std::optional<std::pair<double, double>> point);
// Glides the cursor to the point; the page answers whether it moved.
std::string cursor_move_call(double x, double y);
// Asks for [innerX, innerY, pageX, pageY] of the surfaces under the point.
std::string scroll_probe_call(double x, double y);
// Shows the text in the cursor's bubble; the text travels as a JSON string.
std::string say_call(std::string_view text);

// The host part of a URL ("browser" when there is none), as the agent
// names the application it works in.
std::string application_name_from_url(std::string_view url);

}  // namespace an::browser
