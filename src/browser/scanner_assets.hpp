// Where a scanner finds its files, and the overlay script built from the
// overlay's style sheet and script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace an::browser {

struct ScannerPaths {
  std::filesystem::path config;    // tree/element.config.json beside the browser assets
  std::filesystem::path logo;      // logo/logo.html beside the package directory
  std::filesystem::path out_dir;   // as given, else <cwd>/debug/scans
  std::filesystem::path glow_css;  // <base>/glow/glow.css
  std::filesystem::path glow_js;   // <base>/glow/glow.js
};

// `base_dir` is the browser asset directory (the package directory joined
// with "browser"). A path without a parent has the empty parent.
ScannerPaths scanner_paths(const std::filesystem::path& base_dir, const std::optional<std::filesystem::path>& out_dir);

// "var CORVANE_CSS = <css as a JSON string>;\n<js>", or "" when either file
// cannot be read whole as UTF-8.
std::string build_overlay_script(const std::filesystem::path& css, const std::filesystem::path& js);

// The overlay of this process: built from the first caller's paths, then
// fixed until the process ends.
const std::string& overlay_script_for(const std::filesystem::path& css, const std::filesystem::path& js);

}  // namespace an::browser
