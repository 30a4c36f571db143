// The DevTools connection against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <simdjson.h>

#include "browser/cdp_connection.hpp"
#include "browser/cdp_message.hpp"
#include "scripted_peer.hpp"
#include "lib/unicode.hpp"

using an::Json;
using an::browser::CdpConnection;
using an::browser::CdpFailure;
using peer::PeerSocket;
using peer::reply_for;
using peer::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

// Builds the text of a DevTools event. params is pasted in as raw JSON text, while method and
// session are inserted without escaping, so callers pass plain names; event_text("A.b", "{}", "S")
// gives {"method":"A.b","params":{},"sessionId":"S"}.
std::string event_text(const std::string& method, const std::string& params, const char* session = nullptr) {
  std::string s = fmt::format("{{\"method\":\"{}\",\"params\":{}", method, params);
  if (session) s += fmt::format(",\"sessionId\":\"{}\"", session);
  return s + "}";
}

}  // namespace

// A cause is read through its own enum only: another subsystem's code of the
// same number is no DevTools failure (a script must not look still running).
TEST(CdpConnection, ACauseOfAnotherSubsystemIsNoDevToolsFailure) {
  // Each member takes an ordinary small number counting up from zero, the range another
  // subsystem's cause would use; WideFailure puts a value past 32 bits into the cause, which must
  // still read as no DevTools failure.
  enum class OtherFailure : std::uint8_t { None, One, Two, Three, Four, Five };
  enum class WideFailure : std::int64_t { Far = 1ll << 40 };
  struct Case { an::ErrorCause cause; CdpFailure want; };
  // The empty cause maps to None, DevTools causes come back as themselves, and each foreign cause
  // listed maps to None whatever its number.
  const Case cases[] = {
      {{}, CdpFailure::None},
      {CdpFailure::TimedOut, CdpFailure::TimedOut},
      {CdpFailure::Internal, CdpFailure::Internal},
      {CdpFailure::TargetClosed, CdpFailure::TargetClosed},
      {OtherFailure::Two, CdpFailure::None},
      {OtherFailure::Five, CdpFailure::None},
      {WideFailure::Far, CdpFailure::None},
  };
  for (const auto& c : cases) {
    an::Error e(an::ErrorKind::Scanner, "x");
    e.cause = c.cause;
    EXPECT_EQ(an::browser::cdp_failure(e), c.want) << static_cast<int>(c.want);
  }
  // The cause keeps its own enum type: cdp_failure reads it as None, yet as<OtherFailure>() still
  // gets Three back.
  an::Error other(an::ErrorKind::Scanner, "x");
  other.cause = OtherFailure::Three;
  EXPECT_EQ(other.cause.as<OtherFailure>(), OtherFailure::Three);
}

// Ids count up from 1 with each command sent on the connection, so the script's replies name ids 1
// to 6 in the order the client issues A.one to A.six.
TEST(CdpConnection, ReplyMatching) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();  // no session
    EXPECT_EQ(c1["id"], 1);
    EXPECT_EQ(c1["method"], "A.one");
    EXPECT_FALSE(c1.contains("sessionId"));
    // A reply for another id, one with a session although none was asked,
    // then the real one.
    ws.send(R"({"id":99,"result":{"other":true}})");
    // The id is right, but the reply carries a session the command did not have, so it must not be
    // taken as the answer; with the id-99 reply it makes the two parked messages counted below.
    ws.send(R"({"id":1,"result":{"wrong":true},"sessionId":"S"})");
    ws.send(R"({"id":1,"result":{"value":1}})");
    auto c2 = ws.recv();  // session S: the sessionless reply is parked, then time-out
    EXPECT_EQ(c2["sessionId"], "S");
    ws.send(R"({"id":2,"result":{}})");
    auto c3 = ws.recv();
    ws.send(R"({"id":3,"error":{"code":-32000,"message":"No node"}})");
    auto c4 = ws.recv();
    ws.send(R"({"id":4,"error":null})");
    auto c5 = ws.recv();
    ws.send(R"({"id":5})");
    auto c6 = ws.recv();
    ws.send(R"({"id":6,"result":{"deep":[1,{"x":"}"}]},"sessionId":"S"})");
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  auto r1 = cdp.send_command("A.one", Json::object(), std::nullopt, 2s);
  ASSERT_TRUE(r1) << r1.error().message;
  EXPECT_EQ(an::to_json_text(*r1), R"({"value":1})");
  // Both unmatched replies are kept aside rather than thrown away.
  EXPECT_EQ(cdp.parked_count(), 2u);

  // The peer's reply for id 2 has no sessionId, so it does not match a command sent on session S,
  // and the call runs out its 300 ms.
  auto r2 = cdp.send_command("A.two", Json::object(), "S", 300ms);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "A.two timed out");
  EXPECT_EQ(an::browser::cdp_failure(r2.error()), CdpFailure::TimedOut);

  struct Case { const char* method; const char* want; bool ok; CdpFailure kind; };
  // An error member refuses the command even when its value is null, and the message is the
  // method, an arrow and the error text; a reply with neither result nor error succeeds with an
  // empty object.
  const Case cases[] = {
      {"A.three", R"(A.three -> {"code":-32000,"message":"No node"})", false, CdpFailure::Refused},
      {"A.four", "A.four -> null", false, CdpFailure::Refused},
      {"A.five", "{}", true, CdpFailure::None},
  };
  for (const auto& c : cases) {
    auto r = cdp.send_command(c.method, Json::object(), std::nullopt, 2s);
    ASSERT_EQ(bool(r), c.ok) << c.method;
    EXPECT_EQ(r ? an::to_json_text(*r) : r.error().message, c.want);
    if (!r) EXPECT_EQ(an::browser::cdp_failure(r.error()), c.kind) << c.method;
  }
  // send_raw hands back the matching message bytes whole instead of the parsed result; the closing
  // brace inside the string "}" must not end the reply early.
  auto raw = cdp.send_raw("A.six", Json::object(), "S", 2s);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(raw->bytes, R"({"id":6,"result":{"deep":[1,{"x":"}"}]},"sessionId":"S"})");
  // The capacity covers simdjson's padding, so a padded view can be laid over the bytes without a
  // copy, as the large-message test does.
  EXPECT_GE(raw->bytes.capacity(), raw->bytes.size() + simdjson::SIMDJSON_PADDING);
  EXPECT_TRUE(cdp.connected());
  // Epoch 0: the connection was never lost and remade.
  EXPECT_EQ(cdp.epoch(), 0u);
}

TEST(CdpConnection, TimeOutInsideAFrameThenTheRest) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();
    // The reply is framed whole so its bytes can be written in two pieces; the first 3000 bytes
    // stop partway through a frame of more than 5000.
    std::string frame = PeerSocket::frame_bytes(reply_for(c1, R"({"late":")" + std::string(5000, 'x') + "\"}"));
    ws.write_bytes(std::string_view(frame).substr(0, 3000));
    auto c2 = ws.recv();
    // The rest of the late frame arrives only after Next.call is sent, ahead of that call's real
    // reply.
    ws.write_bytes(std::string_view(frame).substr(3000));
    ws.send(reply_for(c2, R"({"fresh":true})"));
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  auto r1 = cdp.send_command("Slow.call", Json::object(), std::nullopt, 200ms);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message, "Slow.call timed out");
  // The timed-out id is remembered, so its reply, when it comes, is recognised and dropped instead
  // of parked.
  EXPECT_EQ(cdp.discarded_count(), 1u);
  // This call must first finish the half-read frame left by the time-out before it can reach its
  // own reply.
  auto r2 = cdp.send_command("Next.call", Json::object(), std::nullopt, 2s);
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_EQ(an::to_json_text(*r2), R"({"fresh":true})");
  // The late reply was recognised and dropped, its id forgotten.
  EXPECT_EQ(cdp.discarded_count(), 0u);
  EXPECT_EQ(cdp.parked_count(), 0u);
}

TEST(CdpConnection, LargeFragmentedAndPingedMessages) {
  ScriptedPeer peer;
  // 100u << 20 is 104,857,600 bytes, a 100 MiB string.
  const std::size_t big = 100u << 20;
  // -1 marks that the script has not yet recorded the pong count.
  std::atomic<int> pongs{-1};
  peer.on_websocket([&](PeerSocket& ws) {
    auto c1 = ws.recv();
    std::string payload = R"({"id":1,"result":{"data":")";
    payload.append(big, 'a');
    payload += "\"}}";
    ws.send(payload);
    auto c2 = ws.recv();
    std::string text = reply_for(c2, R"({"parts":"one-two-three"})");
    // Split into three fragments of 10, 20 and the remaining bytes, which the client must join
    // back into one message.
    ws.send_fragments({text.substr(0, 10), text.substr(10, 20), text.substr(30)});
    auto c3 = ws.recv();
    // The ping comes before the reply, so the client answers it with a pong while it waits.
    ws.ping();
    ws.send(reply_for(c3, "{}"));
    ws.recv();  // the pong is seen while reading this
    pongs = ws.pongs.load();
  });
  CdpConnection cdp(peer.port());
  auto raw = cdp.send_raw("Big.call", Json::object(), std::nullopt, 60s);
  ASSERT_TRUE(raw) << raw.error().message;
  // The payload adds 29 bytes around the data: 26 for {"id":1,"result":{"data":" and 3 for "}}.
  EXPECT_EQ(raw->bytes.size(), big + 29);
  simdjson::ondemand::parser parser;
  // The view claims the buffer's capacity as its padded length, which the capacity check in
  // ReplyMatching backs.
  auto doc = parser.iterate(simdjson::padded_string_view(raw->bytes.data(), raw->bytes.size(), raw->bytes.capacity()));
  std::string_view data;
  ASSERT_EQ(doc["result"]["data"].get_string().get(data), simdjson::SUCCESS);
  EXPECT_EQ(data.size(), big);

  auto frag = cdp.send_command("Frag.call", Json::object(), std::nullopt, 5s);
  ASSERT_TRUE(frag) << frag.error().message;
  EXPECT_EQ((*frag)["parts"], "one-two-three");
  auto pinged = cdp.send_command("Ping.call", Json::object(), std::nullopt, 5s);
  ASSERT_TRUE(pinged) << pinged.error().message;
  (void)cdp.send_command_nowait("Last.call", Json::object(), std::nullopt);
  peer.wait_scripts_done();
  EXPECT_EQ(pongs.load(), 1);
}

TEST(CdpConnection, LoneSurrogatesAreRepaired) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();
    ws.send(reply_for(c1, R"({"text":"a\ud800b","pair":"\ud83d\ude00","escaped":"\\ud800"})"));
    auto c2 = ws.recv();
    // Events are repaired too: this lone low surrogate arrives on session S.
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"name":"\udc00"}})", "S"));
    // A high surrogate at the very end of a string has no partner either.
    ws.send(reply_for(c2, R"({"t":"x\udbff"})"));
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  auto r = cdp.send_command("Text.call", Json::object(), std::nullopt, 2s);
  ASSERT_TRUE(r) << r.error().message;
  // EF BF BD is the UTF-8 encoding of U+FFFD.
  EXPECT_EQ((*r)["text"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ((*r)["pair"], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*r)["escaped"], "\\ud800");
  auto raw = cdp.send_raw("Raw.call", Json::object(), std::nullopt, 2s);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_NE(raw->bytes.find(R"("t":"x\uFFFD")"), std::string::npos);
  auto events = cdp.take_events("Page.frameNavigated", "S");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["params"]["frame"]["name"], "\xEF\xBF\xBD");
}

// repair_lone_surrogates edits the string in place and returns how many escapes it replaced.
TEST(CdpConnection, RepairTable) {
  struct Case { const char* in; const char* out; std::size_t fixed; };
  const Case cases[] = {
      {R"("\ud800")", R"("\uFFFD")", 1},
      {R"("\uDFFF\uD800")", R"("\uFFFD\uFFFD")", 2},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")", 0},
      {R"("\\ud800")", R"("\\ud800")", 0},
      {R"("\\\ud800")", R"("\\\uFFFD")", 1},
      {R"("\ud800\ud800\udc00")", R"("\uFFFD\ud800\udc00")", 1},
      {R"("\u00e9\ud8")", R"("\u00e9\ud8")", 0},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(an::repair_lone_surrogates(s), c.fixed) << c.in;
    EXPECT_EQ(s, c.out);
  }
}

// The script sends 2005 requests, one ExtraInfo event that is not kept, four navigations and one
// DOMContentLoaded: 2010 kept events against the 2000 the buffer holds, so the ten oldest,
// requests 0 to 9, are dropped.
TEST(CdpConnection, EventsBufferedWithinTheCap) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();
    for (int i = 0; i < 2005; ++i)
      ws.send(event_text("Network.requestWillBeSent", fmt::format(R"({{"requestId":"{}"}})", i), "S"));
    ws.send(event_text("Network.requestWillBeSentExtraInfo", "{}", "S"));  // not kept
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"id":"F"}})", "S"));
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"id":"C","parentId":"F"}})", "T"));
    // Restored whole from the back-forward cache: no load event will follow.
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"id":"G"},"type":"BackForwardCacheRestore"})", "U"));
    // Parsed: the page is there to read, though its pictures may still load.
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"id":"H"}})", "V"));
    ws.send(event_text("Page.domContentEventFired", R"({"timestamp":1})", "V"));
    ws.send(reply_for(c1, "{}"));
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  ASSERT_TRUE(cdp.send_command("Go", Json::object(), std::nullopt, 10s));
  EXPECT_EQ(cdp.events().size(), 2000u);
  // S's top frame navigated with nothing after it, so S is pending; T's frame has a parentId, U
  // was restored from the back-forward cache, and V already fired DOMContentLoaded.
  EXPECT_TRUE(cdp.navigation_pending().contains("S"));
  EXPECT_FALSE(cdp.navigation_pending().contains("T"));
  EXPECT_FALSE(cdp.navigation_pending().contains("U"));
  EXPECT_FALSE(cdp.navigation_pending().contains("V"));
  auto requests = cdp.take_events("Network.requestWillBeSent", "S");
  ASSERT_EQ(requests.size(), 1995u);
  // 2005 - 10 = 1995 requests remain, numbered 10 up to 2004.
  EXPECT_EQ(requests.front()["params"]["requestId"], "10");
  EXPECT_EQ(requests.back()["params"]["requestId"], "2004");
  // An unknown session gives nothing; with no session argument, events of every session are taken,
  // here all four navigations.
  EXPECT_TRUE(cdp.take_events("Page.frameNavigated", "X").empty());
  EXPECT_EQ(cdp.take_events("Page.frameNavigated").size(), 4u);
  EXPECT_EQ(cdp.take_events("Page.domContentEventFired", "V").size(), 1u);
  // take_events removes what it returns, so once every kind is taken the buffer is empty.
  EXPECT_TRUE(cdp.events().empty());
}

TEST(CdpConnection, OpenStreamsAndFramesWithoutTheirData) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();
    ws.send(event_text("Network.requestWillBeSent", R"({"requestId":"a","type":"EventSource"})", "S"));
    ws.send(event_text("Network.requestWillBeSent", R"({"requestId":"b","type":"EventSource"})", "S"));
    ws.send(event_text("Network.loadingFailed", R"({"requestId":"a"})", "S"));
    // Announced before the network was watched: its message tells.
    ws.send(event_text("Network.eventSourceMessageReceived", R"({"requestId":"c","timestamp":2,"data":"big"})", "S"));
    ws.send(event_text("Network.webSocketFrameReceived",
                       R"({"requestId":"w","timestamp":3,"response":{"payloadData":"big"}})", "S"));
    ws.send(event_text("Network.requestWillBeSent", R"({"requestId":"d","type":"EventSource"})", "T"));
    ws.send(event_text("Page.frameNavigated", R"({"frame":{"id":"F"}})", "T"));  // a new document
    ws.send(reply_for(c1, "{}"));
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  ASSERT_TRUE(cdp.send_command("Go", Json::object(), std::nullopt, 10s));
  // Request a ended with loadingFailed, while c is known only from its message; d on T went away
  // when T's frame navigated to a new document; w is a WebSocket, not an event stream, so it is
  // not listed.
  EXPECT_EQ(cdp.open_event_streams("S"), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(cdp.open_event_streams("T").empty());
  // When the streams and sockets brought data, for the wait to tell their pace.
  const auto runs = cdp.channel_runs("S");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.at("c").last, 2.0);
  EXPECT_EQ(runs.at("w").last, 3.0);
  auto messages = cdp.take_events("Network.eventSourceMessageReceived", "S");
  auto frames = cdp.take_events("Network.webSocketFrameReceived", "S");
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(frames.size(), 1u);
  // The kept events lose their data: the message's data and the frame's whole response are gone,
  // leaving requestId and timestamp.
  EXPECT_EQ(messages[0]["params"], (Json{{"requestId", "c"}, {"timestamp", 2}}));
  EXPECT_EQ(frames[0]["params"], (Json{{"requestId", "w"}, {"timestamp", 3}}));
}

TEST(CdpConnection, NoticesKeepEightDistinct) {
  // Notices are pushed and taken without any command, so nothing here needs a peer on port 1.
  CdpConnection cdp(1);
  for (int i = 0; i < 10; ++i) cdp.push_notice(fmt::format("n{}", i));
  // Ten notices n0 to n9 against room for eight leave n2 to n9; n9 and n5 again are duplicates, so
  // they are neither added nor moved, and the back stays n9.
  cdp.push_notice("n9");
  cdp.push_notice("n5");
  auto notices = cdp.take_notices();
  ASSERT_EQ(notices.size(), 8u);
  EXPECT_EQ(notices.front(), "n2");
  EXPECT_EQ(notices.back(), "n9");
  // Taking the notices clears them.
  EXPECT_TRUE(cdp.take_notices().empty());
}

TEST(CdpConnection, CrashesDetachesAndDialogs) {
  ScriptedPeer peer;
  std::vector<Json> answers;
  peer.on_websocket([&](PeerSocket& ws) {
    auto attach = ws.recv();
    // attach_target sends Target.attachToTarget with flatten true, then Page.enable, then a third
    // command whose params are {"enabled":true}.
    EXPECT_EQ(an::to_json_text(attach["params"]), R"({"targetId":"T1","flatten":true})");
    ws.send(reply_for(attach, R"({"sessionId":"S1"})"));
    EXPECT_EQ(ws.recv()["method"], "Page.enable");
    EXPECT_EQ(an::to_json_text(ws.recv()["params"]), R"({"enabled":true})");
    auto c = ws.recv();
    // Three dialogs: a prompt whose message has padding, a sessionless alert whose message is only
    // whitespace, and one with no type; the client answers each, so the script collects three
    // replies before answering c.
    ws.send(event_text("Page.javascriptDialogOpening", R"({"type":"prompt","message":"  Name?  "})", "S1"));
    ws.send(event_text("Page.javascriptDialogOpening", R"({"type":"alert","message":" \n "})"));
    ws.send(event_text("Page.javascriptDialogOpening", R"({"message":"Sure?"})", "S1"));
    // The crash kills session S1, and the detach kills S9, a session never attached here.
    ws.send(event_text("Inspector.targetCrashed", "{}", "S1"));
    ws.send(event_text("Target.detachedFromTarget", R"({"sessionId":"S9"})"));
    for (int i = 0; i < 3; ++i) answers.push_back(ws.recv());
    ws.send(reply_for(c, "{}"));
    auto after = ws.recv();  // sent on the dead session
    answers.push_back(after);
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  auto session = cdp.attach_target("T1");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(*session, "S1");
  // A second attach of the same target returns the known session without sending anything.
  EXPECT_EQ(*cdp.attach_target("T1"), "S1");  // nothing sent again
  auto r = cdp.send_command("Wait.here", Json::object(), std::nullopt, 5s);
  ASSERT_TRUE(r) << r.error().message;
  // The command on the crashed session still reaches the peer, as answers[3] shows, yet returns
  // the crash failure.
  auto dead = cdp.send_command("Dead.call", Json::object(), "S1", 5s);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().message, "Dead.call: the page crashed while it was being read");
  // The crash removed T1's session from the attached ones.
  EXPECT_TRUE(cdp.target_sessions().empty());
  EXPECT_TRUE(cdp.dead_sessions().contains("S1"));
  EXPECT_TRUE(cdp.dead_sessions().contains("S9"));
  (void)cdp.send_command_nowait("Bye", Json::object(), std::nullopt);
  peer.wait_scripts_done();

  ASSERT_EQ(answers.size(), 4u);
  // The prompt is dismissed on S1, and the alert is accepted with no session, as it came with
  // none.
  EXPECT_EQ(an::to_json_text(answers[0]["params"]), R"({"accept":false})");
  EXPECT_EQ(answers[0]["sessionId"], "S1");
  EXPECT_EQ(an::to_json_text(answers[1]["params"]), R"({"accept":true})");
  EXPECT_FALSE(answers[1].contains("sessionId"));
  EXPECT_EQ(answers[3]["method"], "Dead.call");
  // The prompt's message is trimmed to "Name?", the whitespace-only alert message is left out, and
  // a dialog without a type is called a dialog.
  const std::vector<std::string> want = {
      R"(the page opened a JavaScript prompt saying "Name?" and it was dismissed)",
      "the page opened a JavaScript alert and it was accepted",
      R"(the page opened a JavaScript dialog saying "Sure?" and it was accepted)",
      std::string(an::browser::kCrashNotice),
  };
  EXPECT_EQ(cdp.take_notices(), want);
  // A crash record is taken once: the second call finds it gone.
  EXPECT_TRUE(cdp.take_crashed_target("T1"));
  EXPECT_FALSE(cdp.take_crashed_target("T1"));
  // The peer has gone by now: the drain above found the socket closed, and
  // the per-socket bookkeeping went with it (the crash record stays).
  EXPECT_FALSE(cdp.connected());
  EXPECT_TRUE(cdp.dead_sessions().empty());
}

TEST(CdpConnection, DrainDropsRepliesPumpParksThem) {
  ScriptedPeer peer;
  // These flags order the two threads: the replies go out only after Slow has timed out, and
  // draining starts only once they are all sent.
  std::atomic<bool> sent{false}, timed_out{false};
  peer.on_websocket([&](PeerSocket& ws) {
    auto nowait = ws.recv();  // id 1, discarded
    auto c2 = ws.recv();      // id 2 times out
    while (!timed_out) std::this_thread::sleep_for(5ms);
    ws.send(reply_for(nowait, "{}"));
    ws.send(reply_for(c2, "{}"));
    // After the two late replies come a reply for an id never used, an event, text that is not
    // JSON and an object with neither id nor method.
    ws.send(R"({"id":77,"result":{}})");
    ws.send(event_text("Page.loadEventFired", "{}", "S"));
    ws.send("not json");
    ws.send(R"({"ack":1})");
    sent = true;
    ws.recv();  // wait for the pump round
    ws.send(R"({"id":78,"result":{}})");
    ws.send(event_text("Page.loadEventFired", "{}", "S"));
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  cdp.drain_events(10);  // not connected: nothing happens
  ASSERT_TRUE(cdp.send_command_nowait("Fire", Json::object(), std::nullopt));
  ASSERT_FALSE(cdp.send_command("Slow", Json::object(), std::nullopt, 50ms));
  timed_out = true;
  // Both the no-wait id 1 and the timed-out id 2 are remembered as discarded.
  EXPECT_EQ(cdp.discarded_count(), 2u);
  while (!sent) std::this_thread::sleep_for(5ms);
  // Gives the sent messages time to reach the socket.
  std::this_thread::sleep_for(100ms);
  // With 0 nothing is read, though messages are waiting.
  cdp.drain_events(0);
  EXPECT_TRUE(cdp.events().empty());
  // Draining drops the replies for ids 1 and 2 along with the one for unknown id 77, keeps the
  // event, and goes past the non-JSON text and the id-less object.
  cdp.drain_events(20000);
  EXPECT_EQ(cdp.discarded_count(), 0u);
  EXPECT_EQ(cdp.parked_count(), 0u);
  EXPECT_EQ(cdp.take_events("Page.loadEventFired", "S").size(), 1u);

  ASSERT_TRUE(cdp.send_command_nowait("Round", Json::object(), std::nullopt));  // id 3
  auto t0 = std::chrono::steady_clock::now();
  // Unlike draining, the pump parks the reply for id 78, which leaves one parked message.
  cdp.pump_events(500ms);
  EXPECT_EQ(cdp.parked_count(), 1u);
  EXPECT_EQ(cdp.take_events("Page.loadEventFired", "S").size(), 1u);
  // Quiet after the two messages: the pump ends one silent slice later.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_TRUE(cdp.connected());
}

TEST(CdpConnection, ReconnectsWithANewEpoch) {
  ScriptedPeer peer;
  peer.on_websocket([](PeerSocket& ws) {
    auto c1 = ws.recv();
    ws.send(reply_for(c1, "{}"));
    ws.recv();
    ws.drop();  // gone without a close frame
  });
  peer.on_websocket([](PeerSocket& ws) {
    auto c = ws.recv();
    // Ids go on across the reconnect: One was 1 and Two 2, so Three is 3.
    EXPECT_EQ(c["id"], 3);
    ws.send(reply_for(c, R"({"again":true})"));
    ws.recv();
    ws.close();
  });
  CdpConnection cdp(peer.port());
  ASSERT_TRUE(cdp.send_command("One", Json::object(), std::nullopt, 2s));
  // The first script drops the socket after reading Two, so Two fails as lost, the connection is
  // down and the epoch rises to 1.
  auto lost = cdp.send_command("Two", Json::object(), std::nullopt, 2s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "Two: connection lost");
  EXPECT_EQ(an::browser::cdp_failure(lost.error()), CdpFailure::Connection);
  EXPECT_FALSE(cdp.connected());
  EXPECT_EQ(cdp.epoch(), 1u);
  // The next command connects anew, this time to the second script.
  auto again = cdp.send_command("Three", Json::object(), std::nullopt, 2s);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(peer.websocket_connections(), 2);
  // Our end of the socket is never inherited by a child process.
  int ours = 0;
  // Every open descriptor is checked; getpeername fails on anything not a connected socket, so
  // only sockets whose far end is the peer's port count, and exactly one, the new one, must
  // remain, marked close-on-exec.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    sockaddr_in to{};
    socklen_t len = sizeof to;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&to), &len) != 0 || ntohs(to.sin_port) != peer.port()) continue;
    ++ours;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(ours, 1);
  // The second script closes after reading Four, so Four is lost too and the epoch reaches 2.
  auto closed = cdp.send_command("Four", Json::object(), std::nullopt, 2s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Four: connection lost");
  EXPECT_EQ(cdp.epoch(), 2u);
}

TEST(CdpConnection, StalledWriteCountsAsLost) {
  ScriptedPeer peer;
  std::atomic<bool> release{false};
  peer.on_websocket([&](PeerSocket&) {
    while (!release) std::this_thread::sleep_for(10ms);  // never reads
  });
  an::browser::CdpTimeouts t;
  // The 300 ms write limit is far below the 5 s command limit, so the failure comes from the
  // stalled write, not from the command's time-out.
  t.write = 300ms;
  CdpConnection cdp(peer.port(), t);
  // 64 MiB of params, which the write cannot finish while the peer reads nothing.
  Json params = {{"blob", std::string(64u << 20, 'z')}};
  auto r = cdp.send_command("Huge", params, std::nullopt, 5s);
  // Lets the script's thread end once the command has failed.
  release = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Huge: connection lost");
  EXPECT_FALSE(cdp.connected());
}

TEST(CdpConnection, ConnectFailures) {
  struct Case { std::string version_body; std::string want; };
  // A body without the URL, or one that is not an object at all, gives the same error; a wss URL
  // and a hostname in place of a loopback address are refused.
  const Case cases[] = {
      {R"({"Browser":"x"})", "no webSocketDebuggerUrl"},
      {R"([1])", "no webSocketDebuggerUrl"},
      {R"({"webSocketDebuggerUrl":"wss://127.0.0.1:1/x"})", "unexpected ws url: wss://127.0.0.1:1/x"},
      {R"({"webSocketDebuggerUrl":"ws://localhost:9222/x"})", "bad ws host in ws://localhost:9222/x"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    peer.on_http([&](const std::string&) { return peer::http_json(c.version_body); });
    CdpConnection cdp(peer.port());
    auto r = cdp.send_command("X", Json::object(), std::nullopt, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
    // No command id is used up when the connection cannot be made.
    EXPECT_EQ(cdp.last_id(), 0u);
  }
  // Nothing listens on port 1, so the version request itself fails.
  CdpConnection nobody(1);
  auto r = nobody.send_command("X", Json::object(), std::nullopt, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GET /json/version: Connection refused");
}

TEST(CdpMessage, WsUrlTable) {
  struct Case { const char* url; const char* error; const char* address; unsigned port; const char* path; };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", nullptr, "127.0.0.1", 9222, "/devtools/browser/abc"},
      {"ws://127.0.0.1/devtools", nullptr, "127.0.0.1", 80, "/devtools"},
      {"ws://127.0.0.1:+80", nullptr, "127.0.0.1", 80, "/"},
      {"ws://[::1]:9222/x", nullptr, "::1", 9222, "/x"},
      {"ws://127.1.2.3:1/x", nullptr, "127.1.2.3", 1, "/x"},
      {"ws:/", "unexpected ws url: ws:/", nullptr, 0, nullptr},
      {"http://127.0.0.1:9222/", "unexpected ws url: http://127.0.0.1:9222/", nullptr, 0, nullptr},
      {"ws://127.0.0.1:/x", "bad ws port in ws://127.0.0.1:/x", nullptr, 0, nullptr},
      {"ws://127.0.0.1:+/x", "bad ws port in ws://127.0.0.1:+/x", nullptr, 0, nullptr},
      {"ws://127.0.0.1:65536/x", "bad ws port in ws://127.0.0.1:65536/x", nullptr, 0, nullptr},
      {"ws://127.0.0.1:9a/x", "bad ws port in ws://127.0.0.1:9a/x", nullptr, 0, nullptr},
      {"ws://[::1]/x", "bad ws port in ws://[::1]/x", nullptr, 0, nullptr},
      {"ws://localhost:9222/x", "bad ws host in ws://localhost:9222/x", nullptr, 0, nullptr},
      {"ws://::1:9222/x", "bad ws host in ws://::1:9222/x", nullptr, 0, nullptr},
      {"ws://10.0.0.5:9222/x", "bad ws host in ws://10.0.0.5:9222/x", nullptr, 0, nullptr},
      {"ws://[2001:db8::1]:9222/x", "bad ws host in ws://[2001:db8::1]:9222/x", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto r = an::browser::parse_ws_url(c.url);
    if (c.error) {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << c.url << ": " << r.error().message;
      EXPECT_EQ(r->address, c.address);
      EXPECT_EQ(r->port, c.port);
      EXPECT_EQ(r->path, c.path);
    }
  }
}

TEST(CdpMessage, HeadTable) {
  struct Case { const char* text; bool object; bool method; const char* method_text; long long id; const char* session; bool error; bool result; };
  // Brackets and quotes inside strings do not end the object, surrounding whitespace is allowed,
  // and a non-string method sets has_method without a method text; an id must be a plain unsigned
  // integer, so -1, 1.0, 2^64 and 01 give none; a key written with an escape still counts as
  // sessionId, a non-string sessionId gives none, and arrays, truncated text and trailing text are
  // no object.
  const Case cases[] = {
      {R"({"id":7,"result":{"a":"}]\""}})", true, false, nullptr, 7, nullptr, false, true},
      {R"( {"id":7,"error":{},"sessionId":"S"} )", true, false, nullptr, 7, "S", true, false},
      {R"({"method":"Page.loadEventFired","params":{"id":3},"sessionId":"A"})", true, true, "Page.loadEventFired", -1, "A", false, false},
      {R"({"method":5,"id":2})", true, true, nullptr, 2, nullptr, false, false},
      {R"({"id":-1})", true, false, nullptr, -1, nullptr, false, false},
      {R"({"id":1.0,"sessionId":7})", true, false, nullptr, -1, nullptr, false, false},
      {R"({"id":18446744073709551616})", true, false, nullptr, -1, nullptr, false, false},
      {R"({"id":01})", true, false, nullptr, -1, nullptr, false, false},
      {R"({"se\u0073sionId":"Z","id":0})", true, false, nullptr, 0, "Z", false, false},
      {R"({})", true, false, nullptr, -1, nullptr, false, false},
      {R"([1,2])", false, false, nullptr, -1, nullptr, false, false},
      {R"({"id":1,)", false, false, nullptr, -1, nullptr, false, false},
      {R"({"id":1} x)", false, false, nullptr, -1, nullptr, false, false},
  };
  for (const auto& c : cases) {
    an::browser::MessageHead h;
    // read_message_head returns whether the text was one JSON object; the fields are checked only
    // then.
    ASSERT_EQ(an::browser::read_message_head(c.text, h), c.object) << c.text;
    if (!c.object) continue;
    EXPECT_EQ(h.has_method, c.method) << c.text;
    EXPECT_EQ(h.method.value_or("<none>"), c.method_text ? c.method_text : "<none>") << c.text;
    if (c.id < 0) EXPECT_FALSE(h.id) << c.text;
    else EXPECT_EQ(h.id.value_or(12345), static_cast<std::uint64_t>(c.id)) << c.text;
    EXPECT_EQ(h.session_id.value_or("<none>"), c.session ? c.session : "<none>") << c.text;
    EXPECT_EQ(h.has_error, c.error) << c.text;
    EXPECT_EQ(h.has_result, c.result) << c.text;
  }
}

TEST(CdpMessage, EnvelopeKeyOrder) {
  Json params = Json::object();
  // Params keep their insertion order, b before a, and é passes through unescaped.
  params["b"] = 1;
  params["a"] = "é";
  EXPECT_EQ(an::browser::envelope_text(1, "DOM.enable", params, std::nullopt),
            R"({"id":1,"method":"DOM.enable","params":{"b":1,"a":"é"}})");
  // Keys come in the order id, method, params, then sessionId when one is given, and the quote
  // inside the session is escaped.
  EXPECT_EQ(an::browser::envelope_text(42, "X.y", Json::object(), "S\"1"),
            R"({"id":42,"method":"X.y","params":{},"sessionId":"S\"1"})");
}

// A tab that closes ends its session without a crash: commands on it fail as
// a closed tab (not as a crash), the target counts as closed until it is
// attached again, and an attach to a target that is gone is the same failure.
TEST(CdpConnection, ASessionThatEndsWithoutACrashIsATabThatClosed) {
  ScriptedPeer peer;
  peer.on_websocket([&](PeerSocket& ws) {
    // Each attach is answered with its session; the two recvs after it take the two commands
    // attach_target sends once attached.
    for (const char* session : {"S1", "S2"}) {
      auto attach = ws.recv();
      ws.send(reply_for(attach, fmt::format(R"({{"sessionId":"{}"}})", session)));
      ws.recv();
      ws.recv();
    }
    auto c = ws.recv();
    // S1 detaches with no crash, S2 crashes before it detaches, and F1 belongs to FRAME, a target
    // never attached here.
    ws.send(event_text("Target.detachedFromTarget", R"({"sessionId":"S1","targetId":"T1"})"));
    ws.send(event_text("Inspector.targetCrashed", "{}", "S2"));
    ws.send(event_text("Target.detachedFromTarget", R"({"sessionId":"S2","targetId":"T2"})"));
    ws.send(event_text("Target.detachedFromTarget", R"({"sessionId":"F1","targetId":"FRAME"})"));
    ws.send(reply_for(c, "{}"));
    ws.recv();  // Dead.one
    ws.recv();  // Dead.two
    ws.recv();  // Dead.three
    // The attach for T1 is still sent after the tab closed; the peer answers it with an error for
    // a target that is gone.
    auto gone = ws.recv();
    EXPECT_EQ(gone["method"], "Target.attachToTarget");
    // The error reply reuses the request's id as JSON text.
    ws.send(R"({"id":)" + an::to_json_text(gone["id"]) +
            R"(,"error":{"code":-32602,"message":"No target with given id found"}})");
    ws.recv();
  });
  CdpConnection cdp(peer.port());
  ASSERT_TRUE(cdp.attach_target("T1"));
  ASSERT_TRUE(cdp.attach_target("T2"));
  ASSERT_TRUE(cdp.send_command("Wait.here", Json::object(), std::nullopt, 5s));
  struct Case { const char* method; const char* session; const char* text; CdpFailure kind; };
  const Case cases[] = {
      {"Dead.one", "S1", "Dead.one: the tab closed while it was being read", CdpFailure::TargetClosed},
      {"Dead.two", "S2", "Dead.two: the page crashed while it was being read", CdpFailure::SessionGone},
      // A frame's session ends with its frame; that is no closed tab.
      {"Dead.three", "F1", "Dead.three: the page crashed while it was being read", CdpFailure::SessionGone},
  };
  for (const auto& k : cases) {
    auto r = cdp.send_command(k.method, Json::object(), k.session, 5s);
    ASSERT_FALSE(r) << k.method;
    EXPECT_EQ(r.error().message, k.text);
    EXPECT_EQ(an::browser::cdp_failure(r.error()), k.kind) << k.method;
  }
  // Only T1 counts as closed: T2 crashed, and FRAME is no attached tab.
  EXPECT_TRUE(cdp.target_closed("T1"));
  EXPECT_FALSE(cdp.target_closed("T2"));  // crashed, not closed
  EXPECT_FALSE(cdp.target_closed("FRAME"));
  auto again = cdp.attach_target("T1");
  ASSERT_FALSE(again);
  // The failed attach is TargetClosed, the same failure as a command on the closed tab.
  EXPECT_EQ(an::browser::cdp_failure(again.error()), CdpFailure::TargetClosed);
  (void)cdp.send_command_nowait("Bye", Json::object(), std::nullopt);
  peer.wait_scripts_done();
}
