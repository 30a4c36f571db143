// run_script's failure paths against a scripted DevTools peer: which
// commands follow a failed evaluation or conversion, and what the model
// reads. The page-side behaviour is tested against Chromium in Python.
#include <gtest/gtest.h>

#include <mutex>

#include "../scripted_peer.hpp"
#include "controller/router.hpp"
#include "controller_kit.hpp"

using an::Json;
using namespace an::controller;

namespace {

// How the peer answers one command: a raw reply text, or nothing to drop
// the connection.
using Answer = std::function<std::optional<std::string>(const Json& cmd)>;

// This fake DevTools endpoint serves /json/version with its own websocket URL and, for any other
// request, a list holding one page tab "T". Over the websocket it answers the first message with
// session "S", then passes each later command to the Answer callback.
struct RunScriptPeer {
  peer::ScriptedPeer p;
  // The websocket handler fills methods and released while the test reads them, so both sides take
  // mu.
  std::mutex mu;
  std::vector<std::string> methods;  // every command after the attach, in order
  std::vector<Json> released;        // params of Runtime.releaseObject

  explicit RunScriptPeer(Answer answer) {
    const std::string list = R"([{"id":"T","type":"page","url":"about:blank","title":""}])";
    p.on_http([this, list](const std::string& head) {
      if (head.starts_with("GET /json/version "))
        return peer::http_json(fmt::format(R"({{"webSocketDebuggerUrl":"{}"}})", p.ws_url()));
      return peer::http_json(list);
    });
    p.on_websocket([this, answer](peer::PeerSocket& ws) {
      Json attach = ws.recv();
      ws.send(peer::reply_for(attach, R"({"sessionId":"S"})"));
      for (;;) {
        Json cmd = ws.recv();
        // A null receive means the client closed, which ends the handler.
        if (cmd.is_null()) return;
        const std::string method = cmd.value("method", "");
        // Session setup commands are answered by no one and not recorded, so methods holds only
        // run_script's own traffic.
        if (method == "Page.enable" || method == "Emulation.setFocusEmulationEnabled") continue;
        {
          std::lock_guard lk(mu);
          methods.push_back(method);
          if (method == "Runtime.releaseObject") released.push_back(cmd["params"]);
        }
        auto reply = answer(cmd);
        // An Answer of nullopt drops the socket instead of replying, which simulates a lost
        // connection.
        if (!reply) return ws.drop();
        ws.send(*reply);
      }
    });
  }
};

// Builds a DevTools error reply for the command's id and session "S", with code -32000 and the
// given message.
std::string error_reply(const Json& cmd, const char* message) {
  return fmt::format(R"({{"id":{},"error":{{"code":-32000,"message":"{}"}},"sessionId":"S"}})",
                     cmd["id"].get<std::uint64_t>(), message);
}

// The usual answers: the probe compiles, the evaluation hands back object
// O1, the conversion turns it into {"a":1}.
std::optional<std::string> usual(const Json& cmd) {
  const std::string method = cmd["method"];
  const std::string expression = cmd["params"].value("expression", "");
  // The syntax probe is recognised by its "(new Function(" prefix, the form that
  // syntax_probe_expression builds, and is answered true.
  if (method == "Runtime.evaluate" && expression.starts_with("(new Function("))
    return peer::reply_for(cmd, R"({"result":{"type":"boolean","value":true}})");
  if (method == "Runtime.evaluate") return peer::reply_for(cmd, R"({"result":{"type":"object","objectId":"O1"}})");
  if (method == "Runtime.callFunctionOn")
    return peer::reply_for(cmd, R"({"result":{"type":"object","value":{"a":1}}})");
  return peer::reply_for(cmd, "{}");
}

// Points the fixture's scanner at the peer's port and lists "T" as the only tab, so tab id 1
// resolves to it. It then runs the object-returning script "({a: 1})".
Json run(RunScriptPeer& peer, an::controller::testing::ControllerFixture& f) {
  f.scanner = an::browser::make_scanner_state(f.folder.path / "browser", peer.p.port(), std::nullopt, false, nullptr);
  f.state().listed_tab_ids = {"T"};
  f.controller->scanner = f.scanner;
  auto r = route_action(f.c(), Json{{"type", "run_script"}, {"id", 1}, {"value", "({a: 1})"}});
  EXPECT_TRUE(r);
  return r ? *r : Json();
}

}  // namespace

// The expected sequence is the probe evaluate, the script evaluate returning O1, the
// callFunctionOn conversion, and finally release of O1.
TEST(RunScript, ObjectIsConvertedThenReleased) {
  RunScriptPeer peer(usual);
  an::controller::testing::ControllerFixture f;
  Json r = run(peer, f);
  EXPECT_EQ(an::to_json_text(r),
            R"({"status":"success","tool":"run_script","id":1,"result":{"a":1},"message":"ran in tab [1]"})");
  std::lock_guard lk(peer.mu);
  EXPECT_EQ(peer.methods, (std::vector<std::string>{"Runtime.evaluate", "Runtime.evaluate", "Runtime.callFunctionOn",
                                                    "Runtime.releaseObject"}));
  ASSERT_EQ(peer.released.size(), 1u);
  EXPECT_EQ(an::to_json_text(peer.released[0]), R"({"objectId":"O1"})");
}

// When the conversion fails, the error message is prefixed with the failing method. O1 is still
// released, and that release is the last command sent.
TEST(RunScript, FailedConversionStillReleasesTheObject) {
  RunScriptPeer peer([](const Json& cmd) -> std::optional<std::string> {
    if (cmd["method"] == "Runtime.callFunctionOn") return error_reply(cmd, "Cannot find context with specified id");
    return usual(cmd);
  });
  an::controller::testing::ControllerFixture f;
  Json r = run(peer, f);
  EXPECT_EQ(r["status"], "error");
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("Runtime.callFunctionOn")) << r;
  std::lock_guard lk(peer.mu);
  ASSERT_EQ(peer.released.size(), 1u);
  EXPECT_EQ(peer.methods.back(), "Runtime.releaseObject");
}

// The script evaluate is the one whose params carry "timeout". An "Internal error" reply to it
// means the page ran out of time, which gives the endless-loop message and a terminateExecution. A
// dropped connection gives a "connection lost" error and sends no terminate.
TEST(RunScript, EndlessLoopOnlyForACommandThePageRanOutOn) {
  struct Case { const char* name; bool drop; const char* message; bool terminates; };
  const Case cases[] = {
      {"the browser ended the script", false, "stopped after 10s without finishing - an endless loop", true},
      {"the connection was lost", true, "Runtime.evaluate: connection lost", false},
  };
  for (const auto& k : cases) {
    // The lambda captures k by reference, which works because the peer and fixture are both
    // destroyed before k changes.
    RunScriptPeer peer([&](const Json& cmd) -> std::optional<std::string> {
      if (cmd["method"] == "Runtime.evaluate" && cmd["params"].contains("timeout")) {
        if (k.drop) return std::nullopt;
        return error_reply(cmd, "Internal error");
      }
      return usual(cmd);
    });
    an::controller::testing::ControllerFixture f;
    Json r = run(peer, f);
    EXPECT_EQ(r["message"], k.message) << k.name;
    std::lock_guard lk(peer.mu);
    bool terminated = std::find(peer.methods.begin(), peer.methods.end(), "Runtime.terminateExecution") !=
                      peer.methods.end();
    EXPECT_EQ(terminated, k.terminates) << k.name;
  }
}
