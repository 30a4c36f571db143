// Running a short-lived helper program and capturing what it prints.
//
// The child gets no shell: the program is looked up on PATH and started with
// its arguments as they are. Its standard input is the null device, its
// output and error streams are pipes of ours, no other descriptor of ours
// reaches it, and it runs in a session (and so a process group) of its own,
// away from the host's terminal: it cannot stop on a terminal read, and a
// Ctrl-C meant for the host does not reach it.
//
// Both pipes are read with poll, so neither fills while we wait on the other.
// Standard output is capped (beyond the cap the run fails); of standard error
// only the first `kept_stderr` bytes are kept, the rest is read and dropped.
// The run ends when our child has exited and the pipes are drained: output a
// grandchild still holds open is waited for `exit_drain` at most, never for
// good. Past `time_limit` the whole process group is sent SIGTERM, then,
// after `kill_grace`, SIGKILL; our child is then reaped by its pid. The group
// id stays reserved until that reap, so the signals never reach a stranger.
//
// Runs on the caller's thread and blocks it for at most time_limit +
// kill_grace + exit_drain (and the time the kernel takes to end a killed
// child). Safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace an {

struct ChildLimits {
  std::chrono::milliseconds time_limit{120'000};
  std::chrono::milliseconds kill_grace{2'000};  // SIGTERM -> SIGKILL
  std::chrono::milliseconds exit_drain{250};    // output after our child exited
  std::size_t max_stdout = 64 * 1024;
  std::size_t kept_stderr = 8 * 1024;
};

struct ChildOutput {
  std::string out;  // raw bytes
  std::string err;  // raw bytes, at most kept_stderr of them
  bool exited = false;  // ended by exit() (false: by a signal)
  int exit_code = 0;    // when `exited`
  bool success() const { return exited && exit_code == 0; }
};

enum class ChildFailure {
  Start,        // could not be started (not found, not executable, no resources)
  TimedOut,     // still running at time_limit; killed
  OutputTooLarge,  // printed more than max_stdout; killed
};

struct ChildError {
  ChildFailure kind;
  std::string text;  // the operating system's error text for Start, else empty
};

using ChildResult = std::expected<ChildOutput, ChildError>;

// Where a child's standard streams go: a descriptor of ours, or the null
// device for -1.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `program` (looked up on PATH unless it holds a '/') with `args` and
// the process's environment: in a session of its own, with no descriptor of
// ours but `streams`, default SIGPIPE and SIGXFSZ, no blocked signal. The
// child's pid, or the errno of the failure. The caller reaps the child.
std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                      const ChildStreams& streams = {});

// Runs `program` with `args` and captures its output, as described above.
ChildResult run_captured(const std::string& program, const std::vector<std::string>& args,
                         const ChildLimits& limits = {});

}  // namespace an
