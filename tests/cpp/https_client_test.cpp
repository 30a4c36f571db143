#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "lib/unicode.hpp"
#include "llm_provider/https_client.hpp"
#include "scripted_http_server.hpp"
#include "stop_kit.hpp"

using namespace std::chrono_literals;
using an::Json;
using an::llm::HeaderList;
using an::llm::HttpLimits;
using an::llm::HttpsClient;
using an::llm::TrustSources;
using an::test::http_reply;
using an::test::RawReply;
using an::test::ScriptedHttpServer;

namespace {

std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Limits a loaded machine cannot reach by itself: only a peer that goes
// silent on purpose (for far longer, kSilence) or a stop ends a request
// early. How soon a limit or a stop takes effect is a figure of
// bench/http_limits_bench.cpp, not of these tests.
constexpr auto kSilence = 60'000ms;
// A test that waits for a limit or a stop asserts that the request ended
// well before the peer's silence did, never how soon it ended.
constexpr auto kWellBefore = 30'000ms;

HttpLimits small_limits(std::chrono::milliseconds progress = 30'000ms) {
  HttpLimits l;
  l.connect = 30'000ms;
  l.read = progress;
  l.write = progress;
  l.max_body = 1000;
  return l;
}

// A client of its own per test: the limits are the test's, nothing is shared
// with the process-wide client.
HttpsClient& client() {
  static HttpsClient c(small_limits(), TrustSources{.builtin = false, .from_environment = false});
  return c;
}

// For the tests of the no-progress limits: a peer silent for kSilence
// passes them at once.
HttpsClient& impatient() {
  static HttpsClient c(small_limits(400ms), TrustSources{.builtin = false, .from_environment = false});
  return c;
}

const HeaderList kHeaders = {{"Authorization", "Bearer sk-test-secret"}, {"Content-Type", "application/json"}};

struct AnswerCase {
  const char* name;
  RawReply reply;
  // Expected: an answer with this status and body, or an error holding `error`.
  int status;
  std::string body;
  std::string error;
};

RawReply truncated(int status) {
  RawReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100\r\n\r\n{\"partial\":";
  r.close = true;
  return r;
}

RawReply gzipped(const std::string& body) {
  return http_reply(200, gzip(body), "Content-Encoding: gzip\r\n");
}

// The gzip form of `body`, then bent: `keep` bytes of it (negative: that
// many fewer), and the byte at `flip` (from the end when negative) XORed.
std::string bent_gzip(const std::string& body, long keep, long flip = 0) {
  std::string z = gzip(body);
  if (flip) z[static_cast<size_t>(flip > 0 ? flip : static_cast<long>(z.size()) + flip)] ^= 0x10;
  if (keep < 0) z.resize(z.size() - static_cast<size_t>(-keep));
  else if (keep > 0) z.resize(static_cast<size_t>(keep));
  return z;
}

RawReply raw(std::string bytes) {
  RawReply r;
  r.bytes = std::move(bytes);
  r.close = true;
  return r;
}

}  // namespace

TEST(HttpsClient, AnswersAndBodyFailures) {
  const AnswerCase cases[] = {
      {"ok", http_reply(200, R"({"ok":true})"), 200, R"({"ok":true})", ""},
      {"404 keeps its body", http_reply(404, R"({"error":"nope"})"), 404, R"({"error":"nope"})", ""},
      {"truncated 500 gives an empty body", truncated(500), 500, "", ""},
      {"truncated 200 is an error", truncated(200), 0, "", ": Network Error"},
      {"too large 200 is an error", http_reply(200, std::string(1001, 'a')), 0, "", "answer too large"},
      {"at the limit is fine", http_reply(200, std::string(1000, 'a')), 200, std::string(1000, 'a'), ""},
      {"too large 503 gives an empty body", http_reply(503, std::string(5000, 'a')), 503, "", ""},
      {"invalid utf-8 replaced", http_reply(200, "a\xff" "b\xe2\x82" "c"), 200, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c", ""},
      {"gzip decoded", gzipped(R"({"zipped":1})"), 200, R"({"zipped":1})", ""},
      {"gzip counts decoded bytes", gzipped(std::string(5000, 'z')), 0, "", "answer too large"},
      {"broken gzip", http_reply(200, "not gzip at all", "Content-Encoding: gzip\r\n"), 0, "", ": Network Error: broken gzip data"},
      {"gzip without its 8-byte trailer", http_reply(200, bent_gzip(R"({"zipped":1})", -8), "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data"},
      {"gzip missing the last trailer byte", http_reply(200, bent_gzip(R"({"zipped":1})", -1), "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data"},
      {"gzip cut in the middle", http_reply(200, bent_gzip(std::string(600, 'q') + "{}", 14), "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data"},
      {"gzip with a flipped checksum bit", http_reply(200, bent_gzip(R"({"zipped":1})", 0, -6), "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data: incorrect data check"},
      {"gzip with a flipped data bit", http_reply(200, bent_gzip(R"({"zipped":1})", 0, 12), "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data"},
      {"gzip with bytes after its end", http_reply(200, gzip(R"({"zipped":1})") + "junk", "Content-Encoding: gzip\r\n"), 0, "",
       ": Network Error: broken gzip data"},
      {"two gzip members make one body", http_reply(200, gzip(R"({"a":)") + gzip("1}"), "Content-Encoding: gzip\r\n"), 200,
       R"({"a":1})", ""},
      {"broken gzip 500 gives an empty body", http_reply(500, bent_gzip(R"({"e":1})", -8), "Content-Encoding: gzip\r\n"), 500, "", ""},
      {"gzip with an empty body", http_reply(200, "", "Content-Encoding: gzip\r\n"), 200, "", ""},
      {"other encodings are refused", http_reply(200, "x", "Content-Encoding: br\r\n"), 0, "",
       ": Network Error: unsupported content encoding \"br\""},
      {"malformed status line", raw("HTTX/9 banana\r\n\r\n"), 0, "", ": Bad Status"},
      {"redirect status without location", http_reply(302, "moved"), 302, "moved", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.push(c.reply);
    auto r = client().post_json(server.url(), kHeaders, Json{{"a", 1}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.body);
    } else {
      ASSERT_FALSE(r.has_value()) << r->status;
      EXPECT_TRUE(r.error().message.starts_with(server.url() + ": ")) << r.error().message;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
      EXPECT_EQ(r.error().message.find("sk-test-secret"), std::string::npos);
    }
  }
}

TEST(HttpsClient, RequestOnTheWire) {
  ScriptedHttpServer server;
  server.push(http_reply(200, "{}"));
  server.push(http_reply(200, "{}"));
  Json body = Json::parse(R"({"model":"m","temperature":0.2,"seed":42,"t":1.0,"text":"é"})");
  ASSERT_TRUE(client().post_json(server.url("/v1/chat?x=1"), kHeaders, body));
  // A caller's own accept-encoding or user-agent wins, and no content type is invented.
  ASSERT_TRUE(client().post_json(server.url(), {{"User-Agent", "mine/1"}, {"Range", "bytes=0-"}}, Json::object()));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  const std::string& h = seen[0].head;
  EXPECT_TRUE(h.starts_with("POST /v1/chat?x=1 HTTP/1.1\r\n")) << h;
  EXPECT_NE(h.find("\r\nAuthorization: Bearer sk-test-secret\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nAccept: */*\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nUser-Agent: libcurl/"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nContent-Length: " + std::to_string(seen[0].body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(h.find("Expect:"), std::string::npos) << h;
  EXPECT_EQ(seen[0].body, R"({"model":"m","temperature":0.2,"seed":42,"t":1.0,"text":"é"})");
  const std::string& h2 = seen[1].head;
  EXPECT_NE(h2.find("\r\nUser-Agent: mine/1\r\n"), std::string::npos) << h2;
  EXPECT_EQ(h2.find("Accept-Encoding"), std::string::npos) << h2;
  EXPECT_EQ(h2.find("Content-Type"), std::string::npos) << h2;
  // Kept alive: the second request went over the first connection.
  EXPECT_EQ(seen[0].connection, seen[1].connection);
}

TEST(HttpsClient, RefusedBeforeSending) {
  ScriptedHttpServer server;
  int closed_port;
  {
    ScriptedHttpServer gone;
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
  struct Case {
    std::string url;
    HeaderList headers;
    std::string prefix;  // what the error text starts with
    std::string kind;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {server.url(), {{"Authorization", "Bearer sk-line\r\nX-Evil: 1"}}, server.url(), ": Bad Header: invalid value for header \"Authorization\"", {"sk-line", "Evil"}},
      {server.url(), {{"x-api-key", "k\xc3\xa9y"}}, server.url(), ": Bad Header: invalid value for header \"x-api-key\"", {"k\xc3\xa9y"}},
      {server.url(), {{"Bad Name", "v"}}, server.url(), ": Bad Header: invalid header name \"Bad Name\"", {}},
      {server.url(), {{"", "v"}}, server.url(), ": Bad Header", {}},
      {"ftp://127.0.0.1/x", {}, "ftp://127.0.0.1/x", ": Unknown Scheme", {}},
      {"not a url", {}, "not a url", ": Bad URL", {}},
      {"", {}, "", ": Bad URL", {}},
      {closed, {}, closed, ": Connection Failed", {}},
      {"http://alice:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/v1", {}, closed, ": Connection Failed", {"hunter2", "alice"}},
      {"http://alice:hunter2@bad host/", {}, "http://bad host/", ": Bad URL", {"hunter2", "alice"}},
      // A backslash belongs to the password for curl; an unescaped "/", "?"
      // or "#" in it makes the URL unreadable.
      {"http://alice:hun\\ter2@127.0.0.1:" + std::to_string(closed_port) + "/v1", {}, closed, ": Connection Failed", {"hun", "ter2", "alice"}},
      {"http://alice:hun/ter2@127.0.0.1:" + std::to_string(closed_port) + "/v1", {}, closed, ": Bad URL", {"hun", "ter2", "alice"}},
      {"http://alice:hun?ter2@127.0.0.1:" + std::to_string(closed_port) + "/v1", {}, closed, ": Bad URL", {"hun", "ter2", "alice"}},
      {"http://alice:hun#ter2@127.0.0.1:" + std::to_string(closed_port) + "/v1", {}, closed, ": Bad URL", {"hun", "ter2", "alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + c.kind);
    auto r = client().post_json(c.url, c.headers, Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with(c.prefix + c.kind)) << r.error().message;
    for (const auto& a : c.absent) EXPECT_EQ(r.error().message.find(a), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(server.seen().empty());  // nothing with a bad header went out
}

TEST(HttpsClient, Redirects) {
  ScriptedHttpServer a, b;
  HeaderList headers = {{"Authorization", "Bearer sk-a"}, {"X-Api-Key", "k1"}, {"x-goog-api-key", "k2"},
                        {"Content-Type", "application/json"}, {"X-Trace", "t"}};
  // Same origin, 307: method, body and credentials kept.
  a.push(http_reply(307, "", "Location: /second\r\n"));
  a.push(http_reply(200, "same"));
  auto r = client().post_json(a.url("/first"), headers, Json{{"q", 1}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "same");
  auto seen = a.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].head.starts_with("POST /second ")) << seen[1].head;
  EXPECT_EQ(seen[1].body, R"({"q":1})");
  EXPECT_NE(seen[1].head.find("Bearer sk-a"), std::string::npos);

  // Another origin: the credentials stay behind, other headers go along; a
  // 303 turns the POST into a GET without body.
  a.push(http_reply(308, "", "Location: " + b.url("/elsewhere") + "\r\n"));
  b.push(http_reply(303, "", "Location: /final\r\n"));
  b.push(http_reply(200, "other"));
  r = client().post_json(a.url("/first"), headers, Json{{"q", 2}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "other");
  seen = b.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /elsewhere ")) << seen[0].head;
  EXPECT_EQ(seen[0].body, R"({"q":2})");
  EXPECT_TRUE(seen[1].head.starts_with("GET /final ")) << seen[1].head;
  for (const auto& s : seen) {
    for (const char* secret : {"sk-a", "k1", "k2", "uthorization", "pi-key"})
      EXPECT_EQ(s.head.find(secret), std::string::npos) << s.head;
    EXPECT_NE(s.head.find("X-Trace: t"), std::string::npos);
  }

  // More than five redirects.
  for (int i = 0; i < 6; ++i) a.push(http_reply(302, "", "Location: /again\r\n"));
  r = client().post_json(a.url("/loop"), headers, Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(": Too Many Redirects"), std::string::npos) << r.error().message;

  // A redirect to a scheme the client does not speak.
  a.push(http_reply(302, "", "Location: ftp://127.0.0.1/x\r\n"));
  r = client().post_json(a.url("/ftp"), headers, Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("ftp://127.0.0.1/x: Unknown Scheme"), std::string::npos) << r.error().message;
}

TEST(HttpsClient, ProgressLimits) {
  ScriptedHttpServer server;
  using Clock = std::chrono::steady_clock;

  // Silence after the request: the read limit ends the wait.
  RawReply late = http_reply(200, "{}");
  late.delay = kSilence;
  server.push(late);
  auto t0 = Clock::now();
  auto r = impatient().post_json(server.url(), {}, Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(": Network Error: timed out"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("waiting for the answer"), std::string::npos) << r.error().message;
  EXPECT_LT(Clock::now() - t0, kWellBefore);

  // Silence in the middle of the body.
  RawReply stall = http_reply(200, std::string(500, 'x'));
  stall.split = 60;
  stall.pause = kSilence;
  server.push(stall);
  t0 = Clock::now();
  r = impatient().post_json(server.url(), {}, Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
  EXPECT_LT(Clock::now() - t0, kWellBefore);

  // A slow answer that keeps moving is not cut, though it takes longer than
  // the limit in all. The limit is ten gaps between two bytes, and seconds
  // long: a loaded machine has been seen to leave a peer unscheduled for 3 s.
  RawReply drip = http_reply(200, "0123456789ab");
  drip.drip = 600ms;
  drip.split = drip.bytes.find("\r\n\r\n") + 4;
  server.push(drip);
  HttpsClient dripping(small_limits(6000ms), TrustSources{.builtin = false, .from_environment = false});
  t0 = Clock::now();
  r = dripping.post_json(server.url(), {}, Json::object());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "0123456789ab");
  EXPECT_GT(Clock::now() - t0, 6000ms);

  // A peer that stops reading the request: the write limit. Some curl
  // releases offer the socket a chunk every second even when it is not
  // writable, and the kernel keeps taking them until the send buffer is
  // full: a small one makes that happen at once.
  RawReply deaf = http_reply(200, "{}");
  deaf.read_body = false;
  deaf.delay = kSilence;
  server.push(deaf);
  HttpLimits small_buffer = small_limits(400ms);
  small_buffer.send_buffer = 64 * 1024;
  HttpsClient deaf_client(small_buffer, TrustSources{.builtin = false, .from_environment = false});
  t0 = Clock::now();
  r = deaf_client.post_text(server.url(), {}, std::string(64u << 20, 'b'));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("sending the request"), std::string::npos) << r.error().message;
  EXPECT_LT(Clock::now() - t0, kWellBefore);
}

TEST(HttpsClient, ProxyVariablesIgnored) {
  ScriptedHttpServer server, proxy;
  server.push(http_reply(200, "direct"));
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    setenv(v, proxy.url("").c_str(), 1);
  auto r = client().post_json(server.url(), {}, Json::object());
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "direct");
  EXPECT_TRUE(proxy.seen().empty());
}

TEST(HttpsClient, ConcurrentRequests) {
  ScriptedHttpServer server;
  constexpr int kThreads = 8, kRounds = 5;
  for (int i = 0; i < kThreads * kRounds; ++i) server.push(http_reply(200, "{}"));
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r)
        ok += client().post_json(server.url(), {}, Json::object()).has_value() ? 1 : 0;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), kThreads * kRounds);
  // Kept-alive connections are reused however many requests run at once:
  // never more connections than requests in flight.
  std::set<int> connections;
  for (const auto& s : server.seen()) connections.insert(s.connection);
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads));
}

TEST(HttpsClient, BuiltinRootsParse) {
  HttpsClient c(HttpLimits{}, TrustSources{.builtin = true, .from_environment = false});
  auto pem = an::llm::builtin_roots_pem();
  std::size_t blocks = 0;
  for (std::size_t p = 0; (p = pem.find("-----BEGIN CERTIFICATE-----", p)) != std::string_view::npos; ++p) ++blocks;
  EXPECT_GT(blocks, 50u);
  EXPECT_EQ(c.trusted_root_count(), blocks);
}

TEST(HttpsClient, Utf8Lossy) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff", R},
      {"\xc0\xaf", R + R},             // overlong
      {"\xed\xa0\x80", R + R + R},     // surrogate
      {"\xf0\x9f\x98", R},             // truncated at the end: one replacement
      {"\xf0\x9f\x98x", R + "x"},
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(an::utf8_lossy(c.in), c.out);
}

// A stop set while the provider stalls, or keeps the connection open and
// closes it late, ends the request as stopped (within the poll interval:
// bench/http_limits_bench.cpp measures it); a stop set before the request
// sends nothing at all.
TEST(HttpsClient, StopEndsARequestInFlight) {
  using Clock = std::chrono::steady_clock;
  RawReply stalls = http_reply(200, "{}");
  stalls.delay = kSilence;
  RawReply closes_late = http_reply(200, "{}");
  closes_late.bytes = "";
  closes_late.delay = kSilence;
  closes_late.close = true;
  struct Case {
    const char* name;
    RawReply reply;
  } cases[] = {{"stalls", stalls}, {"closes late", closes_late}};
  // The production read limit: only the stop can end these requests early.
  HttpsClient patient(HttpLimits{}, TrustSources{.builtin = false, .from_environment = false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.push(c.reply);
    const auto start = Clock::now();
    // Stopped once the provider has the request, however late a loaded
    // machine gets it there.
    an::test::StopWhen probe([&] { return !server.seen().empty(); });
    auto r = patient.post_json(server.url(), kHeaders, Json{{"a", 1}}, {.stop = &probe});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, an::llm::FailureKind::Stopped);
    EXPECT_EQ(r.error().message, server.url() + ": Network Error: stopped");
    EXPECT_LT(Clock::now() - start, kWellBefore);
    EXPECT_EQ(server.seen().size(), 1u);
  }

  ScriptedHttpServer server;
  server.push(http_reply(200, "{}"));
  an::test::StopWhen stopped([] { return true; });
  auto r = client().post_json(server.url(), kHeaders, Json{{"a", 1}}, {.stop = &stopped});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stopped());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.seen().empty());
}

// A request ends at its context's deadline, whatever the provider does,
// as a time-out; a deadline already past sends nothing.
TEST(HttpsClient, ARequestEndsAtItsDeadline) {
  using Clock = std::chrono::steady_clock;
  HttpsClient patient(HttpLimits{}, TrustSources{.builtin = false, .from_environment = false});
  ScriptedHttpServer server;
  RawReply stalls = http_reply(200, "{}");
  stalls.delay = kSilence;
  server.push(stalls);
  // Time enough for a loaded machine to send the request before it.
  const auto deadline = Clock::now() + 2s;
  auto r = patient.post_json(server.url(), kHeaders, Json{{"a", 1}}, {.deadline = deadline});
  ASSERT_FALSE(r);
  EXPECT_LT(Clock::now() - deadline, kWellBefore);
  EXPECT_EQ(r.error().kind, an::llm::FailureKind::Transport);
  EXPECT_EQ(r.error().reason, an::llm::TransportReason::TimedOut);
  EXPECT_EQ(r.error().message, server.url() + ": Network Error: timed out: the deadline passed");
  // The server records the request once it has read all of it, which may
  // come after the client gave up.
  for (auto until = Clock::now() + kWellBefore; server.seen().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.seen().size(), 1u);

  ScriptedHttpServer idle;
  idle.push(http_reply(200, "{}"));
  auto late = patient.post_json(idle.url(), kHeaders, Json{{"a", 1}}, {.deadline = Clock::now() - 1ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().reason, an::llm::TransportReason::TimedOut);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(idle.seen().empty());
}

// The kind travels beside the text: callers decide by it.
TEST(HttpsClient, TransportFailuresCarryTheirReason) {
  using an::llm::TransportReason;
  ScriptedHttpServer server;
  RawReply late = http_reply(200, "{}");
  late.delay = kSilence;
  server.push(late);
  auto timed_out = impatient().post_json(server.url(), {}, Json::object());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, an::llm::FailureKind::Transport);
  EXPECT_EQ(timed_out.error().reason, TransportReason::TimedOut);

  auto scheme = client().post_json("ftp://127.0.0.1/x", {}, Json::object());
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().reason, TransportReason::UnknownScheme);

  auto header = client().post_json(server.url(), {{"Bad Name", "v"}}, Json::object());
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().reason, TransportReason::BadHeader);
}
