// The captured child-process run with real /bin/sh children: what it
// captures, what the child inherits, and how a hung or noisy child ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/child_process.hpp"
#include "lib/files.hpp"
#include "temp_folder.hpp"

using namespace std::chrono_literals;
using an::ChildFailure;
using an::ChildLimits;
using an::run_captured;

namespace {

an::ChildResult sh(const std::string& script, const ChildLimits& limits = {}) {
  return run_captured("/bin/sh", {"-c", script}, limits);
}

// A folder of the test's own for the files its children write, gone with
// the test.
struct Scratch : an::testkit::TempFolder {
  Scratch() : TempFolder("an_child_test") { std::filesystem::create_directories(path); }
  std::filesystem::path operator/(const char* name) const { return path / name; }
};

// Running, and not a zombie waiting for its parent.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = an::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

pid_t read_pid(const std::filesystem::path& p) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(p);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

}  // namespace

TEST(ChildProcess, CapturesBothStreamsAndTheExit) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    bool exited;
    int code;
  };
  const Case cases[] = {
      {"printf ' tok \\n'; printf 'warn' >&2", " tok \n", "warn", true, 0},
      {"echo oops >&2; exit 3", "", "oops\n", true, 3},
      // Standard input is the null device: a read ends at once.
      {"read line; echo \"[$line] $?\"", "[] 1\n", "", true, 0},
      {"kill -TERM $$", "", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = sh(c.script);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->exited, c.exited);
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->success(), c.exited && c.code == 0);
  }
}

TEST(ChildProcess, InheritsNoDescriptorAndRunsInASessionOfItsOwn) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  // Only simple commands: for a pipeline the shell itself would hold pipe
  // ends while `ls` looks at its descriptors.
  auto r = sh("ls /proc/$$/fd; echo --; cut -d' ' -f1,5,6 /proc/$$/stat");
  ::close(leaked);
  ASSERT_TRUE(r.has_value());
  auto mark = r->out.find("--\n");
  ASSERT_NE(mark, std::string::npos) << r->out;
  EXPECT_EQ(r->out.substr(0, mark), "0\n1\n2\n");
  // pid, process group and session are one number: the child leads both.
  std::string ids = r->out.substr(mark + 3);
  std::string pid = ids.substr(0, ids.find(' '));
  EXPECT_EQ(ids, pid + " " + pid + " " + pid + "\n");
  EXPECT_NE(std::to_string(::getpgrp()), pid);
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  auto r = run_captured("an-no-such-program-here", {"x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ChildFailure::Start);
  EXPECT_EQ(r.error().text, "No such file or directory");
}

TEST(ChildProcess, GrandchildHoldingThePipesDoesNotHoldUsUp) {
  Scratch scratch;
  auto pidfile = scratch / "holder.pid";
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 30 & echo $! > " + pidfile.string() + "; echo tok");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "tok\n");
  EXPECT_TRUE(r->success());
  EXPECT_LT(took, 5s);
  pid_t holder = read_pid(pidfile);
  ASSERT_GT(holder, 0);
  ::kill(holder, SIGKILL);
}

TEST(ChildProcess, HungChildAndItsGrandchildAreKilledAtTheLimit) {
  Scratch scratch;
  auto pidfile = scratch / "hung.pid";
  ChildLimits limits;
  limits.time_limit = 400ms;
  limits.kill_grace = 300ms;
  auto start = std::chrono::steady_clock::now();
  // The child ignores SIGTERM, so only the SIGKILL of the group ends it.
  auto r = sh("trap '' TERM; sleep 60 & echo $! > " + pidfile.string() + "; echo partial; while :; do sleep 1; done",
              limits);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ChildFailure::TimedOut);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(grandchild));
  // Our own child was reaped: no child of this process is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, OutputPastTheCapFailsAndStderrIsBounded) {
  ChildLimits limits;
  limits.max_stdout = 1000;
  limits.kept_stderr = 10;
  auto big = sh("head -c 5000 /dev/zero; sleep 30", limits);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ChildFailure::OutputTooLarge);

  auto exact = sh("head -c 1000 /dev/zero", limits);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->out.size(), 1000u);

  // A long error stream is read to its end (the child never blocks on it)
  // but only its start is kept.
  auto noisy = sh("head -c 200000 /dev/zero | tr '\\0' e >&2; echo done", limits);
  ASSERT_TRUE(noisy.has_value());
  EXPECT_EQ(noisy->out, "done\n");
  EXPECT_EQ(noisy->err, "eeeeeeeeee");
}

TEST(ChildProcess, WorksWhenTheHostClosedItsOwnStreams) {
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    auto r = sh("echo out; echo err >&2");
    ::_exit(r && r->out == "out\n" && r->err == "err\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
