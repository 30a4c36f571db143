// How soon a model request ends once it must: a stop set while the provider
// stalls, a deadline passing, and the no-progress limit passing, each against
// a local scripted server that stays silent far longer. Each line gives the
// median and the worst time from the moment the request had to end to the
// call returning, over the rounds. The unit tests only check that these end
// the request at all (a loaded machine may take any time); the figure is here.
//
// Usage: http_limits_bench [ROUNDS] (default 20); built beside the unit tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../tests/cpp/scripted_http_server.hpp"
#include "../tests/cpp/stop_kit.hpp"
#include "llm_provider/https_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using an::Json;
using an::llm::HttpLimits;
using an::llm::HttpsClient;
using an::llm::TrustSources;

// The stop is looked at every kStopPollInterval; the rest is slack for
// ending the transfer and returning.
constexpr auto kTarget = an::llm::kStopPollInterval + 50ms;
constexpr auto kSilence = 60'000ms;
// From the start of the request to the moment it must end: not a multiple of
// the stop poll interval, so that the stop is seen between two looks.
constexpr auto kDueAfter = 350ms;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One round: a server that stays silent, a request that must end `kDueAfter`
// into it; returns how late it ended, or a negative number if it ended for
// another reason.
using Round = std::function<double(HttpsClient&, const std::string& url)>;

void report(const char* what, HttpsClient& client, const Round& round, int rounds) {
  std::vector<double> late;
  for (int i = 0; i < rounds; ++i) {
    an::test::ScriptedHttpServer server;
    auto silent = an::test::http_reply(200, "{}");
    silent.delay = kSilence;
    server.push(silent);
    const double d = round(client, server.url());
    if (d < 0) {
      std::fprintf(stderr, "%s: the request ended for another reason\n", what);
      std::exit(1);
    }
    late.push_back(d);
  }
  std::sort(late.begin(), late.end());
  std::printf("%-28s median %6.1f ms   worst %6.1f ms   (target < %lld ms)\n", what, late[late.size() / 2],
              late.back(), static_cast<long long>(kTarget.count()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 20);
  const TrustSources no_roots{.builtin = false, .from_environment = false};
  HttpsClient patient(HttpLimits{}, no_roots);
  HttpLimits short_read;
  short_read.read = kDueAfter;
  HttpsClient impatient(short_read, no_roots);

  report("stop while the peer stalls", patient, [](HttpsClient& c, const std::string& url) {
    const auto due = Clock::now() + kDueAfter;
    an::test::StopWhen stop([&] { return Clock::now() >= due; });
    auto r = c.post_json(url, {}, Json::object(), {.stop = &stop});
    return !r && r.error().kind == an::llm::FailureKind::Stopped ? ms(Clock::now() - due) : -1.0;
  }, rounds);
  report("deadline", patient, [](HttpsClient& c, const std::string& url) {
    const auto due = Clock::now() + kDueAfter;
    auto r = c.post_json(url, {}, Json::object(), {.deadline = due});
    return !r && r.error().reason == an::llm::TransportReason::TimedOut ? ms(Clock::now() - due) : -1.0;
  }, rounds);
  report("no progress (read limit)", impatient, [](HttpsClient& c, const std::string& url) {
    // The limit counts from the request's last progress: its sending, just
    // after the call starts.
    const auto due = Clock::now() + kDueAfter;
    auto r = c.post_json(url, {}, Json::object());
    return !r && r.error().reason == an::llm::TransportReason::TimedOut ? ms(Clock::now() - due) : -1.0;
  }, rounds);
  return 0;
}
