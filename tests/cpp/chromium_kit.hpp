// Debian's real headless chromium for the tests that need a page: a free
// port, a throw-away profile folder, and the browser itself, started with the
// closed-network switches and ended by its pid.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "browser/devtools_http.hpp"
#include "browser/launch.hpp"
#include "temp_folder.hpp"

namespace an::testkit {

inline const char* kChromium = "/usr/bin/chromium";

inline bool chromium_present() { return ::access(kChromium, X_OK) == 0; }

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The DevTools port a browser started on port 0 chose, from the file it
// writes into its profile; 0 if none came within `limit`.
inline std::uint16_t active_devtools_port(const std::filesystem::path& profile, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::ifstream in(profile / "DevToolsActivePort");
    unsigned port = 0;
    if (in >> port && port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

// A headless chromium on `port`, ended by its pid. Port 0 lets the browser
// choose a free one (`port()`): a port chosen here may be taken by another
// process before the browser binds it, and that browser never answers.
class Chromium {
 public:
  Chromium(std::uint16_t port, const std::filesystem::path& profile) {
    std::error_code gone;
    std::filesystem::remove(profile / "DevToolsActivePort", gone);  // a killed browser's
    std::vector<std::string> args = {
        fmt::format("--remote-debugging-port={}", port), fmt::format("--user-data-dir={}", profile.string()),
        "--headless=new", "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-first-run", "--no-default-browser-check", "about:blank"};
    if (::geteuid() == 0) args.insert(args.end() - 1, "--no-sandbox");
    auto pid = browser::spawn_detached(kChromium, args);
    if (pid) pid_ = *pid;
    browser::ReadyWait wait;
    wait.limit = std::chrono::seconds(30);
    if (pid && port == 0) port = active_devtools_port(profile, wait.limit);
    port_ = port;
    ready_ = pid && port && browser::wait_devtools_ready(port, wait).value_or(false);
  }
  ~Chromium() { stop(); }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

}  // namespace an::testkit
