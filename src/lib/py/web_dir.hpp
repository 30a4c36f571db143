// The web package directory the module reads its assets from: the
// CORVANE_WEB_DIR environment variable, else the directory of the module file.
#pragma once

#include <filesystem>

#include "lib/error.hpp"

namespace an::py {

// Resolved once per process; a failed resolution is returned (a carried
// Python exception) and the next call tries again. Needs the Python lock.
Result<std::filesystem::path> resolve_web_dir();
Result<std::filesystem::path> resolve_browser_dir();

}  // namespace an::py
