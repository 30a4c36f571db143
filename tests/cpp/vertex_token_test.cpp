// The Vertex access-token cache with a scripted gcloud and clock (token
// ages, failure texts, what a failure leaves cached), a real hung gcloud,
// and the Google exchange's token handling against the scripted server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "llm_provider/google/adapter.hpp"
#include "scripted_http_server.hpp"

using namespace std::chrono_literals;
using an::ChildError;
using an::ChildFailure;
using an::ChildOutput;
using an::ChildResult;
using an::Json;
using namespace an::llm;

namespace {

// Stands for a gcloud run that exited normally, with the given stdout, exit status and stderr.
ChildOutput printed(std::string out, int code = 0, std::string err = "") {
  ChildOutput o;
  o.out = std::move(out);
  o.err = std::move(err);
  o.exited = true;
  o.exit_code = code;
  return o;
}

// gcloud answers from a queue; the clock stands where the test puts it.
struct Script {
  // Results are taken from the front, one per gcloud run. Each test queues as many results as it
  // expects runs.
  std::deque<ChildResult> runs;
  int count = 0;
  // The clock starts 1000 hours in, so a step back of a few seconds stays after the clock's epoch.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};

  VertexTokenHooks hooks() {
    VertexTokenHooks h;
    // Every call is counted, so tests can check how many times the cache actually ran gcloud.
    h.run_gcloud = [this](const an::ChildLimits&) {
      ++count;
      ChildResult r = runs.front();
      runs.pop_front();
      return r;
    };
    h.now = [this] { return now; };
    return h;
  }
};

}  // namespace

// A token is reused while it is less than 2700 s old: 2699.9 s reuses it, and 2700 s runs gcloud
// again. A clock that moved backwards also keeps the cached token.
TEST(VertexToken, AgeDecidesWhetherGcloudRunsAgain) {
  struct Case {
    const char* name;
    std::chrono::milliseconds later;
    int runs;
  };
  const Case cases[] = {
      {"100 s later", 100'000ms, 1},
      {"2699.9 s later", 2'699'900ms, 1},
      {"2700 s later", 2'700'000ms, 2},
      {"a clock that reads earlier", -5'000ms, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.runs = {printed("first-token-1\n"), printed("second-token-2\n")};
    VertexTokenCache cache(s.hooks());
    EXPECT_EQ(cache.token(), "first-token-1");
    s.now += c.later;
    EXPECT_EQ(cache.token(), c.runs == 1 ? "first-token-1" : "second-token-2");
    EXPECT_EQ(s.count, c.runs);
  }
}

// Each failure comes back as worded text. After a failure, the next call runs gcloud again, which
// makes three runs in all. The stderr case shows the text trimmed and its invalid byte not passed
// through as is. The timeout text gives the configured limit in seconds.
TEST(VertexToken, FailuresAreWordedAndLeaveTheCacheAsItWas) {
  struct Case {
    ChildResult run;
    const char* text;
  };
  const Case cases[] = {
      {std::unexpected(ChildError{ChildFailure::Start, "No such file or directory"}),
       "could not run gcloud for Vertex credentials: No such file or directory"},
      {printed("", 1, "\n ERROR: (gcloud.auth) not logged in \xff\n"),
       "gcloud auth print-access-token failed: ERROR: (gcloud.auth) not logged in \xEF\xBF\xBD"},
      {printed(" \r\n\t"), "gcloud returned an empty Vertex access token"},
      {std::unexpected(ChildError{ChildFailure::TimedOut, ""}),
       "gcloud auth print-access-token did not finish within 120 seconds"},
      {std::unexpected(ChildError{ChildFailure::OutputTooLarge, ""}),
       "gcloud auth print-access-token printed more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Script s;
    s.runs = {printed("  old-token-0  \n"), c.run, printed("new-token-1")};
    VertexTokenCache cache(s.hooks());
    EXPECT_EQ(cache.token(), "old-token-0");  // padding trimmed
    // 2700 s makes the first token old enough that the next call must run gcloud.
    s.now += 2700s;
    auto failed = cache.token();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.text);
    // The expired token is not used, and the next request asks gcloud again.
    EXPECT_EQ(cache.token(), "new-token-1");
    EXPECT_EQ(s.count, 3);
  }
  // Ended by a signal: as much a failure as an exit status.
  Script s;
  ChildOutput by_signal;
  // exited stays false, so this run counts as failed even without an exit status, and stderr
  // becomes the reason.
  by_signal.err = "killed";
  s.runs = {by_signal};
  VertexTokenCache cache(s.hooks());
  EXPECT_EQ(cache.token().error(), "gcloud auth print-access-token failed: killed");
}

TEST(VertexToken, ForgetDropsOnlyTheRejectedToken) {
  Script s;
  s.runs = {printed("token-aaaa"), printed("token-bbbb")};
  VertexTokenCache cache(s.hooks());
  EXPECT_EQ(cache.token(), "token-aaaa");
  // forget compares against the cached token, so a token that is not cached leaves the cache as it
  // is.
  cache.forget("token-other");  // a newer token than the rejected one stays
  EXPECT_EQ(cache.token(), "token-aaaa");
  cache.forget("token-aaaa");
  EXPECT_EQ(cache.token(), "token-bbbb");
  EXPECT_EQ(s.count, 2);
}

TEST(VertexToken, HungGcloudWithAGrandchildIsKilledAndReaped) {
  auto dir = std::filesystem::temp_directory_path() / ("an_vertex_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto gcloud = dir / "gcloud";
  // The script leaves a background sleep as a grandchild and writes its pid to a file. It then
  // replaces itself with a sleep, so gcloud itself hangs for 60 s.
  std::ofstream(gcloud) << "#!/bin/sh\nsleep 60 &\necho $! > " << (dir / "grandchild").string()
                        << "\nexec sleep 60\n";
  ::chmod(gcloud.c_str(), 0755);

  VertexTokenHooks hooks = default_vertex_token_hooks();
  // With a 300 ms limit and 200 ms of grace, the run should end well inside the 5 s the test
  // allows. The error then reports 0.3 seconds.
  hooks.limits.time_limit = 300ms;
  hooks.limits.kill_grace = 200ms;
  hooks.run_gcloud = [&](const an::ChildLimits& limits) {
    return an::run_captured(gcloud.string(), {"auth", "print-access-token"}, limits);
  };
  VertexTokenCache cache(hooks);
  auto start = std::chrono::steady_clock::now();
  auto r = cache.token();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "gcloud auth print-access-token did not finish within 0.3 seconds");
  // waitpid(-1, ..., WNOHANG) returns -1 only when the test process has no children left unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // reaped
  pid_t grandchild = 0;
  std::ifstream(dir / "grandchild") >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // The grandchild is polled for up to 100 × 20 ms = 2 s.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(grandchild) + "/stat"), stat);
    // In /proc/<pid>/stat the state letter follows the command name in parentheses. A missing file
    // or state Z means the process is gone or only a zombie.
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove_all(dir);
}

TEST(GoogleVertexExchange, RejectedTokenIsForgottenAndNeverQuoted) {
  an::test::ScriptedHttpServer server;
  ::setenv("CORVANE_LLM_API_URL", server.url("/vx").c_str(), 1);
  Script s;
  s.runs = {printed("ya29.secret-token-1\n"), printed("ya29.secret-token-2\n")};
  VertexTokenCache cache(s.hooks());
  GoogleClient client = new_google_client(std::nullopt, false, true, "proj", "global", std::nullopt);
  const Json messages = Json::parse(R"([{"role":"user","content":"hi"}])");

  server.push(an::test::http_reply(401, R"({"error":"token ya29.secret-token-1 expired"})"));
  auto first = send_google_request(client, messages, "gemini-x", std::nullopt, {}, cache);
  ASSERT_FALSE(first.has_value());
  // The 401 body quotes the token, and the error text replaces it with ***.
  EXPECT_EQ(first.error().message, R"(Google Gemini API request failed: HTTP 401: {"error":"token *** expired"})");

  server.push(an::test::http_reply(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"));
  // After the 401 the cache forgot the first token, so this request runs gcloud again and carries
  // the second token.
  auto second = send_google_request(client, messages, "gemini-x", std::nullopt, {}, cache);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // The Gemini reply is converted into a choices/message shape with an empty usage object.
  EXPECT_EQ(an::to_json_text(*second), R"({"choices":[{"message":{"content":"ok"}}],"usage":{}})");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].head.find("POST /vx/gemini-x:generateContent HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer ya29.secret-token-1\r\n"), std::string::npos);
  EXPECT_NE(seen[1].head.find("\r\nAuthorization: Bearer ya29.secret-token-2\r\n"), std::string::npos);
  EXPECT_EQ(s.count, 2);

  // Other refusals keep the token.
  server.push(an::test::http_reply(403, "no"));
  EXPECT_FALSE(send_google_request(client, messages, "gemini-x", std::nullopt, {}, cache).has_value());
  server.push(an::test::http_reply(200, "{}"));
  EXPECT_TRUE(send_google_request(client, messages, "gemini-x", std::nullopt, {}, cache).has_value());
  // The 403 leaves the second token cached, so gcloud still ran only twice.
  EXPECT_EQ(s.count, 2);
  ::unsetenv("CORVANE_LLM_API_URL");
}

TEST(GoogleVertexExchange, MissingProjectIsRefusedBeforeGcloudRuns) {
  ::unsetenv("CORVANE_LLM_API_URL");
  // Both an absent project and an empty one are refused.
  for (std::optional<std::string> project : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Script s;
    VertexTokenCache cache(s.hooks());
    GoogleClient client = new_google_client(std::nullopt, false, true, project, "us-east1", std::nullopt);
    auto r = send_google_request(client, Json::parse(R"([{"role":"user","content":"hi"}])"), "gemini-x",
                                 std::nullopt, {}, cache);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Google Gemini API request failed: no Vertex AI project is set (VERTEX_PROJECT_ID, or the host's key "
              "file)");
    // The refusal comes before any token is asked for, so gcloud never runs.
    EXPECT_EQ(s.count, 0);
  }
}
