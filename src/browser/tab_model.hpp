// The bound tab and the tab list: keeping a live tab bound, re-creating it
// after a renderer crash, switching the binding, and the <all_tabs> text.
// Every operation expects the scanner mutex held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"

namespace an::browser {

// The bound tab's session, attaching when needed: "no tab bound yet"
// without a bound tab, the attach failure when attaching fails.
Result<std::string> bound_session(ScannerState& s);

// Makes sure a live tab is bound and prepared: re-creates a crashed bound
// tab, keeps a binding that is still listed and has not closed, else binds
// the closed tab's opener or neighbour, else adopts the first blank tab
// (neither in single-tab mode) or opens one; offers the logo to a bound
// tab that it opened itself or that the list names blank (the painting
// checks the page itself), and prepares the pages.
Status refresh_tabs(ScannerState& s);

// Replaces the bound tab, whose renderer died, by a new blank tab.
Status recreate_bound_tab(ScannerState& s);

// Binds the scanner to another open tab, brings it to the front and notes
// the tab that opened it.
Status switch_to_tab(ScannerState& s, const std::string& target_id);

// Whether the bound tab has closed, or is closing: its session ended without
// a crash, or the target list no longer has it. False with no tab bound.
bool bound_tab_gone(ScannerState& s);

// The page entries the agent may see (only the bound tab in single-tab mode).
std::vector<Json> list_agent_tabs(const ScannerState& s);

// The <all_tabs> text, read fresh; updates the numbering.
std::string build_all_tabs_text(ScannerState& s);

// The target id of tab [number] of the last list, or the refusal text.
Result<std::string> resolve_tab_number(const ScannerState& s, std::int64_t number);

}  // namespace an::browser
