// Reading and writing whole files the way every subsystem needs: opened
// close-on-exec, so that a browser started meanwhile by another thread
// cannot inherit them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A descriptor of our own, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// The folder at `p` (links followed: it is the caller's own place), or the
// working folder for an empty path. The errno on failure.
std::expected<UniqueFd, int> open_folder(const std::filesystem::path& p);

// The folder `name` inside the open folder `dir`, never through a link:
// a link there fails with ELOOP, anything else that is not a folder with
// ENOTDIR. What is opened stays that folder whatever is renamed or swapped
// in its place afterwards, so work done relative to it cannot leave it.
std::expected<UniqueFd, int> open_folder_at(int dir, const char* name);

// Makes the folders of the relative path `below` under `base` (which must
// exist), one at a time with `mode` before the umask, never through a
// symbolic link: an existing component must be a real folder. A link in the
// way fails with ELOOP, anything else that is not a folder with ENOTDIR; it
// is never entered. The last folder, open; or the errno of the first failure.
std::expected<UniqueFd, int> open_folders_below(int base, const std::filesystem::path& below, unsigned mode = 0777);
std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& below,
                                            unsigned mode = 0777);

// The names in the open folder, "." and ".." left out. The errno on failure.
std::expected<std::vector<std::string>, int> folder_names(int dir);

// An entry that could not be removed: its path relative to the folder
// emptied, and the errno.
struct RemoveFailure {
  std::string path;
  int error = 0;
};

// Removes every entry of the open folder: a folder with all it holds, a
// link or anything else as itself. Every step works relative to open
// descriptors and no link is ever followed, so an entry swapped for a link
// meanwhile goes as a link and nothing outside the folder is reached. An
// entry that vanishes meanwhile is skipped.
std::expected<void, RemoveFailure> empty_folder_at(int dir);

// Writes all of `bytes` to the descriptor, repeating interrupted and short
// writes; false when a write fails or accepts nothing.
bool write_all(int fd, std::string_view bytes);

// The regular file `name` in the open folder `dir`, opened with `flags`
// (O_RDONLY, or O_WRONLY with O_CREAT and the like; `mode` for a new file),
// close-on-exec. Never through a link: a link in its place fails with ELOOP.
// Never waiting: what is not a regular file (a FIFO, a socket, a device, a
// folder) is opened without blocking, if at all, and fails with EINVAL, so
// that another program cannot hold the caller on it nor feed it text.
std::expected<UniqueFd, int> open_regular_file_at(int dir, const char* name, int flags, unsigned mode = 0666);

// The whole regular file at `p`: its folder opened as `open_folder` does
// (the caller's own place), the file itself as `open_regular_file_at` does.
// The errno on failure; ENOENT when nothing is there.
std::expected<std::string, int> read_regular_file(const std::filesystem::path& p);

// Replaces the file's content (created with mode 0666 before the umask).
// The file is opened as `open_regular_file_at` does: a link in its place is
// not followed (the link's target stays as it was) and a FIFO is not waited
// on; the write fails.
bool write_file(const std::filesystem::path& p, std::string_view bytes);

// Appends to the file (created with mode 0666 before the umask); a link or
// anything else that is not a regular file in its place fails the same way.
bool append_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace an
