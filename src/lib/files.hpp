// Reading whole files the way every subsystem needs: opened close-on-exec,
// so that a browser started meanwhile by another thread cannot inherit them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace an {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& p);

// The whole file when it is not a directory and holds valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);

}  // namespace an
