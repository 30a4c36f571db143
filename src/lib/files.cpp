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
  if (::fchmod(fd, 0600) != 0) return failed();
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(ErrorKind::OS, std::strerror(errno));
  return {};
}

}  // namespace an
