/*
 * Starts a Chromium-family browser with its DevTools server on a port, or attaches to one already
 * answering there, together with the path, profile and blank-page helpers around it.
 * launch_or_attach_chrome probes the port first. With nothing listening it prepares a private
 * profile, refuses when a live process holds the profile's lock, brands Local State, then finds,
 * spawns and waits for the browser. Spawned pids go into a mutex-guarded list. reap_launched moves
 * exited ones into a bounded history, which process_alive and the readiness wait consult.
 */
#include "browser/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <utf8proc.h>

#include "browser/cdp_message.hpp"
#include "lib/child_process.hpp"
#include "lib/console.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

// Browsers this process started and has not collected yet.
std::mutex g_children_mutex;
std::vector<pid_t> g_children;
std::vector<pid_t> g_exited;  // collected, remembered so a late ask still knows

void remember_child(pid_t pid) {
  std::lock_guard lk(g_children_mutex);
  g_children.push_back(pid);
  // The kernel hands pids out again: an earlier browser of ours that had this
  // one is long gone, and this one is running.
  std::erase(g_exited, pid);
}

// Creates the directory and its missing parents, private to the user: the
// profile holds the agent's cookies and logins.
std::error_code create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  // An existing directory is accepted as it is; its mode is not changed to 0700.
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  // Recursing first creates the parents before the directory. The recursion stops at an empty
  // parent (a relative single name) or at one equal to the path (a root).
  if (!parent.empty() && parent != dir) {
    if (auto e = create_private_dirs(parent)) return e;
  }
  // EEXIST is tolerated; the is_directory check that follows still rejects a non-directory of that
  // name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::system_category());
  if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Off Linux no zombie is detected, so process_alive there rests on kill alone.
bool is_zombie(pid_t pid) {
#ifdef __linux__
  auto stat = read_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return false;
  // "pid (comm) S ...": the state follows the last ')'.
  auto close = stat->rfind(')');
  // In "42 (a) b) Z 1", rfind skips the ')' inside the name, and the state letter sits two bytes
  // past the last one, after the space.
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
#else
  (void)pid;
  return false;
#endif
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool is_blank_url(std::string_view url) { return trim_unicode_space(url).empty() || is_known_blank_url(url); }

// Matching is exact after trimming, so "about:blank " counts, while "ABOUT:BLANK" and
// "about:blank#x" do not.
bool is_known_blank_url(std::string_view url) {
  std::string_view u = trim_unicode_space(url);
  return std::ranges::find(kBlankSurfaces, u) != kBlankSurfaces.end();
}

std::string read_html_one_line(const fs::path& file) {
  auto text = read_file(file);
  if (!text || !valid_utf8(*text)) return "";
  std::string out;
  bool pending_space = false;
  utf8proc_ssize_t i = 0;
  const auto n = static_cast<utf8proc_ssize_t>(text->size());
  while (i < n) {
    utf8proc_int32_t cp;
    auto k = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text->data()) + i, n - i, &cp);
    // White space only sets pending_space, and only once something has been written, so leading
    // and trailing runs vanish and a run between words becomes one ' '.
    if (is_white_space(static_cast<char32_t>(cp))) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      // A non-space code point is copied as its original k bytes.
      out.append(text->data() + i, static_cast<std::size_t>(k));
    }
    i += k;
  }
  return out;
}

// Trailing slashes are stripped first, so "a/b/" gives "a" rather than "a/b"; a path made only of
// slashes becomes "/" and yields empty.
fs::path parent_dir(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s == "/") return {};
  return fs::path(s).parent_path();
}

// With HOME empty or unset and USERPROFILE unset, home stays empty and the result is the relative
// path .corvane/chrome-{port}.
fs::path default_profile_dir(std::uint16_t port) {
  fs::path home;
  const char* h = std::getenv("HOME");
  if (h && *h) home = h;
  else if (const char* up = std::getenv("USERPROFILE")) home = up;
  return home / ".corvane" / fmt::format("chrome-{}", port);
}

std::vector<std::string> browser_arguments(std::uint16_t port, const fs::path& profile, bool headless, bool as_root) {
  std::vector<std::string> args = {
      fmt::format("--remote-debugging-port={}", port),
      fmt::format("--user-data-dir={}", profile.string()),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
  };
  if (headless) {
    args.push_back("--window-size=1920,1080");
    args.push_back("--headless=new");
  } else {
    args.push_back("--start-maximized");
  }
  // Chromium refuses to start as root inside its sandbox.
  if (as_root) args.push_back("--no-sandbox");
  // The url comes last, after every flag; as root and headless the result is the seven common
  // flags, the two headless ones, --no-sandbox, then about:blank.
  args.push_back("about:blank");
  return args;
}

std::optional<std::string> find_in_path(std::string_view name, std::string_view path_value) {
  std::size_t pos = 0;
  while (pos <= path_value.size()) {
    std::size_t colon = path_value.find(':', pos);
    std::string_view entry = path_value.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // After the last entry pos jumps past the end to stop the loop. For "a::b" the entries are
    // "a", "" and "b"; empty entries, including the one after a trailing ':', are skipped and do
    // not mean the current directory.
    pos = colon == std::string_view::npos ? path_value.size() + 1 : colon + 1;
    if (entry.empty()) continue;
    std::string candidate = (fs::path(entry) / name).string();
    struct stat st {};
    // stat follows symlinks, so a link to an executable counts; access checks execute permission
    // for the real user.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return find_in_path(name, path);
}

std::optional<std::string> find_browser() {
#ifdef __APPLE__
  // On macOS an app bundle counts when its path exists at all, and the bundles are preferred over
  // PATH.
  for (const char* app : {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                          "/Applications/Chromium.app/Contents/MacOS/Chromium",
                          "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
                          "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"}) {
    struct stat st {};
    if (::stat(app, &st) == 0) return std::string(app);
  }
  for (const char* name : {"google-chrome", "chromium", "chrome"}) {
    if (auto found = find_in_path(name)) return found;
  }
#else
  // The order of the names is the order of preference.
  for (const char* name : {"google-chrome", "chromium", "chrome", "google-chrome-stable", "chromium-browser",
                           "brave-browser", "microsoft-edge"}) {
    if (auto found = find_in_path(name)) return found;
  }
#endif
  return std::nullopt;
}

std::optional<pid_t> read_lock_pid(const fs::path& profile) {
  std::error_code ec;
  fs::path target = fs::read_symlink(profile / "SingletonLock", ec);
  if (ec) return std::nullopt;
  std::string text = utf8_lossy(target.string());
  auto dash = text.rfind('-');
  // The digits after the last '-' of the link target are read, or the whole target when it has no
  // '-'; "host-1234" gives 1234.
  std::string_view digits = dash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(dash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value far from uint64 overflow, however long the digit
    // run.
    if (v > UINT32_MAX) return std::nullopt;
  }
  // 0 and values past INT_MAX would name our process group or every process.
  if (v < 1 || v > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(v);
}

// Each remembered child is polled with WNOHANG. One that exited, or that waitpid no longer knows
// (ECHILD), moves to g_exited.
bool reap_launched(pid_t pid) {
  std::lock_guard lk(g_children_mutex);
  std::erase_if(g_children, [&](pid_t child) {
    int status = 0;
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child || (r < 0 && errno == ECHILD)) {
      g_exited.push_back(child);
      return true;
    }
    return false;
  });
  // Only the newest 64 collected pids are kept, so an old pid drops out of the history.
  if (g_exited.size() > 64) g_exited.erase(g_exited.begin(), g_exited.end() - 64);
  // With the default pid 0 the call only reaps and returns false.
  return pid > 0 && std::find(g_exited.begin(), g_exited.end(), pid) != g_exited.end();
}

// Reaping first matters: an unreaped child of ours is a zombie that kill with signal 0 still
// finds.
bool process_alive(pid_t pid) {
  reap_launched();
  return ::kill(pid, 0) == 0 && !is_zombie(pid);
}

void brand_local_state(const fs::path& local_state) {
  Json doc = Json::object();
  std::error_code ec;
  struct stat st {};
  // A missing file starts from an empty object and is created with mode 0666, less the umask.
  const bool exists = ::stat(local_state.c_str(), &st) == 0;
  if (exists) {
    // The browser's own settings: anything we cannot read as a document is
    // left alone rather than replaced by a stub.
    auto text = read_file(local_state);
    if (!text || !valid_utf8(*text)) return;
    doc = parse_json(*text);
    if (doc.is_discarded()) return;
  }
  if (!doc.is_object()) return;
  Json* node = &doc;
  // Walks profile.info_cache.Default, creating missing levels; a level present but not an object
  // ends the call without writing.
  for (const char* key : {"profile", "info_cache", "Default"}) {
    auto it = node->find(key);
    if (it == node->end()) {
      (*node)[key] = Json::object();
      it = node->find(key);
    } else if (!it->is_object()) {
      return;
    }
    node = &*it;
  }
  // An explicit false means the profile was renamed, and that name is kept.
  if (auto named = node->find("is_using_default_name"); named != node->end() && named->is_boolean() && !named->get<bool>())
    return;
  (*node)["name"] = "Corvane";
  (*node)["is_using_default_name"] = false;
  (*node)["avatar_icon"] = "chrome://theme/IDR_PROFILE_AVATAR_31";
  (*node)["is_using_default_avatar"] = false;

  const std::string text = to_json_text(doc);
  fs::path tmp = local_state;
  // The pid in the temporary name keeps two of our processes from writing the same temporary file.
  tmp += fmt::format(".corvane-{}.tmp", ::getpid());
  const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  // open's mode is reduced by the umask, so fchmod puts the existing file's permission bits back.
  if (exists) ::fchmod(fd, mode);
  bool ok = write_all(fd, text);
  if (::close(fd) != 0) ok = false;
  // The rename happens only after a complete write and close; on any failure the temporary file is
  // removed and the original stays untouched.
  if (!ok || ::rename(tmp.c_str(), local_state.c_str()) != 0) ::unlink(tmp.c_str());
}

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // All three streams on the null device, and a session of its own: the
  // browser outlives the run, and a Ctrl-C meant for the host must not
  // reach it through the terminal's process group.
  auto pid = spawn_child(program, args);
  if (!pid) return fail(ErrorKind::Scanner, errno_text(pid.error()));
  // Remembered so that reap_launched can collect it later and tell when it has exited.
  remember_child(*pid);
  return *pid;
}

LaunchHooks default_launch_hooks() {
  LaunchHooks h;
  h.print = [](std::string_view line) { print_line(std::string(line) + "\n"); };
  h.spawn = spawn_detached;
  h.find_browser = [] { return find_browser(); };
  return h;
}

// ------------------------------------------------------------------ launch

Result<bool> launch_or_attach_chrome(std::uint16_t port, bool headless, const std::optional<std::string>& profile_dir,
                                     const LaunchHooks& hooks) {
  auto say = [&](const std::string& line) {
    if (hooks.print) hooks.print(line);
  };
  ReadyWait wait;
  wait.check_signals = hooks.check_signals;
  wait.limit = hooks.ready_limit;
  wait.ticker = hooks.ticker;

  // Anything that accepts a connection within 250 ms counts as a browser already there. It must
  // answer DevTools within the limit or the call fails, and the profile is never touched.
  if (auto probe = dial_loopback(port, 250ms)) {
    ::close(*probe);
    auto ready = wait_devtools_ready(port, wait);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return failf(ErrorKind::Scanner, "Chrome holds port {} but its DevTools endpoint never answered", port);
    say(fmt::format("Attached to Chrome already on port {}", port));
    return false;
  }

  const fs::path profile = profile_dir ? fs::path(*profile_dir) : default_profile_dir(port);
  const fs::path local_state = profile / "Local State";
  struct stat st {};
  // Looked up before the directories are made, so the "Created browser profile" line appears only
  // for a fresh profile.
  const bool had_local_state = ::stat(local_state.c_str(), &st) == 0;
  if (auto ec = create_private_dirs(profile))
    return failf(ErrorKind::Scanner, "could not create {}: {}", profile.string(), ec.message());

  // A lock whose pid no longer runs is ignored; only a live holder blocks the launch.
  if (auto holder = read_lock_pid(profile); holder && process_alive(*holder))
    return failf(ErrorKind::Scanner,
                 "another Chrome is already using the profile at {} \xE2\x80\x94 close it, or run with a different browser profile",
                 profile.string());

  // Branding comes before the spawn, so the browser starts with the new name already in Local
  // State.
  brand_local_state(local_state);

  auto program = hooks.find_browser ? hooks.find_browser() : find_browser();
  if (!program) return fail(ErrorKind::Scanner, "Chrome not found \xE2\x80\x94 install Google Chrome to use web mode");
  auto spawn = hooks.spawn ? hooks.spawn : spawn_detached;
  // --no-sandbox is added only when the effective uid is root.
  auto child = spawn(*program, browser_arguments(port, profile, headless, ::geteuid() == 0));
  if (!child) return failf(ErrorKind::Scanner, "could not launch Chrome: {}", child.error().message);

  const pid_t pid = *child;
  // reap_launched turns true once this pid has been collected, so still_running turns false.
  wait.still_running = [pid] { return !reap_launched(pid); };
  auto ready = wait_devtools_ready(port, wait);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return failf(ErrorKind::Scanner, "Chrome did not open the debug port {}", port);
  if (!had_local_state) say(fmt::format("Created browser profile at {}", profile.string()));
  say(fmt::format("Chrome launched on port {} ({})", port, headless ? "headless" : "headful"));
  return true;
}

std::optional<bool> headless_from_version(const Json& version) {
  // A record that is not an object, or has no string User-Agent, yields nothing rather than false.
  if (!version.is_object()) return std::nullopt;
  auto agent = version.find("User-Agent");
  if (agent == version.end() || !agent->is_string()) return std::nullopt;
  // The browser's own name stays "Chrome/..." without a window; its user
  // agent is the one place that tells.
  return agent->get_ref<const std::string&>().find("HeadlessChrome/") != std::string::npos;
}

std::optional<bool> browser_runs_headless(std::uint16_t port) {
  auto version = devtools_request(port, "/json/version", "GET");
  if (!version) return std::nullopt;
  return headless_from_version(*version);
}

Result<bool> ensure_tab(std::uint16_t port, const Ticker& ticker) {
  // list_pages is empty on failure too, so a browser that does not answer leads to an open attempt
  // whose error is then reported.
  if (!list_pages(port).empty()) return false;
  // devtools_request sends no body, so the url travels percent-encoded in the path.
  auto opened = devtools_request(port, "/json/new?" + percent_encode("about:blank"), "PUT");
  if (!opened) return failf(ErrorKind::Scanner, "could not open a tab on port {}: {}", port, opened.error().message);
  // At most 20 looks 250 ms apart, about 5 s, before giving up.
  for (int i = 0; i < 20; ++i) {
    if (!list_pages(port).empty()) return true;
    ticker.sleep(250ms);
  }
  return failf(ErrorKind::Scanner, "opened a tab on port {} but it never appeared", port);
}

}  // namespace an::browser
