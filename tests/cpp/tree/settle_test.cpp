#include <gtest/gtest.h>

#include <algorithm>

#include "fake_channel.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

namespace {

// The event with more params.
Json with(Json event, const Json& more) {
  for (const auto& [k, v] : more.items()) event["params"][k] = v;
  return event;
}
// A fetch's answer head, with its Content-Length when given.
Json head(const char* id, const char* length = nullptr) {
  Json headers = Json::object();
  if (length) headers["content-length"] = length;
  return with(net_event("Network.responseReceived", id, "S", "Fetch"), {{"response", {{"headers", headers}}}});
}
Json data(const char* id, int bytes) {
  return with(net_event("Network.dataReceived", id), {{"dataLength", bytes}, {"encodedDataLength", bytes}});
}
// An event at the browser's clock reading `t` (seconds).
Json at(const char* method, const char* id, double t, const char* type = "XHR") {
  return with(net_event(method, id, "S", type), {{"timestamp", t}});
}
// A channel's data every 100 ms through the wait, from the browser's `t`.
std::vector<std::pair<long, Json>> ticking(const char* method, const char* id, double t) {
  std::vector<std::pair<long, Json>> out;
  for (int k = 0; k < 30; ++k) out.emplace_back(30 + 100 * k, at(method, id, t + 0.1 * k));
  return out;
}
constexpr const char* kFrame = "Network.webSocketFrameReceived";
constexpr const char* kMessage = "Network.eventSourceMessageReceived";
constexpr const char* kWrite = "Network.webSocketFrameSent";
// A page asking its socket in turn from the browser's `t`: a write every
// 50 ms, each answered 10 ms later in two frames; `tick_from` adds frames
// every 100 ms that the socket brings on its own, in arrival order.
std::vector<Json> asked_in_turn(double t, std::optional<double> tick_from = std::nullopt) {
  std::vector<Json> out;
  for (int k = 0; k < 10; ++k)
    for (const auto& [method, dt] : {std::pair{kWrite, 0.0}, {kFrame, 0.01}, {kFrame, 0.012}})
      out.push_back(at(method, "ws", t + 0.05 * k + dt));
  if (tick_from)
    for (double tick = *tick_from; tick < t + 0.5; tick += 0.1) out.push_back(at(kFrame, "ws", tick));
  std::ranges::stable_sort(out, {}, [](const Json& e) { return e["params"]["timestamp"].get<double>(); });
  return out;
}
// A page asking its socket in turn through the wait, a turn every 160 ms
// from 30 ms (the browser's 1.0 s), each reply 10 ms after its write in two
// frames, on a busy machine: the wait reads each reply only with the next
// turn's write.
std::vector<std::pair<long, Json>> turns_read_late() {
  std::vector<std::pair<long, Json>> out;
  for (int k = 0; k < 10; ++k) {
    const double t = 1.0 + 0.16 * k;
    const long read = k < 9 ? 30 + 160 * (k + 1) : 30 + 160 * k + 10;
    out.emplace_back(30 + 160 * k, at(kWrite, "ws", t));
    out.emplace_back(read, at(kFrame, "ws", t + 0.01));
    out.emplace_back(read, at(kFrame, "ws", t + 0.012));
  }
  return out;
}

}  // namespace

TEST(Settle, WaitFollowsTheNetwork) {
  struct Case {
    const char* name;
    std::vector<Json> before;                  // buffered when the wait starts
    std::vector<std::pair<long, Json>> during;  // (time, event)
    long want_ms;
    long loading_until_ms = 0;  // the committed page's load fires then
    long loading_from_ms = 0;   // the page committed then
    std::optional<long> typed_ms = std::nullopt;  // typing into a field that offers suggestions ended then
    std::vector<std::string> streams = {};        // event streams open when the wait begins
    std::vector<Json> earlier = {};               // data the channels brought before the action
    long heard_ms = -1000;                        // ... heard then
  };
  const Case cases[] = {
      {"quiet page", {}, {}, 60},
      {"a quiet network while the committed page loads", {}, {}, 540, 500},
      {"a load that never fires holds only as long as requests of the start", {}, {}, 1500, 100000},
      {"document request before the scan is not waited for",
       {net_event("Network.requestWillBeSent", "d", "S", "Document")}, {}, 60},
      {"request during the wait that never ends", {}, {{30, net_event("Network.requestWillBeSent", "r", "S", "Document")}}, 3000},
      {"slow request", {}, {{30, net_event("Network.requestWillBeSent", "r")}, {700, net_event("Network.loadingFinished", "r")}}, 900},
      {"request running at the start stops counting after 1.5 s", {net_event("Network.requestWillBeSent", "old")}, {}, 1500},
      {"other sessions do not count", {}, {{30, net_event("Network.requestWillBeSent", "o", "OTHER")}}, 60},
      {"a form post announced before the scan holds it until the new page has loaded",
       {navigation_event("post")},
       {{350, navigation_event("post")}, {360, net_event("Network.loadingFinished", "post")},
        {370, net_event("Network.requestWillBeSent", "css", "S", "Stylesheet")},
        {780, net_event("Network.loadingFinished", "css")}},
       960, 800, 360},
      {"the new page's load holds past 1.5 s after a navigation, up to the deadline",
       {navigation_event("nav")}, {{1200, net_event("Network.loadingFinished", "nav")}}, 2040, 2000, 1200},
      {"a navigation that never answers holds until the deadline", {navigation_event("slow")}, {}, 3000},
      {"a frame's document request before the scan is not waited for", {navigation_event("f", "CHILD")}, {}, 60},
      // What the tree does not read never holds it: a page parsed after a
      // navigation is read while its slow picture still loads.
      {"an image of the new page does not hold it once the page is parsed",
       {navigation_event("nav")},
       {{200, net_event("Network.loadingFinished", "nav")},
        {230, net_event("Network.requestWillBeSent", "img", "S", "Image")}},
       420, 400, 200},
      {"fonts, media, beacons and reports announced during the wait do not count",
       {},
       {{30, net_event("Network.requestWillBeSent", "f", "S", "Font")},
        {30, net_event("Network.requestWillBeSent", "m", "S", "Media")},
        {30, net_event("Network.requestWillBeSent", "p", "S", "Ping")},
        {30, net_event("Network.requestWillBeSent", "r", "S", "CSPViolationReport")}},
       240},
      {"an image running at the start does not count", {net_event("Network.requestWillBeSent", "i", "S", "Image")},
       {}, 60},
      // A fetch whose body is all there only waits for the page to read it;
      // until then it is waited for, however early its head came.
      {"a fetch answered but never read ends at its answer",
       {},
       {{30, net_event("Network.requestWillBeSent", "f", "S", "Fetch")}, {100, head("f", "6")}, {100, data("f", 6)}},
       300},
      {"a fetch answered before the scan and never read does not count",
       {net_event("Network.requestWillBeSent", "f", "S", "Fetch"), head("f", "6"), data("f", 6)}, {}, 60},
      {"a fetch whose body follows its head 1 s later is waited for",
       {},
       {{30, net_event("Network.requestWillBeSent", "f", "S", "Fetch")}, {40, head("f", "9")}, {1040, data("f", 9)}},
       1260},
      {"a body of no announced length is waited for until it starts",
       {},
       {{30, net_event("Network.requestWillBeSent", "f", "S", "Fetch")}, {40, head("f")}, {1040, data("f", 9)}},
       1260},
      {"a body of no announced length holds while its data flows",
       {},
       {{30, net_event("Network.requestWillBeSent", "f", "S", "Fetch")}, {40, head("f")}, {100, data("f", 9)},
        {200, data("f", 9)}, {300, data("f", 9)}, {400, data("f", 9)}, {500, data("f", 9)}},
       720},
      {"a script from the page's memory that reports no finish does not hold",
       {},
       {{30, with(net_event("Network.requestWillBeSent", "w", "S", "Script"),
                  {{"request", {{"url", "blob:http://a/1"}}}})}},
       60},
      {"the tab's icon, asked for by the browser itself, is no activity",
       {},
       {{30, with(net_event("Network.requestWillBeSent", "icon", "S", "Other"), {{"initiator", {{"type", "other"}}}})},
        {150, net_event("Network.loadingFinished", "icon")}},
       60},
      {"nor is its answer when it was asked for before the wait",
       {},
       {{30, net_event("Network.responseReceived", "icon", "S", "Other")},
        {30, net_event("Network.loadingFinished", "icon")}},
       60},
      // An answer on a channel the page keeps open is waited for when the
      // action asked for it, and then until it goes quiet.
      {"a socket the page sent on holds until its answer has gone quiet",
       {at("Network.webSocketFrameSent", "ws", 1.0)},
       {{300, at("Network.webSocketFrameReceived", "ws", 1.3)}, {330, at("Network.webSocketFrameReceived", "ws", 1.33)},
        {360, at("Network.webSocketFrameReceived", "ws", 1.36)}},
       540},
      {"a socket the page sent on that never answers holds for the answer wait",
       {at("Network.webSocketFrameReceived", "ws", 0.9), at("Network.webSocketFrameSent", "ws", 1.0)}, {}, 1500},
      {"a socket that ticks on its own does not hold",
       {},
       {{30, at("Network.webSocketFrameReceived", "ws", 1.0)}, {90, at("Network.webSocketFrameReceived", "ws", 1.1)},
        {150, at("Network.webSocketFrameReceived", "ws", 1.2)}},
       60},
      {"a job posted while a stream is open holds until the stream answers",
       {at("Network.requestWillBeSent", "job", 1.0, "Fetch"), net_event("Network.loadingFinished", "job")},
       {{100, at("Network.eventSourceMessageReceived", "es", 0.9)},
        {400, at("Network.eventSourceMessageReceived", "es", 1.4)}},
       600, 0, 0, std::nullopt, {"es"}},
      {"an open stream's own messages do not hold",
       {},
       {{30, at("Network.eventSourceMessageReceived", "es", 1.0)},
        {90, at("Network.eventSourceMessageReceived", "es", 1.1)}},
       60, 0, 0, std::nullopt, {"es"}},
      // One busy at its own pace when the page asked cannot tell its answer
      // from its pace: it holds for the answer wait, and no longer.
      {"a stream that ticked before the job holds only for the answer wait",
       {at("Network.requestWillBeSent", "job", 1.0, "Fetch"), net_event("Network.loadingFinished", "job")},
       ticking(kMessage, "es", 1.05), 1500, 0, 0, std::nullopt, {"es"}, {at(kMessage, "es", 0.8), at(kMessage, "es", 0.9)}},
      {"a socket whose ticks before the frame were buffered holds only for the answer wait",
       {at(kFrame, "ws", 0.8), at(kFrame, "ws", 0.9), at("Network.webSocketFrameSent", "ws", 1.0)},
       ticking(kFrame, "ws", 1.05), 1500},
      {"a socket busy long before the page sent on it waits for its answer as a quiet one does",
       {at(kFrame, "ws", 1.0), at(kFrame, "ws", 1.1), at("Network.webSocketFrameSent", "ws", 5.0)},
       {{300, at(kFrame, "ws", 5.3)}, {330, at(kFrame, "ws", 5.33)}, {360, at(kFrame, "ws", 5.36)}},
       540},
      // What a socket brings in reply to the page's writes is not its pace:
      // the reply to the action's write ends the wait as on a quiet socket.
      {"a socket the page asks in turn ends the wait with the reply to the action's write",
       {at(kWrite, "ws", 1.5)}, {{50, at(kFrame, "ws", 1.55)}, {52, at(kFrame, "ws", 1.552)}}, 240, 0, 0,
       std::nullopt, {}, asked_in_turn(1.0)},
      {"one that also ticks on its own holds only for the answer wait",
       {at(kWrite, "ws", 1.5)}, ticking(kFrame, "ws", 1.53), 1500, 0, 0, std::nullopt, {}, asked_in_turn(1.0, 0.53)},
      // A read of the wait takes its writes before its frames: a turn's reply
      // read with the next turn's write is still that turn's reply.
      {"a page asking in turn through the wait, read late, ends it with the last reply", {}, turns_read_late(), 1680},
      // A reply heard just before the wait began leaves the page the quiet
      // time to ask again, as one heard during it does.
      {"a page that asks again a moment after a reply heard just before the wait",
       {}, {{100, at(kWrite, "ws", 1.13)}, {110, at(kFrame, "ws", 1.14)}, {112, at(kFrame, "ws", 1.142)}}, 300, 0, 0,
       std::nullopt, {}, {at(kWrite, "ws", 1.0), at(kFrame, "ws", 1.01), at(kFrame, "ws", 1.012)}, -20},
      {"a job posted with no stream open is the usual request",
       {at("Network.requestWillBeSent", "job", 1.0, "Fetch"), net_event("Network.loadingFinished", "job")}, {}, 60},
      {"an XHR holds after its answer until its body has loaded",
       {},
       {{30, net_event("Network.requestWillBeSent", "x")}, {100, net_event("Network.responseReceived", "x")},
        {700, net_event("Network.loadingFinished", "x")}},
       900},
      // After typing into a field that offers suggestions, the search the
      // page starts after its debounce is waited for, answer included.
      {"a search started 250 ms after the typing is waited for",
       {},
       {{200, net_event("Network.requestWillBeSent", "s", "S", "Fetch")},
        {350, net_event("Network.responseReceived", "s", "S", "Fetch")},
        {360, net_event("Network.loadingFinished", "s")}},
       540, 0, 0, -50},
      {"a field that starts no search holds the wait only for the cover", {}, {}, 420, 0, 0, -50},
      {"a request of the typing itself does not end the cover",
       {net_event("Network.requestWillBeSent", "k", "S", "Fetch"), net_event("Network.loadingFinished", "k")},
       {}, 420, 0, 0, -50},
      {"a page that asks on every key: the search after the pause is waited for",
       {net_event("Network.requestWillBeSent", "k", "S", "Fetch"), net_event("Network.loadingFinished", "k")},
       {{250, net_event("Network.requestWillBeSent", "s", "S", "Fetch")},
        {400, net_event("Network.loadingFinished", "s")}},
       600, 0, 0, -50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel ch;
    ch.buffer = c.before;
    ch.scheduled = c.during;
    ch.loading_until_ms = c.loading_until_ms;
    ch.loading_from_ms = c.loading_from_ms;
    ch.streams = c.streams;
    for (const auto& e : c.earlier)
      ch.heard.note(e["method"].get<std::string>(), member(e, "params"), FakeChannel::at(c.heard_ms));
    std::optional<std::chrono::steady_clock::time_point> typed;
    if (c.typed_ms) typed = FakeChannel::at(*c.typed_ms);
    EXPECT_EQ(settle_network(ch, "S", typed), static_cast<std::uint64_t>(c.want_ms));
    EXPECT_TRUE(ch.buffer.empty());
  }
}

TEST(Settle, LostSocketSleepsItsSlice) {
  FakeChannel ch;
  ch.socket = false;
  ch.buffer = {net_event("Network.requestWillBeSent", "old")};
  EXPECT_EQ(settle_network(ch, "S"), 1500u);
  EXPECT_EQ(ch.sleeps, 25);  // one slice per round, never a busy loop
}
