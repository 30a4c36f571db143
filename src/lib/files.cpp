/*
 * Whole-file reading and writing, and folder walking through open descriptors, built directly on
 * POSIX calls. Every open retries on EINTR and sets close-on-exec, and UniqueFd holds each
 * descriptor so that early returns close it. The careful paths (read_regular_file, write_file,
 * append_file, open_folders_below, empty_folder_at) first open a folder. They then resolve one
 * name at a time inside it with openat, mkdirat, fstatat and unlinkat, refusing links, so each
 * step stays within a folder already opened. Failures come back as an errno, a bool, a
 * RemoveFailure with a relative path, or an OS Error.
 */
#include "lib/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lib/unicode.hpp"

namespace an {

namespace {

// Reads what is left of the descriptor, repeating interrupted reads.
std::expected<std::string, int> read_rest(int fd) {
  std::string out;
  // A 64 KiB chunk on the stack; a 100000-byte file takes two reads that append 65536 and 34464
  // bytes, then a zero-length read ends the loop.
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // A zero-length read means end of file, so an empty file yields an empty string rather than a
    // failure.
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& p) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // Taking ownership here closes the descriptor on both returns below, including a failed read.
  UniqueFd file(fd);
  auto text = read_rest(fd);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
  std::error_code ec;
  // An error from is_directory lands in ec and counts as not a directory, leaving the decision to
  // read_file's own open.
  if (std::filesystem::is_directory(p, ec)) return std::nullopt;
  auto text = read_file(p);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return text;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing counts as a failure; otherwise the loop could spin forever
    // without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void UniqueFd::reset() {
  // Setting -1 after closing makes reset idempotent, so the destructor after release or after a
  // move does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The file is opened in its folder's descriptor, so that only its own
// name is looked up there.
bool write_with_flags(const std::filesystem::path& p, std::string_view bytes, int flags) {
  // For a bare name such as "notes.txt" the parent path is empty, and open_folder opens the
  // working folder.
  auto dir = open_folder(p.parent_path());
  if (!dir) return false;
  auto file = open_regular_file_at(dir->get(), p.filename().c_str(), O_WRONLY | O_CREAT | flags);
  if (!file) return false;
  bool ok = write_all(file->get(), bytes);
  // A failing close counts as a failed write; release hands the descriptor over so that it is
  // closed exactly once.
  if (::close(file->release()) != 0) ok = false;
  return ok;
}

}  // namespace

std::expected<UniqueFd, int> open_regular_file_at(int dir, const char* name, int flags, unsigned mode) {
  int fd;
  // O_NONBLOCK keeps a FIFO open from waiting for a peer, and O_NOFOLLOW makes a link in the last
  // place fail with ELOOP; both flags stay set on the returned descriptor.
  do fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  // A FIFO without a reader or a socket (ENXIO) and a folder (EISDIR)
  // cannot even be opened for writing: refused as what they are, not files.
  if (fd < 0) return std::unexpected(errno == ENXIO || errno == EISDIR ? EINVAL : errno);
  UniqueFd file(fd);
  struct stat st{};
  // fstat checks the object actually opened, not a name that could have been swapped since.
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  // On this return the UniqueFd closes the descriptor that was not a regular file.
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return file;
}

std::expected<std::string, int> read_regular_file(const std::filesystem::path& p) {
  auto dir = open_folder(p.parent_path());
  if (!dir) return std::unexpected(dir.error());
  auto file = open_regular_file_at(dir->get(), p.filename().c_str(), O_RDONLY);
  if (!file) return std::unexpected(file.error());
  return read_rest(file->get());
}

bool write_file(const std::filesystem::path& p, std::string_view bytes) { return write_with_flags(p, bytes, O_TRUNC); }

bool append_file(const std::filesystem::path& p, std::string_view bytes) {
  return write_with_flags(p, bytes, O_APPEND);
}

namespace {

// O_DIRECTORY makes opening anything but a folder fail with ENOTDIR.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Reads errno straight after the failing open, before anything else can change it.
std::expected<UniqueFd, int> opened(int fd) {
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

}  // namespace

std::expected<UniqueFd, int> open_folder(const std::filesystem::path& p) {
  int fd;
  do fd = ::open(p.empty() ? "." : p.c_str(), kFolderFlags);
  while (fd < 0 && errno == EINTR);
  return opened(fd);
}

std::expected<UniqueFd, int> open_folder_at(int dir, const char* name) {
  int fd;
  do fd = ::openat(dir, name, kFolderFlags | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  // Linux answers a link with ENOTDIR when a folder is asked for; the
  // caller is told it met a link.
  struct stat st{};
  // fstatat without following links tells a link apart from other non-folders; only a confirmed
  // link is turned into ELOOP.
  if (fd < 0 && errno == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(ELOOP);
  return opened(fd);
}

std::expected<UniqueFd, int> open_folders_below(int base, const std::filesystem::path& below, unsigned mode) {
  // Works on a duplicate, so that replacing `at` at each step never closes the caller's base.
  int dup = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(errno);
  UniqueFd at(dup);
  for (const auto& part : below) {
    // Iterating "a/b/" yields "a", "b" and an empty last part, which is skipped like ".".
    if (part.empty() || part == ".") continue;
    // An existing entry is accepted here; open_folder_at then refuses it when it is a link or not
    // a folder.
    if (::mkdirat(at.get(), part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return std::unexpected(errno);
    auto next = open_folder_at(at.get(), part.c_str());
    if (!next) return std::unexpected(next.error());
    // The move assignment closes the previous level's folder, so only one descriptor is held at a
    // time.
    at = std::move(*next);
  }
  return at;
}

std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& below,
                                            unsigned mode) {
  auto top = open_folder(base);
  if (!top) return std::unexpected(top.error());
  // Only success matters here; the last folder's descriptor closes when `made` goes out of scope.
  auto made = open_folders_below(top->get(), below, mode);
  if (!made) return std::unexpected(made.error());
  return {};
}

std::expected<std::vector<std::string>, int> folder_names(int dir) {
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate keeps the caller's
  // `dir` open.
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    ::close(dup);
    return std::unexpected(e);
  }
  // The duplicate shares its reading position with `dir`: start at the top.
  ::rewinddir(d);
  std::vector<std::string> names;
  // errno is cleared before each readdir so that a null return at the end of the listing (errno 0)
  // is told apart from an error.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return std::unexpected(e);
  return names;
}

std::expected<void, RemoveFailure> empty_folder_at(int dir) {
  auto names = folder_names(dir);
  // An empty path in the failure means the folder itself could not be listed.
  if (!names) return std::unexpected(RemoveFailure{"", names.error()});
  for (const std::string& name : *names) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(RemoveFailure{name, errno});
    }
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      auto sub = open_folder_at(dir, name.c_str());
      if (sub) {
        // Errors from deeper levels get this name prefixed, so a failure on "y/z" inside "x" is
        // reported as "x/y/z".
        if (auto emptied = empty_folder_at(sub->get()); !emptied)
          return std::unexpected(RemoveFailure{
              emptied.error().path.empty() ? name : name + "/" + emptied.error().path, emptied.error().error});
        // unlinkat removes a folder only with AT_REMOVEDIR, and only once it is empty.
        flags = AT_REMOVEDIR;
      } else if (sub.error() == ENOENT) {
        continue;
      } else if (sub.error() != ELOOP && sub.error() != ENOTDIR) {
        return std::unexpected(RemoveFailure{name, sub.error()});
      }
      // ELOOP or ENOTDIR: no longer a folder; it goes as what it is now.
    }
    // With flags 0 this removes a link, a file, or a former folder now replaced by something else;
    // ENOENT means it vanished and is ignored.
    if (::unlinkat(dir, name.c_str(), flags) != 0 && errno != ENOENT)
      return std::unexpected(RemoveFailure{name, errno});
  }
  return {};
}

Status write_private_file(const std::filesystem::path& p, std::string_view text) {
  int fd;
  // The 0600 mode applies only when the file is created here, and O_NOFOLLOW refuses a link in the
  // last place.
  do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ErrorKind::OS, std::strerror(errno));
  // errno is saved before close, which could overwrite it.
  auto failed = [fd] {
    const int e = errno;
    ::close(fd);
    return fail(ErrorKind::OS, std::strerror(e));
  };
  // fchmod narrows the mode of a file that already existed, which the mode given to open would not
  // change.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, text)) return failed();
  if (::close(fd) != 0) return fail(ErrorKind::OS, std::strerror(errno));
  return {};
}

}  // namespace an
