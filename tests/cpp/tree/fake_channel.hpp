// A scripted browser for the scan tests: a virtual clock, events that arrive
// at given times, and replies per method and session.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "tree/scan.hpp"

namespace an::tree::testing {

// Replays a scripted browser for scan tests in memory. The clock moves only when the code under
// test calls pump_events or sleep_for, and scheduled events become visible once the clock reaches
// their time. Each send_raw is answered from replies and logged in sent. Only session "S" has a
// main frame, a loading window, open streams and channel runs.
class FakeChannel : public ScanChannel {
 public:
  using Reply = std::function<Result<Json>(const Json& params)>;

  // Virtual milliseconds since the start.
  long now_ms = 0;
  bool socket = true;
  // Counters the tests read back; pumps rises even while the socket is down, which is what lets
  // the spin guard fire.
  long sleeps = 0, pumps = 0;
  std::vector<std::pair<long, Json>> scheduled;  // (time, event)
  std::vector<Json> buffer;
  // A call without a session is looked up under the empty string; a reply stored under "*" answers
  // any session that has no exact entry.
  std::map<std::pair<std::string, std::string>, Reply> replies;  // (method, session) -> reply
  std::vector<std::pair<std::string, std::string>> sent;          // (method, session)
  std::set<std::string> dead;
  std::uint64_t epoch_value = 0;
  long loading_until_ms = 0;  // session "S" has a document that is parsed then
  long loading_from_ms = 0;   // ... committed at this time
  std::vector<std::string> streams;  // event streams open on session "S"
  browser::OpenStreams heard;        // what its channels brought before the wait's events

  void on(const std::string& method, const std::string& session, Reply r) { replies[{method, session}] = std::move(r); }
  void on(const std::string& method, const std::string& session, Json result) {
    replies[{method, session}] = [result](const Json&) -> Result<Json> { return result; };
  }
  int count(const std::string& method) const {
    int n = 0;
    for (auto& s : sent) n += s.first == method;
    return n;
  }

  // The timeout is ignored. A reply's error is passed on as it is, and a success comes back as the
  // text of {"id":1,"result":...}. With no reply at all the call fails with a Scanner error that
  // names the method.
  Result<std::string> send_raw(std::string_view method, const Json& params, std::optional<std::string_view> session,
                               std::chrono::milliseconds) override {
    std::string s = session ? std::string(*session) : std::string();
    sent.emplace_back(std::string(method), s);
    auto it = replies.find({std::string(method), s});
    if (it == replies.end()) it = replies.find({std::string(method), "*"});
    if (it == replies.end()) return fail(ErrorKind::Scanner, std::string(method) + " -> {\"code\":-32601}");
    auto r = it->second(params);
    if (!r) return std::unexpected(r.error());
    std::string bytes = to_json_text(Json{{"id", 1}, {"result", *r}});
    bytes.reserve(bytes.size() + 64);
    return bytes;
  }
  void deliver() {
    for (auto it = scheduled.begin(); it != scheduled.end();) {
      if (it->first <= now_ms) {
        buffer.push_back(it->second);
        it = scheduled.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The counter rises before the socket check, so a wait that keeps pumping on a closed socket,
  // where time never moves, still throws on the 100001st call instead of hanging the test.
  void pump_events(std::chrono::milliseconds d) override {
    if (++pumps > 100000) throw std::runtime_error("the wait spins");
    if (!socket) return;
    now_ms += d.count();
    deliver();
  }
  // Removes and returns matching events in buffer order and leaves the rest in place. With a
  // session given, an event must carry an equal sessionId; events without one match only when no
  // session is asked for.
  std::vector<Json> take_events(std::string_view method, std::optional<std::string_view> session) override {
    std::vector<Json> out;
    for (auto it = buffer.begin(); it != buffer.end();) {
      bool m = (*it)["method"] == method && (!session || (it->contains("sessionId") && (*it)["sessionId"] == *session));
      if (m) {
        out.push_back(*it);
        it = buffer.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  void discard_events() override { buffer.clear(); }
  bool connected() override { return socket; }
  bool session_dead(std::string_view s) override { return dead.contains(std::string(s)); }
  std::uint64_t epoch() override { return epoch_value; }
  // A half-open window: with loading_from_ms 100 and loading_until_ms 400, the document loads from
  // 100 through 399 but not at 400. The defaults of 0 and 0 mean it never loads.
  bool document_loading(std::string_view s) override {
    return s == "S" && now_ms >= loading_from_ms && now_ms < loading_until_ms;
  }
  std::optional<std::string> main_frame_id(std::string_view s) override {
    return s == "S" ? std::optional<std::string>("MAIN") : std::nullopt;
  }
  std::vector<std::string> open_event_streams(std::string_view s) override {
    return s == "S" ? streams : std::vector<std::string>();
  }
  browser::ChannelRuns channel_runs(std::string_view s) override {
    return s == "S" ? heard.runs() : browser::ChannelRuns();
  }
  std::chrono::steady_clock::time_point now() override { return at(now_ms); }
  // The clock's reading at `ms` virtual milliseconds.
  static std::chrono::steady_clock::time_point at(long ms) {
    // at(250) is 1,000,250 ms after the clock's epoch, and now() always equals at(now_ms), so
    // deadlines can be checked against at(...) directly.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(1000000 + ms));
  }
  // Moves the clock but delivers nothing; events that fall due during a sleep arrive at the next
  // pump.
  void sleep_for(std::chrono::milliseconds d) override {
    ++sleeps;
    now_ms += d.count();
  }
};

// Only requestWillBeSent and responseReceived carry a type; other methods get just the request id,
// on session "S" by default.
inline Json net_event(const char* method, const char* id, const char* session = "S", const char* type = "XHR") {
  Json p = {{"requestId", id}};
  const std::string m = method;
  if (m == "Network.requestWillBeSent" || m == "Network.responseReceived") p["type"] = type;
  return {{"method", method}, {"params", p}, {"sessionId", session}};
}

// A navigation's document request in `frame` (its request id is its loader
// id); a redirect repeats it with the same id.
inline Json navigation_event(const char* id, const char* frame = "MAIN", const char* session = "S") {
  return {{"method", "Network.requestWillBeSent"},
          {"params", {{"requestId", id}, {"loaderId", id}, {"frameId", frame}, {"type", "Document"}}},
          {"sessionId", session}};
}

}  // namespace an::tree::testing
