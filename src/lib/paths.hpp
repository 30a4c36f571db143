#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace an {

// The directory that holds `file`: "." when the path has no parent of its own
// (empty, or a root); a bare file name gives the empty path, so that later
// joins stay relative to the working directory.
inline std::filesystem::path parent_dir_of(const std::filesystem::path& file) {
  if (file.empty() || file == file.root_path()) return ".";
  return file.parent_path();
}

// The scratchpad folder of a session: base/"scratchpad", then the session's
// own folder when there is one. `base` is the package directory.
inline std::filesystem::path scratchpad_dir(const std::filesystem::path& base,
                                            const std::optional<std::string>& session) {
  std::filesystem::path dir = base / "scratchpad";
  if (session) dir /= *session;
  return dir;
}

}  // namespace an
