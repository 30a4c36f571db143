// Launching a Chromium-family browser with its DevTools server on a known
// port, or attaching to the one already listening there; the blank-page
// helpers of the module functions.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools_http.hpp"
#include "lib/error.hpp"

namespace an::browser {

// The seams of a launch: the signal check of the readiness waits, the
// console, the clock and the child process.
struct LaunchHooks {
  std::function<Status()> check_signals;
  std::function<void(std::string_view)> print;  // one line, without its line feed
  const Ticker* ticker = &Ticker::real();
  std::chrono::milliseconds ready_limit{30000};
  // Starts the browser detached from us (output to the null device); its pid
  // or the system error text.
  std::function<Result<pid_t>(const std::string& program, const std::vector<std::string>& args)> spawn;
  // The executable to start; nothing when no browser is installed.
  std::function<std::optional<std::string>()> find_browser;
};

// Standard output, the real clock, posix_spawn and the installed browsers.
LaunchHooks default_launch_hooks();

// True when it launched a browser, false when it attached to one already
// listening. Failures carry the message for ScannerError, or the Python
// exception a signal handler raised during a wait.
Result<bool> launch_or_attach_chrome(std::uint16_t port, bool headless,
                                     const std::optional<std::string>& profile_dir, const LaunchHooks& hooks);

// Whether the browser on the port runs without a window, read from its
// version record; nothing when it does not say (or does not answer). A
// browser found on the port runs as it was started, whatever was asked.
std::optional<bool> browser_runs_headless(std::uint16_t port);
std::optional<bool> headless_from_version(const Json& version);

// Guarantees the browser lists a page: false when one was there already,
// true after opening one.
Result<bool> ensure_tab(std::uint16_t port, const Ticker& ticker = Ticker::real());

// HOME (when set and not empty), else USERPROFILE (when set), else nothing,
// joined with .corvane/chrome-{port}.
std::filesystem::path default_profile_dir(std::uint16_t port);

// The browser's arguments, in order (without the program itself).
std::vector<std::string> browser_arguments(std::uint16_t port, const std::filesystem::path& profile, bool headless,
                                           bool as_root);

// The first PATH entry holding an executable regular file of that name.
std::optional<std::string> find_in_path(std::string_view name);
std::optional<std::string> find_in_path(std::string_view name, std::string_view path_value);
// The installed browser this platform prefers.
std::optional<std::string> find_browser();

// The pid named by the profile's SingletonLock link (1..INT_MAX only).
std::optional<pid_t> read_lock_pid(const std::filesystem::path& profile);
// Whether the process runs (a zombie does not count). Browsers this process
// launched are reaped first, so an exited one is never taken for alive.
bool process_alive(pid_t pid);

// Names the profile in "Local State" unless the user renamed it; a file that
// exists but is not a JSON document is left as it is. Writes through a
// temporary file and a rename.
void brand_local_state(const std::filesystem::path& local_state);

// Starts `program` with `args` (spawn_child): its streams on the null
// device, no descriptor of ours inherited, a session of its own.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args);
// Collects the browsers this process launched that have exited; true when
// `pid` (one of ours) is among them or was collected before.
bool reap_launched(pid_t pid = 0);

// The addresses of a tab that shows no page of its own. is_blank_url (the
// host's is_blank_page) also counts the empty text; the tab model never
// does (see is_known_blank_url).
inline constexpr std::array<std::string_view, 5> kBlankSurfaces = {
    "about:blank", "edge://newtab/", "chrome://newtab/", "chrome://new-tab-page", "chrome://new-tab-page/"};
bool is_blank_url(std::string_view url);
// A blank surface named as such. The target list shows a tab's url as ""
// for a moment while a navigation commits, with the old page still in the
// tab: an empty url says nothing about what the tab shows.
bool is_known_blank_url(std::string_view url);
// The file's text with every run of white space as one space, trimmed; ""
// when it cannot be read as UTF-8 text.
std::string read_html_one_line(const std::filesystem::path& file);
// The parent directory, ignoring trailing separators; empty for a root or a
// single name.
std::filesystem::path parent_dir(const std::filesystem::path& p);

}  // namespace an::browser
