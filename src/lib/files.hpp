// Reading and writing whole files the way every subsystem needs: opened
// close-on-exec, so that a browser started meanwhile by another thread
// cannot inherit them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace an {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& p);

// The whole file when it is not a directory and holds valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);

// Creates or truncates the file and writes `text` whole, readable by its
// owner only (0600, also when it existed with a wider mode). A symbolic link
// in the last place is refused. OSError with the system's error text.
Status write_private_file(const std::filesystem::path& p, std::string_view text);

// Makes the folders of the relative path `below` under `base` (which must
// exist), one at a time with `mode` before the umask, never through a
// symbolic link: an existing component must be a real folder. A link in the
// way fails with ELOOP, anything else that is not a folder with ENOTDIR; it
// is never entered. The errno of the first failure.
std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& below,
                                            unsigned mode = 0777);

// Writes all of `bytes` to the descriptor, repeating interrupted and short
// writes; false when a write fails or accepts nothing.
bool write_all(int fd, std::string_view bytes);

// Replaces the file's content (created with mode 0666 before the umask).
bool write_file(const std::filesystem::path& p, std::string_view bytes);

// Appends to the file (created with mode 0666 before the umask).
bool append_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace an
