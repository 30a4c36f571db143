// The browser's DevTools HTTP endpoints on 127.0.0.1: the version record
// (which names the WebSocket), the target list, opening and closing tabs,
// and the wait for a freshly started browser. One request per connection,
// HTTP/1.1 without redirects, chunks or TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::browser {

// The clock seam of the polling loops.
struct Ticker {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static const Ticker& real();
};

// Sleeps the whole duration, resuming after signals.
void sleep_fully(std::chrono::milliseconds d);

// The request text sent for `method` and `path` (no body, also for PUT).
std::string devtools_request_text(std::uint16_t port, std::string_view method, std::string_view path);

// The Content-Length of a response head: the first line named
// content-length (any case) whose value parses; none when no line does.
std::optional<std::uint64_t> content_length_of(std::string_view head);

// One request; the body parsed as JSON, or the body text as a JSON string
// when it is not JSON. Failures read "{method} {path}: {reason}".
Result<Json> devtools_request(std::uint16_t port, std::string_view path, std::string_view method);

// The "page" entries of /json/list, whole, in the browser's order; empty on
// any failure.
std::vector<Json> list_pages(std::uint16_t port);
bool is_target_listed(std::uint16_t port, std::string_view target_id);

// "about:blank" and other texts as a /json/new? argument: every byte but
// ASCII letters, digits, '-', '.' and '_' as %XX.
std::string percent_encode(std::string_view text);

// Opens a blank tab and waits until it is listed; its target id.
Result<std::string> open_target(std::uint16_t port, const Ticker& ticker = Ticker::real());
// Closes a target; true once it left the list, false when still listed.
Result<bool> close_target(std::uint16_t port, std::string_view target_id,
                          const Ticker& ticker = Ticker::real());

struct ReadyWait {
  // Runs the pending Python signal handlers; an error ends the wait with it.
  std::function<Status()> check_signals;
  // False once the browser we started has exited: the wait then gives up
  // after one last look instead of running out its time.
  std::function<bool()> still_running;
  std::chrono::milliseconds limit{30000};
  const Ticker* ticker = &Ticker::real();
};

// True once the browser names its WebSocket and lists at least one page,
// false when it did not within the limit, or the signal handler's error.
Result<bool> wait_devtools_ready(std::uint16_t port, const ReadyWait& wait);

// Loopback TCP helpers shared with the launch probe.
// A connected socket (close-on-exec) or the system error text.
Result<int> dial_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace an::browser
