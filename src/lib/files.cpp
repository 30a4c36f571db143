#include "lib/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lib/unicode.hpp"

namespace an {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
  std::error_code ec;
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
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

bool write_with_flags(const std::filesystem::path& p, std::string_view bytes, int flags) {
  int fd;
  do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool write_file(const std::filesystem::path& p, std::string_view bytes) { return write_with_flags(p, bytes, O_TRUNC); }

bool append_file(const std::filesystem::path& p, std::string_view bytes) {
  return write_with_flags(p, bytes, O_APPEND);
}

std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& below,
                                            unsigned mode) {
  std::filesystem::path at = base;
  for (const auto& part : below) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    if (errno != EEXIST) return std::unexpected(errno);
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  }
  return {};
}

Status write_private_file(const std::filesystem::path& p, std::string_view text) {
  int fd;
  do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ErrorKind::OS, std::strerror(errno));
  auto failed = [fd] {
    const int e = errno;
    ::close(fd);
    return fail(ErrorKind::OS, std::strerror(e));
  };
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, text)) return failed();
  if (::close(fd) != 0) return fail(ErrorKind::OS, std::strerror(errno));
  return {};
}

}  // namespace an
