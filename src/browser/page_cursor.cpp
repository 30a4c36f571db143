/*
 * Drives the overlay's cursor and scroll probes in the bound tab through the CDP connection held
 * in ScannerState. Cursor points are remembered per bound tab id in cursor_points: move_cursor_to
 * records them, and restore_cursor replays the last one when the agent returns to a tab. Scroll
 * probing asks the overlay first and falls back to the page offsets from Page.getLayoutMetrics.
 * Failures come back as nullopt, false or an empty string, or are ignored.
 */
#include "browser/page_cursor.hpp"

#include <chrono>
#include <cmath>

#include "browser/devtools_http.hpp"
#include "browser/tab_model.hpp"
#include "browser/tab_numbers.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

// Limit for each evaluate or metrics request that waits for its reply.
constexpr auto kProbeTimeout = 5000ms;

// Returns result.value of a Runtime.evaluate reply. It is null when the member is absent, but a
// JSON null value still gives a pointer.
const Json* result_value(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  auto r = reply.find("result");
  if (r == reply.end() || !r->is_object()) return nullptr;
  auto v = r->find("value");
  return v == r->end() ? nullptr : &*v;
}

// A scroll offset as an integer, the nearest one (ties to even) for a
// floating-point value; 0 when missing or not a number.
std::int64_t offset_of(const Json& viewport, const char* key) {
  auto it = viewport.find(key);
  if (it == viewport.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_float()) {
    double d = std::nearbyint(it->get<double>());
    // nearbyint follows the default rounding mode, so 12.5 gives 12 and 13.5 gives 14. Magnitudes
    // near 9.2e18 and above do not fit an int64, so they give 0, as NaN and infinity do.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

}  // namespace

void evaluate_in_all_sessions(ScannerState& s, std::string_view expression) {
  // The session ids are copied first, so the sends run over a fixed list rather than the
  // connection's own map.
  std::vector<std::string> sessions;
  for (const auto& [target, session] : s.connection.target_sessions()) sessions.push_back(session);
  for (const auto& session : sessions)
    (void)s.connection.send_command_nowait("Runtime.evaluate",
                                           Json{{"expression", std::string(expression)}, {"returnByValue", true}}, session);
}

void evaluate_in_bound_tab(ScannerState& s, std::string_view expression) {
  auto session = bound_session(s);
  if (!session) return;
  (void)s.connection.send_command_nowait("Runtime.evaluate",
                                         Json{{"expression", std::string(expression)}, {"returnByValue", true}},
                                         *session);
}

void restore_cursor(ScannerState& s) {
  if (!s.cursor_enabled) return;
  std::optional<std::pair<double, double>> point;
  // A tab with no remembered point passes nullopt, which cursor_place_call turns into the park
  // call.
  if (auto it = s.cursor_points.find(s.bound_id()); it != s.cursor_points.end()) point = it->second;
  evaluate_in_bound_tab(s, cursor_place_call(point));
}

bool move_cursor_to(ScannerState& s, const Rect& r) {
  if (!s.cursor_enabled) return false;
  auto [cx, cy] = r.centre();
  // The point is stored before the session lookup, so restore_cursor can put the cursor here later
  // even when this send fails.
  s.cursor_points[s.bound_id()] = std::pair{cx, cy};
  auto session = bound_session(s);
  if (!session) return false;
  auto reply = s.connection.send_command(
      "Runtime.evaluate", Json{{"expression", cursor_move_call(cx, cy)}, {"returnByValue", true}}, *session,
      kProbeTimeout);
  if (!reply) return false;
  const Json* v = result_value(*reply);
  // When the hook is missing, the expression yields undefined and no truthy value, so this is
  // false.
  return v && is_truthy(*v);
}

std::optional<ScrollProbe> probe_scroll_sourced(ScannerState& s, const Rect& r) {
  auto [cx, cy] = r.centre();
  auto& c = s.connection;
  auto session = bound_session(s);
  if (!session) return std::nullopt;
  auto reply = c.send_command("Runtime.evaluate",
                              Json{{"expression", scroll_probe_call(cx, cy)}, {"returnByValue", true}}, *session,
                              kProbeTimeout);
  if (!reply) return std::nullopt;
  // The overlay's answer is used only when it is an array of four. Anything else, such as a page
  // without the hook, falls through to the layout metrics.
  if (const Json* v = result_value(*reply); v && v->is_array() && v->size() == 4) {
    // The overlay writes -1, -1 in the inner places when it found no scroller;
    // a real scrollTop is never negative.
    const Json& inner_x = (*v)[0];
    const Json& inner_y = (*v)[1];
    // Both places must be -1 to mark page_only. They are compared as doubles, so -1.0 matches too.
    bool page_only = inner_x.is_number() && inner_y.is_number() && inner_x.get<double>() == -1 &&
                     inner_y.get<double>() == -1;
    return ScrollProbe{*v, page_only};
  }
  auto metrics = c.send_command("Page.getLayoutMetrics", Json::object(), *session, kProbeTimeout);
  if (!metrics) return std::nullopt;
  // A static empty object keeps viewport pointing somewhere, so offset_of gives 0, 0 when the
  // reply has neither viewport.
  static const Json empty = Json::object();
  const Json* viewport = &empty;
  if (metrics->is_object()) {
    if (auto it = metrics->find("cssVisualViewport"); it != metrics->end() && it->is_object())
      viewport = &*it;
    else if (auto it2 = metrics->find("visualViewport"); it2 != metrics->end() && it2->is_object())
      viewport = &*it2;
  }
  // The fallback has the same shape as the overlay's no-scroller answer, with -1, -1 in the inner
  // places, and it is always page_only.
  return ScrollProbe{Json::array({-1, -1, offset_of(*viewport, "pageX"), offset_of(*viewport, "pageY")}), true};
}

std::optional<Json> probe_scroll_surfaces(ScannerState& s, const Rect& r) {
  auto probe = probe_scroll_sourced(s, r);
  if (!probe) return std::nullopt;
  // Only the offsets are kept; page_only is dropped.
  return std::move(probe->offsets);
}

std::optional<std::array<double, 4>> read_root_rect(const ScannerState& s) {
  // Needs entry "1" to be an object whose rect is an array of exactly four numbers. Any non-number
  // among them gives nullopt.
  auto entry = s.element_mapping.find("1");
  if (entry == s.element_mapping.end() || !entry->is_object()) return std::nullopt;
  auto rect = entry->find("rect");
  if (rect == entry->end() || !rect->is_array() || rect->size() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const Json& v = (*rect)[i];
    if (!v.is_number()) return std::nullopt;
    out[i] = v.get<double>();
  }
  return out;
}

std::string bound_tab_url(const ScannerState& s) {
  const std::string& bound = s.bound_id();
  if (bound.empty()) return {};
  // Reads the target list fresh on each call. The first entry whose id matches the bound id gives
  // the url.
  for (const Json& e : list_pages(s.port))
    if (entry_text(e, "id") == bound) return entry_text(e, "url");
  return {};
}

}  // namespace an::browser
