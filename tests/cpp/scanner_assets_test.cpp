/*
 * Checks how scanner_paths places the glow files, element config, logo page and output folder
 * around a browser directory, and how build_overlay_script joins a CSS and a JS file into one
 * script, using files written into a per-process temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/scanner_assets.hpp"

namespace fs = std::filesystem;
using namespace an::browser;

TEST(ScannerAssets, PathsFromTheBrowserDirectory) {
  auto p = scanner_paths("/pkg/browser", std::nullopt);
  EXPECT_EQ(p.glow_css, "/pkg/browser/glow/glow.css");
  EXPECT_EQ(p.glow_js, "/pkg/browser/glow/glow.js");
  // Config is found under the browser directory's parent and the logo one level higher, so
  // "/pkg/browser" leads to "/logo/logo.html".
  EXPECT_EQ(p.config, "/pkg/tree/element.config.json");
  EXPECT_EQ(p.logo, "/logo/logo.html");
  EXPECT_EQ(p.out_dir, fs::current_path() / "debug" / "scans");
  // A given output folder is kept as it is, even when relative.
  EXPECT_EQ(scanner_paths("/pkg/browser", fs::path("rel/out")).out_dir, "rel/out");
  auto bare = scanner_paths("browser", std::nullopt);
  EXPECT_EQ(bare.config, "tree/element.config.json");
  EXPECT_EQ(bare.logo, "logo/logo.html");
}

TEST(ScannerAssets, OverlayScript) {
  fs::path dir = fs::temp_directory_path() / ("overlay_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; };
  write("a.css", "a::before { content: \"\\201C\"; }\nb {}\n");
  write("a.js", "window.x = 1;\n// \"kept\" as it is\n");
  // The CSS becomes an escaped string literal assigned to CORVANE_CSS, and the JS follows
  // unchanged.
  EXPECT_EQ(build_overlay_script(dir / "a.css", dir / "a.js"),
            "var CORVANE_CSS = \"a::before { content: \\\"\\\\201C\\\"; }\\nb {}\\n\";\n"
            "window.x = 1;\n// \"kept\" as it is\n");
  // Invalid UTF-8, a missing file or a directory each give an empty script.
  write("bad.js", "ok \xff\xfe");
  EXPECT_EQ(build_overlay_script(dir / "a.css", dir / "bad.js"), "");
  EXPECT_EQ(build_overlay_script(dir / "a.css", dir / "missing.js"), "");
  EXPECT_EQ(build_overlay_script(dir / "missing.css", dir / "a.js"), "");
  EXPECT_EQ(build_overlay_script(dir, dir / "a.js"), "");
  fs::remove_all(dir);
}
