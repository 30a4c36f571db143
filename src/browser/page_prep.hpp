// Giving every agent tab the page overlay, and painting the logo page into
// the bound tab. Both expect the scanner mutex held.
#pragma once

#include <string>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"

namespace an::browser {

// Injects the overlay once per session and connection epoch into every tab
// the agent may see (into the current document and every later one), and
// makes a blank bound tab fetch its icon again. Never fails.
void prepare_page_targets(ScannerState& s);

// Paints logo.html into the bound tab, leaving its address alone. "" on
// success, also when there is no logo file.
Result<std::string> render_logo_page(ScannerState& s);

}  // namespace an::browser
