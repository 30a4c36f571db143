// Launch helpers on real files and real child processes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <netinet/in.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <random>

#include "browser/launch.hpp"
#include "chromium_kit.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using namespace an::browser;
using namespace std::chrono_literals;
using an::testkit::free_port;

namespace {

// Scratch directory named from the pid and a random number, so parallel runs do not collide. The
// destructor uses the error_code overload so a failed removal cannot throw out of it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / fmt::format("an-launch-{}-{}", ::getpid(), rd());
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_file(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its permissions change. The default mode is owner read/write only.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Launch, BlankUrls) {
  struct Case { const char* url; bool blank; };
  const Case cases[] = {
      {"", true}, {"  about:blank \n", true}, {"About:blank", false}, {"chrome://new-tab-page", true},
      {"chrome://new-tab-page/", true}, {"chrome://newtab/", true}, {"chrome://newtab", false},
      {"edge://newtab/", true}, {"\xC2\xA0" "about:blank", true}, {"https://example.test/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank_url(c.url), c.blank) << c.url;
}

TEST(Launch, HtmlOneLineAndParents) {
  TempDir t;
  // Runs of whitespace, including tabs, CRLF and the \xE3\x80\x80 sequence, collapse to single
  // spaces, and the ends are trimmed. Invalid UTF-8 such as \xff gives "", the same as a missing
  // file.
  write_file(t.path / "a.html", "\n  <html>\t<body>\r\n  héllo\xE3\x80\x80world </body>\n</html>\n\n");
  write_file(t.path / "bad.html", "<p>\xff</p>");
  EXPECT_EQ(read_html_one_line(t.path / "a.html"), "<html> <body> héllo world </body> </html>");
  EXPECT_EQ(read_html_one_line(t.path / "bad.html"), "");
  EXPECT_EQ(read_html_one_line(t.path / "missing.html"), "");

  struct Case { const char* in; const char* out; };
  // Trailing slashes are dropped before taking the parent, so "a/b//" gives "a". A root or a bare
  // name with no parent gives "".
  const Case cases[] = {{"/pkg/web", "/pkg"}, {"/pkg/web/", "/pkg"}, {"/pkg", "/"}, {"/", ""}, {"web", ""}, {"a/b//", "a"}};
  for (const auto& c : cases) EXPECT_EQ(parent_dir(c.in).string(), c.out) << c.in;
}

TEST(Launch, FindInPathTakesExecutablesOnly) {
  TempDir t;
  fs::create_directories(t.path / "a");
  fs::create_directories(t.path / "b");
  fs::create_directories(t.path / "c" / "tool");  // a directory of that name
  write_file(t.path / "a" / "tool", "#!/bin/sh\n");  // not executable
  write_file(t.path / "b" / "tool", "#!/bin/sh\n", fs::perms::owner_all);
  // Empty PATH entries and the c entry are passed over. In c, "tool" is a directory; in a, it
  // lacks the execute bit. Only b's executable file is returned.
  const std::string path = fmt::format("::{0}/c:{0}/a:{0}/b", t.path.string());
  EXPECT_EQ(find_in_path("tool", path), (t.path / "b" / "tool").string());
  EXPECT_EQ(find_in_path("tool", fmt::format("{0}/a:{0}/c", t.path.string())), std::nullopt);
  EXPECT_EQ(find_in_path("nothing", path), std::nullopt);
}

TEST(Launch, LockPidRange) {
  struct Case { const char* target; std::optional<pid_t> pid; };
  // The pid is the digits after the last '-', or the whole target when there is none. A leading
  // '+' is accepted, so "+77" gives 77, and "--5" gives 5. Zero, non-digits, an empty tail, and
  // values above 2147483647 (pid_t's maximum) all give nullopt.
  const Case cases[] = {
      {"host-1234", 1234}, {"my-host-+77", 77}, {"4321", 4321}, {"host-0", std::nullopt},
      {"host-2147483647", 2147483647}, {"host-2147483648", std::nullopt}, {"host-4294967295", std::nullopt},
      {"host-99999999999", std::nullopt}, {"host-", std::nullopt}, {"host-12a", std::nullopt}, {"host--5", 5},
  };
  for (const auto& c : cases) {
    TempDir t;
    fs::create_symlink(c.target, t.path / "SingletonLock");
    EXPECT_EQ(read_lock_pid(t.path), c.pid) << c.target;
  }
  TempDir none;
  // With no SingletonLock link at all, there is no pid.
  EXPECT_EQ(read_lock_pid(none.path), std::nullopt);
}

TEST(Launch, BrandingTable) {
  const std::string branded =
      R"("name":"Corvane","is_using_default_name":false,"avatar_icon":"chrome://theme/IDR_PROFILE_AVATAR_31","is_using_default_avatar":false)";
  struct Case { std::optional<std::string> before; std::string after; };
  const Case cases[] = {
      {std::nullopt, R"({"profile":{"info_cache":{"Default":{)" + branded + "}}}}"},
      {R"({"a":1,"profile":{"info_cache":{"Default":{"name":"Person 1","x":2,"is_using_default_name":true}}}})",
       R"({"a":1,"profile":{"info_cache":{"Default":{"name":"Corvane","x":2,"is_using_default_name":false,"avatar_icon":"chrome://theme/IDR_PROFILE_AVATAR_31","is_using_default_avatar":false}}}})"},
      {R"({"profile":{"info_cache":{"Default":{"name":"Mine","is_using_default_name":false}}}})",
       R"({"profile":{"info_cache":{"Default":{"name":"Mine","is_using_default_name":false}}}})"},
      {R"({"profile":{"info_cache":[]}})", R"({"profile":{"info_cache":[]}})"},
      {"[1,2]", "[1,2]"},
      {"{\"half\": ", "{\"half\": "},             // does not parse: left alone
      {"", ""},                                    // empty file: left alone
      {"{\"bad\":\"\xff\"}", "{\"bad\":\"\xff\"}"},  // not UTF-8: left alone
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path ls = t.path / "Local State";
    if (c.before) write_file(ls, *c.before);
    brand_local_state(ls);
    EXPECT_EQ(read_all(ls), c.after) << c.before.value_or("<missing>");
    // Exactly one entry must remain in the directory, the Local State file itself, so any scratch
    // file used for the rewrite must be gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1) << "temporary file left";
  }
  // The rewrite keeps the file private as the browser made it.
  TempDir t;
  write_file(t.path / "Local State", "{}");
  brand_local_state(t.path / "Local State");
  EXPECT_EQ(fs::status(t.path / "Local State").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Launch, Arguments) {
  // The first bool adds --headless=new and the second adds --no-sandbox. about:blank is always
  // last.
  auto headless = browser_arguments(9222, "/p/x", true, true);
  EXPECT_EQ(fmt::format("{}", fmt::join(headless, " ")),
            "--remote-debugging-port=9222 --user-data-dir=/p/x --no-first-run --no-default-browser-check "
            "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding "
            "--disable-background-timer-throttling --window-size=1920,1080 --headless=new --no-sandbox about:blank");
  // With both bools false, the window size gives way to --start-maximized at index 7. That leaves
  // 7 common flags, the maximize flag and the URL, which is 9 entries.
  auto shown = browser_arguments(1, "p", false, false);
  EXPECT_EQ(shown[7], "--start-maximized");
  EXPECT_EQ(shown.back(), "about:blank");
  EXPECT_EQ(shown.size(), 9u);
}

TEST(Launch, ExitedChildIsNotAliveAndEndsTheWait) {
  auto pid = spawn_detached("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(pid) << pid.error().message;
  // Polls for up to about 2 s (200 × 10 ms) for the child to be seen as gone.
  for (int i = 0; i < 200 && process_alive(*pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(*pid));  // reaped, not a zombie
  EXPECT_TRUE(process_alive(::getpid()));

  // A "browser" that exits at once: the readiness wait gives up without
  // waiting out its time.
  TempDir t;
  LaunchHooks hooks = default_launch_hooks();
  std::vector<std::string> lines;
  hooks.print = [&](std::string_view l) { lines.emplace_back(l); };
  // /bin/true exits at once, so the debug port never opens. The launch must notice the exit
  // instead of waiting out its whole timeout, which the 10 s bound checks.
  hooks.find_browser = [] { return std::optional<std::string>("/bin/true"); };
  const auto port = free_port();
  auto t0 = std::chrono::steady_clock::now();
  auto r = launch_or_attach_chrome(port, true, (t.path / "prof").string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, fmt::format("Chrome did not open the debug port {}", port));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // No output is printed on this failure path.
  EXPECT_TRUE(lines.empty());
  // The profile was made private, and branded before the start.
  EXPECT_EQ(fs::status(t.path / "prof").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(read_all(t.path / "prof" / "Local State").find("\"Corvane\""), std::string::npos);
}

TEST(Launch, Refusals) {
  // spawn is replaced by a hook that records the call and then fails. This lets the test see that
  // each refusal path stops before, or reaches, the spawn.
  TempDir t;
  LaunchHooks hooks = default_launch_hooks();
  hooks.print = [](std::string_view) {};
  bool spawned = false;
  hooks.spawn = [&](const std::string&, const std::vector<std::string>&) -> an::Result<pid_t> {
    spawned = true;
    return an::fail(an::ErrorKind::Scanner, "Permission denied");
  };
  const auto port = free_port();
  const fs::path prof = t.path / "prof";
  fs::create_directories(prof);

  // Held by a live process (ours).
  fs::create_symlink(fmt::format("host-{}", ::getpid()), prof / "SingletonLock");
  auto held = launch_or_attach_chrome(port, true, prof.string(), hooks);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, fmt::format("another Chrome is already using the profile at {} \xE2\x80\x94 close it, "
                                              "or run with a different browser profile", prof.string()));
  fs::remove(prof / "SingletonLock");
  // host-0 yields no pid, so this lock no longer blocks the steps that follow.
  fs::create_symlink("host-0", prof / "SingletonLock");

  hooks.find_browser = [] { return std::optional<std::string>(); };
  auto none = launch_or_attach_chrome(port, true, prof.string(), hooks);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Chrome not found \xE2\x80\x94 install Google Chrome to use web mode");

  hooks.find_browser = [] { return std::optional<std::string>("/usr/bin/chromium"); };
  // The spawn error's text is appended after "could not launch Chrome: ".
  auto refused = launch_or_attach_chrome(port, true, prof.string(), hooks);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(spawned);
  EXPECT_EQ(refused.error().message, "could not launch Chrome: Permission denied");

  write_file(t.path / "file", "x");
  // The profile path lies under a regular file, so creating it fails. The message starts with the
  // path, followed by the system error.
  auto blocked = launch_or_attach_chrome(port, true, (t.path / "file" / "sub").string(), hooks);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with(fmt::format("could not create {}: ", (t.path / "file" / "sub").string())));
}

TEST(Launch, DefaultProfileDir) {
  struct Case { const char* home; const char* userprofile; const char* want; };
  // An empty HOME is treated like an unset one and falls back to USERPROFILE. When both are empty
  // or unset, the result is a relative path.
  const Case cases[] = {
      {"/h", "/u", "/h/.corvane/chrome-9222"},
      {"", "/u", "/u/.corvane/chrome-9222"},
      {nullptr, "", ".corvane/chrome-9222"},
      {nullptr, nullptr, ".corvane/chrome-9222"},
  };
  // HOME is copied because later setenv calls may invalidate the pointer getenv returned. It is
  // restored afterwards, while USERPROFILE is simply unset.
  const char* saved_home = std::getenv("HOME");
  std::string home_copy = saved_home ? saved_home : "";
  for (const auto& c : cases) {
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    c.userprofile ? ::setenv("USERPROFILE", c.userprofile, 1) : ::unsetenv("USERPROFILE");
    EXPECT_EQ(default_profile_dir(9222).string(), c.want);
  }
  ::unsetenv("USERPROFILE");
  saved_home ? ::setenv("HOME", home_copy.c_str(), 1) : ::unsetenv("HOME");
}

TEST(Launch, PidOfOursUsedAgainCountsAsRunning) {
  // The kernel hands out pids again; a browser of ours that got the pid of
  // one collected earlier is running, not gone. Steering the next pid needs
  // a writable ns_last_pid (root).
  auto steer = [](pid_t next) {
    // Writing next-1 makes the kernel hand out next to the following new process. This works only
    // where the file is writable; otherwise the test skips.
    std::ofstream f("/proc/sys/kernel/ns_last_pid");
    f << (next - 1);
    f.flush();
    return bool(f);
  };
  auto reaped = [](pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      // reap_launched returns true once the pid has exited and been collected. The loop allows
      // about 5 s (500 × 10 ms).
      if (reap_launched(pid)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto first = spawn_detached("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(reaped(*first));
  // Another process can take the steered pid first, so up to 50 tries are made.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (!steer(*first)) GTEST_SKIP() << "ns_last_pid is not writable here";
    auto again = spawn_detached("/bin/sleep", {"30"});
    ASSERT_TRUE(again) << again.error().message;
    const bool same = *again == *first;
    if (same) {
      // The new child has the same pid as the one collected earlier, but it is still running. It
      // must not be reported as reaped, and it must count as alive.
      EXPECT_FALSE(reap_launched(*again));
      EXPECT_TRUE(process_alive(*again));
    }
    ::kill(*again, SIGKILL);
    ASSERT_TRUE(reaped(*again));
    if (same) return;
  }
  GTEST_SKIP() << "the pid was never handed out again";
}

TEST(Launch, FilesAreReadWithCloseOnExec) {
  // A browser started from another thread meanwhile must not inherit what
  // we are reading. A fifo holds the read open long enough to look at it.
  TempDir t;
  const fs::path fifo = t.path / "logo.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a fifo for reading blocks until a writer opens it. The reader's descriptor therefore
  // stays open, waiting for data, while /proc/self/fd is scanned.
  std::thread reader([&] { got = read_html_one_line(fifo); });
  const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // meets the reader's open
  ASSERT_GE(w, 0);
  int fd_flags = -1;
  for (int i = 0; i < 200 && fd_flags < 0; ++i) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // Every descriptor pointing at the fifo is considered except the writer's own w. The scan
      // retries for up to about 1 s until the reader's descriptor appears.
      if (fs::read_symlink(e.path(), ec) != fifo || ec) continue;
      const int fd = std::stoi(e.path().filename().string());
      if (fd != w) fd_flags = ::fcntl(fd, F_GETFD);
    }
    if (fd_flags < 0) std::this_thread::sleep_for(5ms);
  }
  const std::string page = "<p>\n  x</p>\n";
  // Data is written only after the flags were read, so the reader has not yet closed its file.
  EXPECT_EQ(::write(w, page.data(), page.size()), static_cast<ssize_t>(page.size()));
  ::close(w);
  reader.join();
  EXPECT_EQ(got, "<p> x</p>");
  ASSERT_GE(fd_flags, 0) << "the reader's descriptor was not found";
  EXPECT_TRUE(fd_flags & FD_CLOEXEC);
}

TEST(Launch, TheModeOfAFoundBrowserIsReadFromItsUserAgent) {
  struct Case {
    const char* version;
    std::optional<bool> headless;
  };
  const Case cases[] = {
      {R"({"Browser": "Chrome/156.0", "User-Agent": "Mozilla/5.0 (X11) HeadlessChrome/156.0.0.0 Safari/537.36"})", true},
      {R"({"Browser": "Chrome/156.0", "User-Agent": "Mozilla/5.0 (X11) Chrome/156.0.0.0 Safari/537.36"})", false},
      {R"({"Browser": "HeadlessChrome/156.0"})", std::nullopt},  // no user agent: nothing to tell
      {R"({"User-Agent": 5})", std::nullopt},
      {R"("Not Found")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(headless_from_version(an::parse_json(c.version)), c.headless);
  }
}
