/*
 * Builds the exact JavaScript call texts sent to the page overlay's hooks. Each guards the call
 * with "window.hook &&", so a page without the overlay gets a falsy value instead of an exception.
 * Numbers go through hook_number, and text travels as a JSON string. It also takes the host part
 * out of a URL to name the application.
 */
#include "browser/page_hooks.hpp"

#include <cmath>

#include <fmt/format.h>

namespace an::browser {

std::string hook_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // For example 7.96 becomes "8.0" and -0.04 becomes "-0.0".
  return fmt::format("{:.1f}", v);
}

std::string cursor_place_call(std::optional<std::pair<double, double>> point) {
  // Without a point the park call is sent, which passes null, null.
  if (!point) return std::string(kCursorParkCall);
  return fmt::format("window.__corvaneCursorPlace && window.__corvaneCursorPlace({},{})", hook_number(point->first),
                     hook_number(point->second));
}

std::string cursor_move_call(double x, double y) {
  return fmt::format("window.__corvaneCursor && window.__corvaneCursor({},{})", hook_number(x), hook_number(y));
}

std::string scroll_probe_call(double x, double y) {
  return fmt::format("window.__corvaneScrollProbe && window.__corvaneScrollProbe({},{})", hook_number(x),
                     hook_number(y));
}

std::string say_call(std::string_view text) {
  std::string out = "window.__corvaneSay && window.__corvaneSay(";
  // JSON escaping keeps quotes and line breaks in the text from ending the string literal.
  append_json_string(out, text);
  out.push_back(')');
  return out;
}

std::string application_name_from_url(std::string_view url) {
  // Only "://" marks a host, so "mailto:x" gives "browser".
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "browser";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return "browser";
  return std::string(rest);
}

}  // namespace an::browser
