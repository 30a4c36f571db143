#pragma once

#include <filesystem>

namespace an {

// The directory that holds `file`: "." when the path has no parent of its own
// (empty, or a root); a bare file name gives the empty path, so that later
// joins stay relative to the working directory.
inline std::filesystem::path parent_dir_of(const std::filesystem::path& file) {
  if (file.empty() || file == file.root_path()) return ".";
  return file.parent_path();
}

}  // namespace an
