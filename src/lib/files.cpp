#include "lib/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace an
