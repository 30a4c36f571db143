// The scan as Python's BrowserScanner and the agent driver run it.
#pragma once

#include <string>

#include "tree/scanner_py.hpp"

namespace an::tree {

// One scan with the crash retry, the frontend callback and the timing.
// Called with the Python lock held; returns with it held.
Result<std::string> run_scan(const browser::ScannerHandle& h);

}  // namespace an::tree
