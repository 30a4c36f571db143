// A folder of a test's own under the temporary directory, for the tests
// that need real files: what a test makes there goes with the folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace an::testkit {

// A folder under the temporary directory, removed with everything in it.
// It is made by whoever first needs it there.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view tag = "an-test")
      : path(std::filesystem::temp_directory_path() /
             fmt::format("{}-{}-{}", tag, ::getpid(), std::random_device{}())) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace an::testkit
