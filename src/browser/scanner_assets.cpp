/*
 * Works out where a scanner finds its files from the browser asset directory, and builds the
 * overlay script from the glow style sheet and script. The glow paths from scanner_paths feed
 * overlay_script_for, whose first call fixes the script for every later caller, whatever paths
 * they pass.
 */
#include "browser/scanner_assets.hpp"

#include <mutex>
#include <system_error>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

namespace fs = std::filesystem;

// Example: base_dir "/a/pkg/browser" gives config "/a/pkg/tree/element.config.json" and logo
// "/a/logo/logo.html".
ScannerPaths scanner_paths(const fs::path& base_dir, const std::optional<fs::path>& out_dir) {
  ScannerPaths p;
  fs::path parent = base_dir.parent_path();
  p.config = parent / "tree" / "element.config.json";
  p.logo = parent.parent_path() / "logo" / "logo.html";
  if (out_dir) {
    p.out_dir = *out_dir;
  } else {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read, out_dir falls back to the relative "debug/scans".
    if (ec) cwd.clear();
    p.out_dir = cwd / "debug" / "scans";
  }
  p.glow_css = base_dir / "glow" / "glow.css";
  p.glow_js = base_dir / "glow" / "glow.js";
  return p;
}

std::string build_overlay_script(const fs::path& css, const fs::path& js) {
  auto css_text = read_utf8_file(css);
  if (!css_text) return {};
  auto js_text = read_utf8_file(js);
  if (!js_text) return {};
  // Quoting the CSS as a JSON string keeps it a valid script literal, defined before the glow
  // script runs.
  std::string out = "var CORVANE_CSS = ";
  append_json_string(out, *css_text);
  out += ";\n";
  out += *js_text;
  return out;
}

const std::string& overlay_script_for(const fs::path& css, const fs::path& js) {
  static std::once_flag once;
  static std::string script;
  // An empty result from a failed build is cached too: later calls never retry.
  std::call_once(once, [&] { script = build_overlay_script(css, js); });
  return script;
}

}  // namespace an::browser
