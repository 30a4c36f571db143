#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browser/cdp_connection.hpp"
#include "browser/navigation.hpp"
#include "scripted_peer.hpp"

using namespace an::browser;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The next command of the client, passing over the ones sent without waiting.
an::Json next_command(peer::PeerSocket& ws, std::string_view method) {
  for (;;) {
    an::Json cmd = ws.recv();
    if (cmd.is_null() || cmd.value("method", "") == method) return cmd;
  }
}

std::string load_event(const char* session) {
  return fmt::format(R"({{"method":"Page.loadEventFired","params":{{"timestamp":1}},"sessionId":"{}"}})", session);
}

// Attaches the page target "T" as session "S", then runs `rest`.
void serve_page(peer::ScriptedPeer& p, std::function<void(peer::PeerSocket&)> rest) {
  p.on_websocket([rest](peer::PeerSocket& ws) {
    an::Json attach = next_command(ws, "Target.attachToTarget");
    ws.send(peer::reply_for(attach, R"({"sessionId":"S"})"));
    rest(ws);
    next_command(ws, "never");  // hold the connection until the client leaves
  });
}

// A pause of the scripted peer that the test ends: the peer holds its next
// events until the test saw its call return or `hold` passed, and tells
// whether it went on. A wait that must not sit out the pause returns with
// the peer still holding; one that must returns only after the peer went
// on. The order tells them apart, never how long a loaded machine took.
struct Pause {
  std::atomic<bool> released{false}, resumed{false};
  void hold(std::chrono::milliseconds most) {
    const auto end = Clock::now() + most;
    while (!released && Clock::now() < end) std::this_thread::sleep_for(5ms);
    resumed = true;
  }
  // Ends the pause; whether the peer had gone on before.
  bool release() {
    const bool went_on = resumed;
    released = true;
    return went_on;
  }
};

// How long the peer holds its events: a wait that sits out the pause gets
// them after `kShortPause`; one that must not is over long before `kHeld`.
constexpr auto kShortPause = 400ms;
constexpr auto kHeld = 10s;
// Below the load wait (30 s): a wait that ran out its limit took longer.
constexpr auto kBelowTheLimit = 15s;

}  // namespace

TEST(Navigation, LoadEventFromBeforeTheNavigationDoesNotEndTheWait) {
  peer::ScriptedPeer p;
  serve_page(p, [](peer::PeerSocket& ws) {
    ws.send(load_event("S"));  // an old page's load, buffered before navigating
    an::Json nav = next_command(ws, "Page.navigate");
    ws.send(peer::reply_for(nav, R"({"frameId":"F","loaderId":"L"})"));
    std::this_thread::sleep_for(400ms);
    ws.send(load_event("S"));
  });
  CdpConnection c(p.port());
  ASSERT_EQ(c.attach_target("T").value(), "S");
  c.pump_events(300ms);
  auto start = Clock::now();
  ASSERT_TRUE(navigate_to(c, "S", "https://a.test/"));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(c.take_events("Page.loadEventFired", "S").empty());  // the wait took it
}

TEST(Navigation, ErrorTextOfTheBrowser) {
  struct Case { const char* result; const char* error; };
  const Case cases[] = {
      {R"({"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"})",
       "could not load https://nowhere.invalid/ x: net::ERR_NAME_NOT_RESOLVED"},
      {R"({"frameId":"F","errorText":""})", nullptr},
      {R"({"frameId":"F","errorText":7})", nullptr},
  };
  for (const auto& k : cases) {
    peer::ScriptedPeer p;
    serve_page(p, [&](peer::PeerSocket& ws) {
      an::Json nav = next_command(ws, "Page.navigate");
      EXPECT_EQ(an::to_json_text(nav["params"]), R"({"url":"https://nowhere.invalid/ x"})");
      ws.send(peer::reply_for(nav, k.result));
      ws.send(load_event("S"));
    });
    CdpConnection c(p.port());
    ASSERT_TRUE(c.attach_target("T"));
    auto r = navigate_to(c, "S", "https://nowhere.invalid/ x");
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, k.error);
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
  }
}

TEST(Navigation, LoadWaitEndsAtOnceForADetachedSessionAndAtItsLimit) {
  peer::ScriptedPeer p;
  serve_page(p, [](peer::PeerSocket&) {});
  CdpConnection c(p.port());
  ASSERT_TRUE(c.attach_target("T"));
  auto start = Clock::now();
  wait_for_load_event(c, "other-session");
  EXPECT_LT(Clock::now() - start, kBelowTheLimit);
  start = Clock::now();
  wait_for_load_event(c, "S", 300ms);
  auto took = Clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, kBelowTheLimit);
}

TEST(Navigation, NoLoadWaitWhenNoNewDocumentLoads) {
  struct Case { const char* result; bool waits; };
  const Case cases[] = {
      {R"({"frameId":"F"})", false},                                 // within the page (a fragment)
      {R"({"frameId":"F","loaderId":"","isDownload":false})", false},
      {R"({"frameId":"F","loaderId":"L","isDownload":true})", false}, // became a download
      {R"({"frameId":"F","loaderId":"L","isDownload":false})", true},
  };
  for (const auto& k : cases) {
    Pause pause;
    peer::ScriptedPeer p;
    serve_page(p, [&](peer::PeerSocket& ws) {
      an::Json nav = next_command(ws, "Page.navigate");
      ws.send(peer::reply_for(nav, k.result));
      pause.hold(k.waits ? kShortPause : kHeld);
      ws.send(load_event("S"));
    });
    CdpConnection c(p.port());
    ASSERT_TRUE(c.attach_target("T"));
    auto start = Clock::now();
    ASSERT_TRUE(navigate_to(c, "S", "https://a.test/#part"));
    auto took = Clock::now() - start;
    EXPECT_EQ(pause.release(), k.waits) << k.result;
    EXPECT_LT(took, kBelowTheLimit) << k.result;
  }
}

namespace {

std::string frame_event(const char* method, const char* frame) {
  return fmt::format(R"({{"method":"{}","params":{{"frameId":"{}"}},"sessionId":"S"}})", method, frame);
}

}  // namespace

// The events a history move of tab "T" brings, with a pause before the
// ones after "~"; whether the wait must sit out that pause.
TEST(Navigation, HistoryMoveEndsAtTheLoadOrWhenTheMovedFramesStopLoading) {
  struct Case { const char* name; std::vector<std::string> events; bool waits_for_pause; };
  const Case cases[] = {
      {"back-forward cache restore",
       {frame_event("Page.frameStartedLoading", "T"), frame_event("Page.frameStoppedLoading", "T"), "~"}, false},
      {"fragment or pushState entry",
       {frame_event("Page.frameStartedLoading", "T"), frame_event("Page.frameStoppedLoading", "T"), "~"}, false},
      {"iframe-only entry",
       {frame_event("Page.frameStartedLoading", "C"), frame_event("Page.frameStoppedLoading", "C"), "~"}, false},
      {"document load: a child frame stopping first does not end it",
       {frame_event("Page.frameStartedLoading", "T"), frame_event("Page.frameStartedLoading", "C"),
        frame_event("Page.frameStoppedLoading", "C"), "~", load_event("S"), frame_event("Page.frameStoppedLoading", "T")},
       true},
      {"a frame that stops without having started since the move",
       {frame_event("Page.frameStoppedLoading", "C"), "~", load_event("S")}, true},
  };
  for (const auto& k : cases) {
    Pause pause;
    peer::ScriptedPeer p;
    serve_page(p, [&](peer::PeerSocket& ws) {
      // Left over from an earlier move: must not end this one.
      ws.send(frame_event("Page.frameStoppedLoading", "T"));
      ws.send(load_event("S"));
      an::Json move = next_command(ws, "Page.navigateToHistoryEntry");
      ws.send(peer::reply_for(move, "{}"));
      for (const auto& e : k.events) {
        if (e == "~") pause.hold(k.waits_for_pause ? kShortPause : kHeld);
        else ws.send(e);
      }
    });
    CdpConnection c(p.port());
    ASSERT_TRUE(c.attach_target("T"));
    c.pump_events(200ms);
    drop_load_events(c, "S");
    auto start = Clock::now();
    ASSERT_TRUE(c.send_command("Page.navigateToHistoryEntry", an::Json{{"entryId", 1}}, "S", 10s));
    wait_for_history_move(c, "S", "T", 30s);
    auto took = Clock::now() - start;
    EXPECT_EQ(pause.release(), k.waits_for_pause) << k.name;
    EXPECT_LT(took, kBelowTheLimit) << k.name;
  }
}
