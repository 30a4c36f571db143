// The DevTools HTTP client and the endpoint helpers against a scripted peer.
#include <gtest/gtest.h>

#include "browser/devtools_http.hpp"
#include "scripted_peer.hpp"

using an::Json;
using namespace an::browser;
using namespace std::chrono_literals;

namespace {

// A clock that only moves when the code sleeps, counting the sleeps.
struct FakeTicker {
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
  Ticker ticker() {
    return Ticker{[this] { return t; }, [this](std::chrono::milliseconds d) {
                    t += d;
                    ++sleeps;
                  }};
  }
};

}  // namespace

TEST(DevtoolsHttp, RequestBytes) {
  EXPECT_EQ(devtools_request_text(9222, "PUT", "/json/new?about%3Ablank"),
            "PUT /json/new?about%3Ablank HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nConnection: close\r\n\r\n");
  peer::ScriptedPeer peer;
  ASSERT_TRUE(devtools_request(peer.port(), "/json/list", "GET"));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], devtools_request_text(peer.port(), "GET", "/json/list"));
  EXPECT_EQ(percent_encode("about:blank"), "about%3Ablank");
  EXPECT_EQ(percent_encode("a-b.c_d~ é/"), "a-b.c_d%7E%20%C3%A9%2F");
}

TEST(DevtoolsHttp, AnswerTable) {
  struct Case { std::string answer; std::string want; bool ok; };
  const std::string big_head = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h');
  const std::string full_head = "HTTP/1.1 200 OK\r\nX: " + std::string(65000, 'h') + "\r\n\r\n[1]";
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}trailing", R"({"a":1})", true},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3\r\ncontent-length: 1\r\n\r\n[2]", "[2]", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\nContent-Length:  +2 \r\n\r\n42", "42", true},
      {"HTTP/1.1 200 OK\r\nContent-Lengthy: 1\r\n\r\n  {\"b\":2}\n", R"({"b":2})", true},
      {"HTTP/1.1 404 Not Found\r\n\r\nnot json \xff", "\"not json \xEF\xBF\xBD\"", true},
      {full_head, "[1]", true},
      {"HTTP/1.1 200 OK\r\n", "GET /p: connection closed before http headers", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1]", "GET /p: connection closed before full body", false},
      {big_head, "GET /p: http headers too large", false},
  };
  for (const auto& c : cases) {
    peer::ScriptedPeer peer;
    peer.on_http([&](const std::string&) { return c.answer; });
    auto r = devtools_request(peer.port(), "/p", "GET");
    ASSERT_EQ(bool(r), c.ok) << c.want;
    EXPECT_EQ(r ? an::to_json_text(*r) : r.error().message, c.want);
  }
  auto refused = devtools_request(1, "/json/version", "GET");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "GET /json/version: Connection refused");
}

TEST(DevtoolsHttp, PagesOpenAndClose) {
  peer::ScriptedPeer peer;
  std::atomic<int> list_calls{0};
  std::atomic<bool> closed{false};
  peer.on_http([&](const std::string& head) -> std::string {
    if (head.starts_with("PUT /json/new?about%3Ablank ")) return peer::http_json(R"({"id":"NEW","type":"page"})");
    if (head.starts_with("GET /json/close/OLD ")) {
      closed = true;
      return "HTTP/1.1 200 OK\r\n\r\nTarget is closing";
    }
    if (head.starts_with("GET /json/list ")) {
      // NEW shows up on the third listing; OLD is listed until closed.
      int n = ++list_calls;
      std::string pages = R"([{"id":"W","type":"worker"},7)";
      if (!closed) pages += R"(,{"id":"OLD","type":"page","url":"about:blank"})";
      if (n >= 3) pages += R"(,{"id":"NEW","type":"page"})";
      return peer::http_json(pages + "]");
    }
    return peer::http_json("{}");
  });
  FakeTicker clock;
  auto opened = open_target(peer.port(), clock.ticker());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "NEW");
  EXPECT_EQ(clock.sleeps, 2);
  auto pages = list_pages(peer.port());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(an::to_json_text(pages[0]), R"({"id":"OLD","type":"page","url":"about:blank"})");
  EXPECT_FALSE(is_target_listed(peer.port(), "W"));

  clock.sleeps = 0;
  auto gone = close_target(peer.port(), "OLD", clock.ticker());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  EXPECT_EQ(clock.sleeps, 0);
  auto stays = close_target(peer.port(), "NEW", clock.ticker());
  ASSERT_TRUE(stays);
  EXPECT_FALSE(*stays);
  EXPECT_EQ(clock.sleeps, 20);
}

TEST(DevtoolsHttp, OpenTargetFailures) {
  struct Case { std::string answer; std::string want; };
  const Case cases[] = {
      {peer::http_json(R"({"id":""})"), "Chrome did not return the new tab's target id"},
      {peer::http_json(R"(["x"])"), "Chrome did not return the new tab's target id"},
      {peer::http_json(R"({"id":"GHOST"})"), "opened tab GHOST on port {} but it never appeared"},
  };
  for (const auto& c : cases) {
    peer::ScriptedPeer peer;
    peer.on_http([&](const std::string& head) {
      return head.starts_with("PUT ") ? c.answer : peer::http_json("[]");
    });
    FakeTicker clock;
    auto r = open_target(peer.port(), clock.ticker());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format(fmt::runtime(c.want), peer.port()));
  }
  auto refused = open_target(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "could not open a tab on port 1: PUT /json/new?about%3Ablank: Connection refused");
}

TEST(DevtoolsHttp, ReadinessWait) {
  peer::ScriptedPeer peer;
  std::atomic<bool> has_page{false};
  peer.on_http([&](const std::string& head) {
    if (head.starts_with("GET /json/version ")) return peer::http_json(R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/x"})");
    return peer::http_json(has_page ? R"([{"id":"P","type":"page"}])" : "[]");
  });
  FakeTicker clock;
  ReadyWait wait;
  wait.limit = 1000ms;
  Ticker t = clock.ticker();
  wait.ticker = &t;
  // Answers, but no page: the whole limit passes.
  auto r = wait_devtools_ready(peer.port(), wait);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(clock.sleeps, 20);

  // A signal handler's error ends the wait with it.
  int checks = 0;
  wait.check_signals = [&]() -> an::Status {
    if (++checks == 3) return an::fail(an::ErrorKind::Runtime, "interrupted");
    return {};
  };
  r = wait_devtools_ready(peer.port(), wait);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "interrupted");

  // Our child exited: one last look, then no more waiting.
  wait.check_signals = nullptr;
  clock.sleeps = 0;
  wait.still_running = [] { return false; };
  r = wait_devtools_ready(peer.port(), wait);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(clock.sleeps, 0);

  has_page = true;
  r = wait_devtools_ready(peer.port(), wait);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}
