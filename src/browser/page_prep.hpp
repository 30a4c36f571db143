// Giving every agent tab the page overlay, and painting the logo page into
// the bound tab. Both expect the scanner mutex held.
#pragma once

#include <string>
#include <string_view>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"

namespace an::browser {

// Injects the overlay once per session and connection epoch into every tab
// the agent may see (into the current document and every later one), and
// makes a blank bound tab fetch its icon again. Never fails.
void prepare_page_targets(ScannerState& s);

// Paints logo.html into the bound tab whatever it shows, leaving its
// address alone: the host's explicit request. "" on success, also when there
// is no logo file.
Result<std::string> render_logo_page(ScannerState& s);

// Paints logo.html into the bound tab only while the tab shows a blank page
// that has finished loading. The last word is the page's own: the painting
// runs as one script in the document it would replace and does nothing
// unless that document is a blank surface, so a navigation committing in
// the meantime cannot be painted over; a blank page that refuses written
// markup is painted through its DevTools document node, which a later
// document voids. Before that, a tab with a navigation under way or a main
// frame that committed a real address is left alone. "" when painted or
// left alone, also when there is no logo file; the failure of reaching the
// tab ("no frame to render into", a command's) or of the painting in the
// page ("the start page could not be painted") otherwise. The start page is
// decoration: every caller goes on without it.
Result<std::string> paint_logo_if_blank(ScannerState& s);

// paint_logo_if_blank for the paths that only offer the start page (the
// tab refresh, a new blank tab): its failure leaves a blank page, which is
// still a working tab, so it is dropped here, the same way for each of them.
void offer_start_page(ScannerState& s);

// The painting script for `html`: "painted", "left" (not a finished blank
// page) or "refused" (the page allows no written markup; nothing changed).
std::string logo_paint_script(std::string_view html);

}  // namespace an::browser
