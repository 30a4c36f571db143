/*
 * Talks plain HTTP/1.1 to the browser's DevTools endpoints on the loopback address. dial_loopback
 * opens a non-blocking TCP connection bounded by a time-out and then makes it blocking again.
 * devtools_request sends one request with Connection: close, reads the header block, then reads
 * the body by Content-Length or to end of stream, and parses it as JSON. The list, open, close and
 * readiness helpers build on that request and poll through a Ticker, whose clock and sleep
 * Ticker::real backs with the steady clock and sleep_fully.
 */
#include "browser/devtools_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/files.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

namespace {

// recv reads up to kChunk bytes at a time; header reading gives up once more than kMaxHead bytes
// have come with no blank line.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMaxHead = 65536;
// Bounds the connect, and through SO_RCVTIMEO/SO_SNDTIMEO each single send or recv, not the
// request as a whole.
constexpr auto kIoTimeout = std::chrono::milliseconds(5000);

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

// Splits milliseconds into seconds and microseconds, e.g. 1500 ms becomes 1 s and 500000 us.
void set_io_timeouts(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One read of up to kChunk bytes appended to `buf`: the count (0 at end of
// stream) or -errno.
long read_some(int fd, std::string& buf) {
  // The buffer grows by kChunk before the recv and shrinks to what arrived. errno is captured
  // before the resize, so -errno is recv's; a receive time-out also comes back negative.
  std::size_t old = buf.size();
  buf.resize(old + kChunk);
  ssize_t n;
  do n = ::recv(fd, buf.data() + old, kChunk, 0);
  while (n < 0 && errno == EINTR);
  int e = errno;
  buf.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n < 0 ? -e : n;
}


std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}


}  // namespace

// Built once on first use and shared by every caller.
const Ticker& Ticker::real() {
  static const Ticker t{[] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { sleep_fully(d); }};
  return t;
}

// A signal does not shorten the sleep, because nanosleep restarts with the remaining time. For
// example, 1250 ms becomes {1 s, 250000000 ns}.
void sleep_fully(std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  timespec req{static_cast<time_t>(d.count() / 1000), static_cast<long>((d.count() % 1000) * 1000000)};
  timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// The socket is non-blocking so that `timeout` bounds the connect; EINPROGRESS and EINTR go on to
// the poll wait below.
Result<int> dial_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ErrorKind::Scanner, errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    int e = errno;
    ::close(fd);
    return fail(ErrorKind::Scanner, errno_text(e));
  }
  // The time left is recomputed on every pass, so a poll that times out (n == 0) ends on the next
  // pass with ETIMEDOUT. Once the socket is writable, SO_ERROR holds the connect's own result.
  if (rc != 0) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return fail(ErrorKind::Scanner, errno_text(ETIMEDOUT));
      }
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        return fail(ErrorKind::Scanner, errno_text(e));
      }
      if (n == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        ::close(fd);
        return fail(ErrorKind::Scanner, errno_text(err));
      }
      break;
    }
  }
  // Back to blocking, so later send and recv calls wait up to the SO_*TIMEO limits.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string devtools_request_text(std::uint16_t port, std::string_view method, std::string_view path) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", method, path, port);
}

// Scans line by line and accepts CRLF or bare LF. The header name matches case-insensitively and a
// leading '+' is allowed. A value that does not parse is skipped, so a later Content-Length line
// can still win; the status line has no colon and is skipped.
std::optional<std::uint64_t> content_length_of(std::string_view head) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!ascii_iequal(line.substr(0, colon), "content-length")) continue;
    if (auto v = parse_decimal_u64(trim_ws(line.substr(colon + 1)), {.plus_sign = true})) return v;
  }
  return std::nullopt;
}

// Every failure text is prefixed with the method and path, e.g. "PUT /json/new?...: why".
Result<Json> devtools_request(std::uint16_t port, std::string_view path, std::string_view method) {
  auto failure = [&](std::string_view why) { return failf(ErrorKind::Scanner, "{} {}: {}", method, path, why); };
  auto dialed = dial_loopback(port, kIoTimeout);
  if (!dialed) return failure(dialed.error().message);
  UniqueFd sock(*dialed);
  set_io_timeouts(sock.get(), kIoTimeout);

  const std::string request = devtools_request_text(port, method, path);
  std::size_t sent = 0;
  // Partial sends loop. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal,
  // and a zero-byte send is reported as EPIPE too.
  while (sent < request.size()) {
    ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(errno_text(n < 0 ? errno : EPIPE));
    sent += static_cast<std::size_t>(n);
  }

  std::string buf;
  std::size_t head_end = std::string::npos;
  // The terminator is searched before the end-of-stream check, so a last read that carries it
  // still succeeds. Bytes after it belong to the body.
  for (;;) {
    long n = read_some(sock.get(), buf);
    if (n < 0) return failure(errno_text(static_cast<int>(-n)));
    if (buf.size() >= 4) {
      std::size_t at = buf.find("\r\n\r\n");
      if (at != std::string::npos) {
        head_end = at + 4;
        break;
      }
    }
    if (n == 0) return failure("connection closed before http headers");
    if (buf.size() > kMaxHead) return failure("http headers too large");
  }

  const std::string head = utf8_lossy(std::string_view(buf).substr(0, head_end));
  std::string body = buf.substr(head_end);
  // The body is read up to Content-Length and cut to it: with length 10 and 4096 bytes read, 10
  // remain. With no length it is read until end of stream, and a read error also ends it.
  if (auto length = content_length_of(head)) {
    while (body.size() < *length) {
      long n = read_some(sock.get(), body);
      if (n < 0) return failure(errno_text(static_cast<int>(-n)));
      if (n == 0) return failure("connection closed before full body");
    }
    body.resize(static_cast<std::size_t>(*length));
  } else {
    while (read_some(sock.get(), body) > 0) {
    }
  }

  // A body that is not JSON comes back as a JSON string holding its text.
  std::string text = utf8_lossy(body);
  Json parsed = parse_json(trim_ws(text));
  if (parsed.is_discarded()) return Json(std::move(text));
  return parsed;
}

// A failed request or a non-array answer gives an empty list. Only entries whose type is "page"
// are kept.
std::vector<Json> list_pages(std::uint16_t port) {
  std::vector<Json> pages;
  auto answer = devtools_request(port, "/json/list", "GET");
  if (!answer || !answer->is_array()) return pages;
  for (auto& entry : *answer) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    if (type != entry.end() && type->is_string() && type->get_ref<const std::string&>() == "page")
      pages.push_back(std::move(entry));
  }
  return pages;
}

// Each call makes a fresh /json/list request.
bool is_target_listed(std::uint16_t port, std::string_view target_id) {
  for (const auto& page : list_pages(port)) {
    auto id = page.find("id");
    std::string_view text = (id != page.end() && id->is_string()) ? std::string_view(id->get_ref<const std::string&>()) : "";
    if (text == target_id) return true;
  }
  return false;
}

// Letters, digits, '-', '.' and '_' stay as they are; every other byte becomes %XX in upper-case
// hex, e.g. "about:blank" becomes "about%3Ablank".
std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Opens a blank tab with PUT /json/new. It then checks up to 20 times, sleeping 250 ms after each
// miss (about 5 s), until the returned id shows up in the page list.
Result<std::string> open_target(std::uint16_t port, const Ticker& ticker) {
  auto answer = devtools_request(port, "/json/new?" + percent_encode("about:blank"), "PUT");
  if (!answer) return failf(ErrorKind::Scanner, "could not open a tab on port {}: {}", port, answer.error().message);
  std::string id;
  if (answer->is_object()) {
    auto it = answer->find("id");
    if (it != answer->end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) return fail(ErrorKind::Scanner, "Chrome did not return the new tab's target id");
  for (int i = 0; i < 20; ++i) {
    if (is_target_listed(port, id)) return id;
    ticker.sleep(std::chrono::milliseconds(250));
  }
  return failf(ErrorKind::Scanner, "opened tab {} on port {} but it never appeared", id, port);
}

// The error case covers only the close request itself. After that it checks at once, then up to 19
// more times 100 ms apart, and returns false after one more 100 ms sleep if the tab is still
// listed.
Result<bool> close_target(std::uint16_t port, std::string_view target_id, const Ticker& ticker) {
  auto answer = devtools_request(port, fmt::format("/json/close/{}", target_id), "GET");
  if (!answer) return std::unexpected(answer.error());
  for (int i = 0; i < 20; ++i) {
    if (i > 0) ticker.sleep(std::chrono::milliseconds(100));
    if (!is_target_listed(port, target_id)) return true;
  }
  ticker.sleep(std::chrono::milliseconds(100));
  return false;
}

// Ready means /json/version has a non-empty webSocketDebuggerUrl and the page list holds at least
// one page.
Result<bool> wait_devtools_ready(std::uint16_t port, const ReadyWait& wait) {
  const Ticker& t = *wait.ticker;
  const auto deadline = t.now() + wait.limit;
  auto ready = [&] {
    auto version = devtools_request(port, "/json/version", "GET");
    if (!version || !version->is_object()) return false;
    auto url = version->find("webSocketDebuggerUrl");
    if (url == version->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return false;
    return !list_pages(port).empty();
  };
  for (;;) {
    // Read before the probe: a browser that answers and then exits still counts.
    bool running = !wait.still_running || wait.still_running();
    if (ready()) return true;
    // A browser that has stopped ends the wait only after a probe fails.
    if (!running) return false;
    if (t.now() >= deadline) return false;
    // An error from check_signals ends the wait with that error; otherwise the next probe comes 50
    // ms later.
    if (wait.check_signals) {
      if (auto s = wait.check_signals(); !s) return std::unexpected(s.error());
    }
    t.sleep(std::chrono::milliseconds(50));
  }
}

}  // namespace an::browser
