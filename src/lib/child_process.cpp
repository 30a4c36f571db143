#include "lib/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace an {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at the child when its pipes tell nothing (a
// grandchild holds them open, or the child closed them and runs on).
constexpr auto kPollSlice = 50ms;

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether the child has ended, without reaping it: while it is unreaped its
// pid, and so its process group id, cannot be handed to anyone else.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;  // an error means there is nothing left to wait for
}

// The child's wait status. A host that set SIGCHLD to SIG_IGN has the kernel
// collect it for us; its status is then unknown and reads as a clean exit
// (the caller still judges what the child printed).
int reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return status;
}

// Ends the child's whole process group and collects the child.
void kill_group(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  while (!has_exited(pid) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  // Whatever of the group outlived the polite request (a grandchild that
  // ignores SIGTERM) goes now, while our unreaped child still holds the id.
  ::kill(-pid, SIGKILL);
  reap(pid);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{fds[0], fds[1]};
}

// Appends what one read gives; false at end of stream or on an error.
bool read_some(int fd, std::string& into, std::size_t keep) {
  char chunk[16384];
  ssize_t n;
  do n = ::read(fd, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0 && errno == EAGAIN;
  std::size_t room = into.size() < keep ? keep - into.size() : 0;
  into.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                      const ChildStreams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const std::pair<int, int> wiring[] = {{streams.in, STDIN_FILENO}, {streams.out, STDOUT_FILENO},
                                        {streams.err, STDERR_FILENO}};
  for (auto [ours, theirs] : wiring) {
    if (ours >= 0) posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    else posix_spawn_file_actions_addopen(&actions, theirs, "/dev/null", theirs == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors of the host or of a library that lack close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  // Python ignores SIGPIPE and SIGXFSZ; ignored signals survive exec.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // A session of its own: away from the host's terminal (no stop on a
  // terminal read, no Ctrl-C meant for the host), and a process group we
  // can end as a whole.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

ChildResult run_captured(const std::string& program, const std::vector<std::string>& args,
                         const ChildLimits& limits) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(ChildError{ChildFailure::Start, errno_text(out_pipe.error())});
  auto err_pipe = make_pipe();
  if (!err_pipe) {
    ::close(out_pipe->read);
    ::close(out_pipe->write);
    return std::unexpected(ChildError{ChildFailure::Start, errno_text(err_pipe.error())});
  }
  int out_r = out_pipe->read, out_w = out_pipe->write, err_r = err_pipe->read, err_w = err_pipe->write;
  auto child = spawn_child(program, args, ChildStreams{-1, out_w, err_w});
  close_fd(out_w);
  close_fd(err_w);
  if (!child) {
    close_fd(out_r);
    close_fd(err_r);
    return std::unexpected(ChildError{ChildFailure::Start, errno_text(child.error())});
  }
  const pid_t pid = *child;

  ChildOutput result;
  const auto deadline = Clock::now() + limits.time_limit;
  bool exited = false;
  Clock::time_point drain_until{};
  // One byte over the cap is enough to know the cap was passed.
  const std::size_t out_keep = limits.max_stdout + 1;

  auto fail_killed = [&](ChildFailure kind) -> ChildResult {
    close_fd(out_r);
    close_fd(err_r);
    kill_group(pid, limits.kill_grace);
    return std::unexpected(ChildError{kind, ""});
  };

  for (;;) {
    if (!exited && has_exited(pid)) {
      exited = true;
      drain_until = Clock::now() + limits.exit_drain;
    }
    const auto now = Clock::now();
    if (exited && ((out_r < 0 && err_r < 0) || now >= drain_until)) break;
    if (!exited && now >= deadline) return fail_killed(ChildFailure::TimedOut);

    auto until = exited ? drain_until : deadline;
    auto wait = std::min<Clock::duration>(until - now, kPollSlice);
    int timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    pollfd fds[2];
    nfds_t n = 0;
    if (out_r >= 0) fds[n++] = {out_r, POLLIN, 0};
    if (err_r >= 0) fds[n++] = {err_r, POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      continue;
    }
    int ready = ::poll(fds, n, timeout_ms);
    // poll fails only when the kernel runs out of memory: the child is
    // ended rather than left running unwatched.
    if (ready < 0 && errno != EINTR) return fail_killed(ChildFailure::TimedOut);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (fds[i].fd == out_r) {
        if (!read_some(out_r, result.out, out_keep)) close_fd(out_r);
      } else if (!read_some(err_r, result.err, limits.kept_stderr)) {
        close_fd(err_r);
      }
    }
    if (result.out.size() > limits.max_stdout) return fail_killed(ChildFailure::OutputTooLarge);
  }

  close_fd(out_r);
  close_fd(err_r);
  int status = reap(pid);
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : 0;
  return result;
}

}  // namespace an
