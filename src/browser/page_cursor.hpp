// The on-page cursor and the page probes, driven through the overlay's
// hooks. None of these fail: each has a neutral answer for every failure.
// All expect the scanner mutex held.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "browser/page_hooks.hpp"
#include "browser/scanner_state.hpp"

namespace an::browser {

// Sends the expression to every attached tab without waiting for answers.
void evaluate_in_all_sessions(ScannerState& s, std::string_view expression);

// Sends the expression to the bound tab without waiting for an answer. The
// cursor, its press and its bubble are drawn here only: each tab's overlay
// shows what the agent did in that tab, so a tab the agent comes back to
// (an opener after its popup closed) never shows where it acted elsewhere.
void evaluate_in_bound_tab(ScannerState& s, std::string_view expression);

// Puts the cursor back at the point it was last sent to in the bound tab,
// or parks it there when it was sent nowhere in that tab.
void restore_cursor(ScannerState& s);

// Glides the cursor to the rectangle's centre in the bound tab; whether the
// page reports that it moved.
bool move_cursor_to(ScannerState& s, const Rect& r);

// [innerX, innerY, pageX, pageY] of the scrollable surfaces under the
// rectangle's centre; the page offsets with -1, -1 when the page has no
// overlay; none when the tab cannot be asked.
std::optional<Json> probe_scroll_surfaces(ScannerState& s, const Rect& r);

// A probe with where its answer came from. `page_only` is set when no inner
// surface was read under the point (the page has no overlay, or the overlay
// found no scroller it may look into, such as the inside of a frame of
// another origin): then only the page's own offsets can show movement, and
// a wheel turn that moved something else goes unseen.
struct ScrollProbe {
  Json offsets;  // [innerX, innerY, pageX, pageY]
  bool page_only = false;
};
std::optional<ScrollProbe> probe_scroll_sourced(ScannerState& s, const Rect& r);

// [x, y, w, h] of element [1] of the last scan (the viewport), if any.
std::optional<std::array<double, 4>> read_root_rect(const ScannerState& s);

// The bound tab's current URL from the target list; "" when unknown.
std::string bound_tab_url(const ScannerState& s);

}  // namespace an::browser
