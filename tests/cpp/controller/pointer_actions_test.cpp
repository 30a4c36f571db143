// The pointer and keyboard tools against the scripted DevTools peer: the
// exact commands each sends to the bound tab, in order, with the pauses
// taken between them (recorded, never slept).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "../scripted_peer.hpp"
#include "controller/pointer_actions.hpp"
#include "controller/pointer_words.hpp"
#include "controller/router.hpp"
#include "controller_kit.hpp"

using namespace an;
using namespace an::controller;
using browser::Rect;
using browser::ScannerCell;
using browser::ScannerState;

namespace {

// One bound tab "T" (session "S") behind a peer that answers every command
// and records the ones a tool sends: input events as "<type> <params>",
// hook calls as "eval <expression>". Pauses land in the same trace, placed
// after the commands sent before them, and move the seam's clock on.
class PointerBench {
 public:
  // `answer(method, params)` gives a command's result JSON text ("" for {},
  // "ERROR" for an error reply, "CLOSE" for the tab closing instead);
  // `events(method, params)`, called after it, the events the page sends
  // before that reply.
  using Answer = std::function<std::string(const std::string& method, const Json& params)>;
  using Events = std::function<std::vector<std::string>(const std::string& method, const Json& params)>;

  // Installs the peer's per-connection script, then binds the scanner state to tab "T" and sets
  // whether the cursor overlay is on. The state pointer is taken through a lock guard that ends
  // with the constructor, so the pointer outlives the guard.
  explicit PointerBench(Answer answer = {}, bool cursor = false, Events events = {})
      : cell_(std::make_shared<ScannerCell>(peer_.port(), browser::ScannerPaths{}, false)) {
    // Each command is answered in receipt order: the optional events first, then the reply. An
    // attach always answers with session "S", so the tool's session matches the session id the
    // scripted events carry.
    peer_.on_websocket([this, answer, events](peer::PeerSocket& ws) {
      for (;;) {
        Json cmd = ws.recv();
        // A null frame means the client hung up, so the handler returns and the connection ends.
        if (cmd.is_null()) return;
        const std::string method = cmd.value("method", "");
        std::string result = "{}";
        if (method == "Target.attachToTarget") result = R"({"sessionId":"S"})";
        else if (answer) if (auto r = answer(method, cmd.value("params", Json::object())); !r.empty()) result = r;
        // Events go out before the reply, so the client has them queued by the time its command
        // returns.
        if (events)
          for (const auto& e : events(method, cmd.value("params", Json::object()))) ws.send(e);
        // Recording comes before the reply, so once the client has an answer, `seen_` already
        // covers that command's id and `trace()` cannot miss it.
        record(cmd);
        if (result == "CLOSE") {
          // The tab closes instead of answering: its session ends.
          ws.send(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})");
          // No reply is ever sent for this id; the client learns of the close only from the detach
          // event.
          continue;
        }
        // The error reply reuses the command's id and session so the client matches it to the
        // pending call.
        if (result == "ERROR")
          ws.send(fmt::format(R"({{"id":{},"error":{{"code":-32000,"message":"refused"}},"sessionId":"S"}})",
                              cmd["id"].get<std::uint64_t>()));
        else
          ws.send(peer::reply_for(cmd, result));
      }
    });
    // `**s` is the state behind the guard; keeping its address lets tests edit the state later
    // without locking.
    auto s = cell_->lock();
    state_ = &**s;
    state_->bound_target_id = "T";
    state_->cursor_enabled = cursor;
  }

  // Builds the seam the tools run through, with real locking but a fake clock. `pause` only
  // records, while `hold` records and also moves `clock_` forward, so code that polls `now()` sees
  // time pass only across holds.
  PointerSeam seam() {
    PointerSeam seam;
    seam.locked = [this](const std::function<Status(ScannerState&)>& f) -> Status {
      auto g = cell_->lock();
      // A poisoned cell fails every tool with the Scanner kind and the poison text, before `f`
      // runs.
      if (!g) return fail(ErrorKind::Scanner, std::string(browser::kPoisonedText));
      return f(**g);
    };
    seam.pause = [this](Seconds s) { note_pause("pause", s); };
    seam.hold = [this](Seconds s) {
      note_pause("hold", s);
      // The clock advances by exactly the held span: a hold of 0.05 moves `now()` on by 50 ms.
      clock_ += std::chrono::duration_cast<browser::SettleClock::duration>(s);
    };
    // Starts at the clock's epoch and changes only through `hold`.
    seam.now = [this] { return clock_; };
    return seam;
  }

  // Read without the lock: only the test's own thread touches the state,
  // and a hold runs while the tool holds the lock.
  ScannerState& state() { return *state_; }
  // The cell itself, used to poison it or to lock it directly.
  ScannerCell& cell() { return *cell_; }
  // Shared ownership for code that keeps the cell, such as an action controller.
  std::shared_ptr<ScannerCell> shared() { return cell_; }

  // The trace once every command the client sent has reached the peer.
  std::vector<std::string> trace() {
    // The highest command id the client has sent so far.
    std::uint64_t sent = state().connection.last_id();
    // Polls every 2 ms, at most 500 times (about a second), until the peer has recorded that id.
    // After that the merge runs anyway.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lk(mu_);
        if (seen_ >= sent) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    std::size_t p = 0;
    // Commands are listed in arrival order. A pause noted when the last sent id was 3 fails `3 <
    // 3`, so it stays after command 3, and passes `3 < 4`, so it goes in before command 4.
    for (const auto& [id, line] : commands_) {
      while (p < pauses_.size() && pauses_[p].first < id) out.push_back(pauses_[p++].second);
      out.push_back(line);
    }
    while (p < pauses_.size()) out.push_back(pauses_[p++].second);
    return out;
  }

 private:
  // Raises `seen_` for every command. Only evaluations, input events and layout-metric queries
  // enter the trace; attach, DOM and function calls are counted but not shown.
  void record(const Json& cmd) {
    std::lock_guard lk(mu_);
    seen_ = std::max(seen_, cmd.value("id", std::uint64_t{0}));
    const std::string method = cmd.value("method", "");
    const Json params = cmd.value("params", Json::object());
    if (method == "Runtime.evaluate")
      commands_.emplace_back(cmd["id"], "eval " + params.value("expression", ""));
    else if (method.starts_with("Input.") || method == "Page.getLayoutMetrics") {
      Json p = params;
      // Text insertion carries no `type`, so it is named by hand. A command with no `type`
      // parameter, such as the layout-metric query, is named by its full method.
      std::string kind = method == "Input.insertText" ? "insertText" : p.value("type", method);
      // With `type` removed, the line shows only the remaining parameters in their JSON order.
      if (p.is_object()) p.erase("type");
      commands_.emplace_back(cmd["id"], kind + " " + to_json_text(p));
    }
  }
  // Keys the pause by the last id sent at that moment, which is what places it in the merged
  // trace.
  void note_pause(const char* kind, Seconds s) {
    // Read before taking `mu_`, so the connection is never queried while the trace lock is held.
    std::uint64_t sent = state().connection.last_id();
    std::lock_guard lk(mu_);
    pauses_.emplace_back(sent, fmt::format("{} {}", kind, s.count()));
  }

  peer::ScriptedPeer peer_;
  std::shared_ptr<ScannerCell> cell_;
  // Points into the cell's state; valid as long as `cell_` lives.
  ScannerState* state_ = nullptr;
  std::mutex mu_;
  // Highest command id recorded so far, compared with the client's last id.
  std::uint64_t seen_ = 0;
  // Pairs of command id and trace line.
  std::vector<std::pair<std::uint64_t, std::string>> commands_;
  // Pairs of the last sent id when the pause was taken, and its "pause" or "hold" line.
  std::vector<std::pair<std::uint64_t, std::string>> pauses_;
  browser::SettleClock::time_point clock_{};
};

// Read as x, y, width, height: 10 + 100/2 = 60 and 20 + 40/2 = 40, the point every mouse event in
// these tests carries.
const Rect kBox{10, 20, 100, 40};  // centre (60, 40)

}  // namespace

// Each tool result record and trace is compared whole, pauses included, so any change to event
// order, parameters or timing shows up.
TEST(PointerActions, ClicksAndHoldsSendTheirEventsInOrder) {
  struct Case {
    const char* name;
    std::function<Result<Json>(const PointerSeam&)> run;
    const char* record;
    std::vector<std::string> trace;
  };
  // The label after the bracketed number ends up in the message; `bare` shows a message without
  // one.
  const ElementRef e{7, "[7] (Save)", kBox};
  const ElementRef bare{8, "[8]", kBox};
  // A double click moves once and then presses and releases twice, with `clickCount` rising from 1
  // to 2. A hold puts its pause between press and release.
  const Case cases[] = {
      {"click", [&](const PointerSeam& s) { return click_element(s, e, 1); },
       R"j({"status":"success","tool":"click","id":7,"times":1,"message":"clicked [7] (Save)"})j",
       {R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
        R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})",
        R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})"}},
      {"double click", [&](const PointerSeam& s) { return click_element(s, bare, 2); },
       R"({"status":"success","tool":"click","id":8,"times":2,"message":"double-clicked [8]"})",
       {R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
        R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})",
        R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})",
        R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":2,"buttons":1})",
        R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":2,"buttons":0})"}},
      {"hold", [&](const PointerSeam& s) { return hold_element(s, e, 2.5); },
       R"j({"status":"success","tool":"hold_click","id":7,"time":2.5,"message":"held [7] (Save) for 2.5s"})j",
       {R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
        R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})", "hold 2.5",
        R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})"}},
      {"hold clamped", [&](const PointerSeam& s) { Json t = 1e9; return hold_element(s, e, hold_seconds(t)); },
       R"j({"status":"success","tool":"hold_click","id":7,"time":30.0,"message":"held [7] (Save) for 30.0s"})j",
       {R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
        R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})", "hold 30",
        R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})"}},
      {"point not finite", [&](const PointerSeam& s) { return click_element(s, {9, "[9]", {NAN, 0, 1, INFINITY}}, 1); },
       R"({"status":"success","tool":"click","id":9,"times":1,"message":"clicked [9]"})",
       {R"(mouseMoved {"x":null,"y":null,"buttons":0})",
        R"(mousePressed {"x":null,"y":null,"button":"left","clickCount":1,"buttons":1})",
        R"(mouseReleased {"x":null,"y":null,"button":"left","clickCount":1,"buttons":0})"}},
  };
  // Each case gets a fresh bench, so ids and traces never carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerBench bench;
    auto r = c.run(bench.seam());
    // On failure, the tool's error message is printed.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(to_json_text(*r), c.record);
    // "hold 30" shows that `hold_seconds` caps 1e9 at 30 and that the pause is written from the
    // seconds count.
    EXPECT_EQ(bench.trace(), c.trace);
  }
}

// Input first clicks the element, selects all with Control+a, inserts the whole text in one
// command, then presses Enter. A chord holds its keys in order and releases them in reverse.
TEST(PointerActions, InputAndKeyboardSequences) {
  PointerBench bench;
  // The text mixes multi-byte UTF-8 sequences with a newline. All of it goes out in a single
  // insertText command, and the newline appears escaped only because it sits inside JSON.
  auto r = type_into_element(bench.seam(), {4, "[4] (q)", kBox}, "h\xc3\xa9\n\xf0\x9f\x99\x82", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(to_json_text(*r),
            "{\"status\":\"success\",\"tool\":\"input\",\"id\":4,\"value\":\"h\xc3\xa9\\n\xf0\x9f\x99\x82\","
            "\"enter\":true,\"message\":\"typed into [4] (q) and pressed Enter\"}");
  // `modifiers` is 2 while Control is down and drops to 0 on its key-up. Only the `a` key-down
  // carries the selectAll command, and Enter's key-down carries a carriage return as its text.
  EXPECT_EQ(bench.trace(),
            (std::vector<std::string>{
                R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
                R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})",
                R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})",
                R"(keyDown {"key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
                R"(keyDown {"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2,"commands":["selectAll"]})",
                R"(keyUp {"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2})",
                R"(keyUp {"key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})",
                "insertText {\"text\":\"h\xc3\xa9\\n\xf0\x9f\x99\x82\"}",
                R"(keyDown {"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"text":"\r"})",
                R"(keyUp {"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})",
            }));

  // Shift adds 8 to Control's 2, giving 10. With Shift down the letter goes out as upper-case "A",
  // and each key-up reports the modifiers still held after it.
  PointerBench keys;
  Json value = "Control+Shift+a";
  auto k = press_keys(keys.seam(), value);
  ASSERT_TRUE(k);
  // The record echoes the shortcut in lower case, not as it was given.
  EXPECT_EQ(to_json_text(*k),
            R"({"status":"success","tool":"keyboard","value":"control+shift+a","message":"pressed control+shift+a"})");
  EXPECT_EQ(keys.trace(),
            (std::vector<std::string>{
                R"(keyDown {"key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
                R"(keyDown {"key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":10})",
                R"(keyDown {"key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":10})",
                R"(keyUp {"key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":10})",
                R"(keyUp {"key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":2})",
                R"(keyUp {"key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})",
            }));

  // A rejected shortcut sends nothing at all.
  PointerBench none;
  // An unknown key name is rejected before any key event is sent.
  Json bad = "ctrl+nokey";
  EXPECT_FALSE(press_keys(none.seam(), bad));
  EXPECT_TRUE(none.trace().empty());
}

// The peer refuses only the key-down of A. The trace shows the tool stops at the first refused
// event and releases nothing it pressed.
TEST(PointerActions, AFailedEventEndsTheSequence) {
  PointerBench bench([](const std::string& method, const Json& p) -> std::string {
    return p.value("type", "") == "keyDown" && p.value("key", "") == "A" ? "ERROR" : "";
  });
  Json value = "shift+a";
  auto r = press_keys(bench.seam(), value);
  ASSERT_FALSE(r);
  auto t = bench.trace();
  // Shift's key-down is t[0] and the refused A is t[1].
  ASSERT_EQ(t.size(), 2u);  // Shift down, then the failing A down; no key-up follows
  EXPECT_TRUE(t[1].starts_with("keyDown {\"key\":\"A\""));
}

// Closing in answer to the press or the release still counts as a click and adds a note to the
// message. Closing in answer to the move fails with the close error.
TEST(PointerActions, ATabThatClosesOnceTheButtonWentDownIsASuccessfulClick) {
  struct Case {
    const char* closes_on;  // the mouse event the tab closes instead of answering
    const char* message;    // "" for an error
  };
  const Case cases[] = {
      {"mouseReleased", "clicked [4] (Close) — the page closed its tab in answer"},
      {"mousePressed", "clicked [4] (Close) — the page closed its tab in answer"},
      {"mouseMoved", ""},  // closed before the press: the click did nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closes_on);
    // Only the named mouse event type is answered with a close; every other command gets an empty
    // result.
    PointerBench bench([&](const std::string& method, const Json& p) -> std::string {
      return method == "Input.dispatchMouseEvent" && p.value("type", "") == c.closes_on ? "CLOSE" : "";
    });
    // The click runs without a node reference, so only the mouse events matter here.
    auto r = click_element(bench.seam(), ElementRef{4, "[4] (Close)", kBox, std::nullopt}, 1);
    // An empty message string marks the case that must fail.
    if (*c.message) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ((*r)["message"], c.message);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Input.dispatchMouseEvent: the tab closed while it was being read");
    }
  }
}

// A single press on a checkbox, switch or similar control is followed by readings of its state
// until the state changes or the readings run out. A press that leaves the state unchanged is
// reported as a failure.
TEST(PointerActions, ASinglePressMustChangeTheToggleItWasFor) {
  struct Case {
    const char* name;
    std::uint64_t count;
    double hold;          // 0 for a click
    const char* before;   // the state function's answer before the press
    const char* after;    // its answer once the page changed the state
    int unchanged_reads;  // readings after the press that still give `before`
    const char* message;  // the success message, or the failure text
    bool ok;
    int reads;  // readings of the state, before and after the press
    // The press starts a request, answered just before this reading (0 for
    // no request, 99 for one never answered).
    int answered = 0;
  };
  const char* unchecked = R"({"kind":"checkbox","state":"unchecked"})";
  const char* checked = R"({"kind":"checkbox","state":"checked"})";
  // With settle_steps 3, a state that never changes is read five times: once before and four times
  // after. A checked radio and a non-toggle are read only once, and a double click is not read at
  // all.
  const Case cases[] = {
      {"changed at once", 1, 0, unchecked, checked, 0, "clicked [3] (Accept)", true, 2},
      {"changed a little later", 1, 0, unchecked, checked, 2, "clicked [3] (Accept)", true, 4},
      {"never changed", 1, 0, unchecked, checked, 99,
       "clicked [3] (Accept) but it did not change: still unchecked", false, 5},
      {"held, never changed", 1, 0.5, unchecked, checked, 99,
       "held [3] (Accept) for 0.5s but it did not change: still unchecked", false, 5},
      {"switch never turned on", 1, 0, R"({"kind":"switch","state":"off"})", "", 99,
       "clicked [3] (Accept) but it did not change: still off", false, 5},
      {"radio already chosen", 1, 0, R"({"kind":"radio","state":"checked"})", "", 99, "clicked [3] (Accept)", true, 1},
      {"not a toggle", 1, 0, "{}", "", 99, "clicked [3] (Accept)", true, 1},
      {"double click", 2, 0, unchecked, "", 99, "double-clicked [3] (Accept)", true, 0},
      {"gone after the press", 1, 0, unchecked, R"({"gone":true})", 0, "clicked [3] (Accept)", true, 2},
      {"changed once the request it started was answered", 1, 0, unchecked, checked, 8, "clicked [3] (Accept)", true,
       10, 9},
      {"unchanged, its request answered", 1, 0, unchecked, checked, 99,
       "clicked [3] (Accept) but it did not change: still unchecked", false, 9, 6},
      {"unchanged, its request never answered", 1, 0, unchecked, checked, 99,
       "clicked [3] (Accept) but it did not change: still unchecked", false, 12, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    std::string read_on;
    // Nodes resolve to "o" plus their backend id. Any function call other than the state function
    // gets a visible-part answer, so placement succeeds and only the state readings are counted.
    PointerBench bench([&](const std::string& method, const Json& p) -> std::string {
      if (method == "DOM.resolveNode")
        return fmt::format(R"({{"object":{{"objectId":"o{}"}}}})", p.value("backendNodeId", 0));
      if (method == "DOM.getBoxModel") return R"({"model":{"border":[10,20,110,20,110,60,10,60]}})";
      if (method != "Runtime.callFunctionOn") return "";
      if (p.value("functionDeclaration", "") != kToggleStateFunction)
        return R"({"result":{"value":{"cut":[0,0,0,0]}}})";  // the part in view
      read_on = p.value("objectId", "");
      // Readings are numbered from 0 and give `before` while the number is at most
      // `unchanged_reads`. With 0, the reading before the press gives `before` and the first
      // reading after it gives `after`.
      const bool same = reads++ <= c.unchanged_reads;
      return fmt::format(R"({{"result":{{"value":{}}}}})", same ? c.before : c.after);
    }, false, [&](const std::string& method, const Json& p) -> std::vector<std::string> {
      // The release starts a fetch. Its finish event goes out just before the reply to the reading
      // that brings `reads` to `answered`, because `answer` has already incremented it. With 99,
      // no finish is ever sent.
      const char* step = nullptr;
      if (c.answered && method == "Input.dispatchMouseEvent" && p.value("type", "") == "mouseReleased")
        step = R"("Network.requestWillBeSent","params":{"requestId":"r1","type":"Fetch","request":{"url":"/save"}})";
      if (c.answered && method == "Runtime.callFunctionOn" && reads == c.answered)
        step = R"("Network.loadingFinished","params":{"requestId":"r1"})";
      if (!step) return {};
      return {fmt::format(R"({{"method":{},"sessionId":"S"}})", step)};
    });
    PointerSeam seam = bench.seam();
    // Settle steps and network waits are shortened so the case with a request that is never
    // answered ends within the 400 ms deadline on the fake clock.
    seam.pauses.settle_steps = 3;
    seam.pauses.network.page_cap = std::chrono::milliseconds(100);
    seam.pauses.network.deadline = std::chrono::milliseconds(400);
    // The last node field (23) is the node whose state is read, while the box and placement use
    // 22.
    const ElementRef e{3, "[3] (Accept)", kBox, NodeRef{22, std::nullopt, 0, 0, 23}};
    // `hold` and `count` choose between the two tools sharing the same check.
    auto r = c.hold > 0 ? hold_element(seam, e, c.hold) : click_element(seam, e, c.count);
    ASSERT_EQ(bool(r), c.ok);
    EXPECT_EQ(r ? (*r)["message"].get<std::string>() : r.error().message, c.message);
    EXPECT_EQ(reads, c.reads);
    // The state is the drawn control's own, not the label's that drew it.
    EXPECT_EQ(read_on, reads ? "o23" : "");
    const auto trace = bench.trace();
    // Each reading after the first two is preceded by a 0.05 hold, so five readings give three
    // holds and one or none give zero.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "hold 0.05"), std::max(c.reads - 2, 0));
    // The request's events stay for the wait before the next scan.
    EXPECT_EQ(bench.state().connection.events().size(), c.answered == 0 ? 0u : c.answered == 99 ? 1u : 2u);
  }
}

TEST(PointerActions, APressIsPlacedKnowingTheNumberedElementsInsideOfItsOwnDocument) {
  // [5] lies in the element's document, [6] in a frame's (a call on the
  // element cannot take it), [7] is gone since the scan; the page finds [5]
  // over every point of the element.
  Json asked;
  // Resolving backend id 71 fails. The same-document check fails for o61. The visible-part
  // function reports that [5] lies over the whole element.
  PointerBench bench([&](const std::string& method, const Json& p) -> std::string {
    if (method == "DOM.resolveNode") {
      const auto id = p.value("backendNodeId", 0);
      return id == 71 ? "ERROR" : fmt::format(R"({{"object":{{"objectId":"o{}"}}}})", id);
    }
    if (method != "Runtime.callFunctionOn") return "";
    if (p.value("functionDeclaration", "") == kSameDocumentFunction)
      return p["arguments"][0].value("objectId", "") == "o61" ? "ERROR" : R"({"result":{"value":true}})";
    if (p.value("functionDeclaration", "") == kVisiblePartFunction) asked = p["arguments"];
    return R"({"result":{"value":{"inside":5}}})";
  });
  // The inner list gives each numbered element's number, label, backend id and a flag. Only [5]
  // survives the resolve and same-document steps.
  const ElementRef e{4, "[4] (I accept)", kBox, NodeRef{41, std::nullopt, 0, 0},
                     {{5, "[5] (terms)", 51, false}, {6, "[6] (framed)", 61, false}, {7, "[7] (gone)", 71, true}}};
  auto r = click_element(bench.seam(), e, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "[4] (I accept) is covered by [5] (terms), a control inside it, at every point a click could press it; "
            "nothing was pressed — press that control itself if it is the one meant");
  // The visible-part call receives only [5], with draws false, and is made on [5]'s object.
  EXPECT_EQ(to_json_text(asked), R"([{},{"value":[{"n":5,"draws":false}]},{"objectId":"o51"}])");
  const auto trace = bench.trace();
  // The tool refuses before any mouse event, so the element under [5] is never pressed.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& t) { return t.starts_with("mouse"); }),
            0);
}

// Both guards are checked by the seam: an unbound tab and a poisoned cell each fail with their own
// fixed text, whichever tool runs.
TEST(PointerActions, NoBoundTabOrPoisonedState) {
  PointerBench bench;
  bench.state().bound_target_id.reset();
  auto r = click_element(bench.seam(), {7, "[7]", kBox}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no tab bound yet");
  Json v = "esc";
  EXPECT_EQ(press_keys(bench.seam(), v).error().message, "no tab bound yet");

  PointerBench poisoned;
  // Poisoning through a direct lock makes the seam's `locked` fail from then on.
  poisoned.cell().lock()->poison();
  EXPECT_EQ(type_into_element(poisoned.seam(), {7, "[7]", kBox}, "x", false).error().message,
            "scanner state poisoned by an earlier panic");
  EXPECT_EQ(scroll_surface(poisoned.seam(), 1, "", kBox, "down").error().message,
            "scanner state poisoned by an earlier panic");
}

// With the cursor overlay on, the cursor first glides to the point and shows a pressed look, each
// followed by a pause. Then the real mouse events run, and the release look follows them without a
// pause.
TEST(PointerActions, CursorChoreographyOrder) {
  PointerBench bench(
      [](const std::string& method, const Json& p) -> std::string {
        // Any expression starting with the cursor-move hook is answered true; every other command
        // gets an empty result.
        if (p.value("expression", "").starts_with("window.__corvaneCursor &&"))
          return R"({"result":{"type":"boolean","value":true}})";
        return "";
      },
      /*cursor=*/true);
  bench.state().bound_target_id.reset();  // the action fails, the release still runs
  auto r = click_element(bench.seam(), {7, "[7]", kBox}, 1);
  EXPECT_EQ(r.error().message, "no tab bound yet");
  // Without a tab the cursor cannot glide: nothing moved, no pause, no hook.
  EXPECT_TRUE(bench.trace().empty());

  PointerBench shown(
      [](const std::string& method, const Json& p) -> std::string {
        if (p.value("expression", "").starts_with("window.__corvaneCursor &&"))
          return R"({"result":{"type":"boolean","value":true}})";
        return "";
      },
      true);
  // The hold span sits between press and release, while the cursor's pauses come before the mouse
  // move.
  ASSERT_TRUE(hold_element(shown.seam(), {7, "[7]", kBox}, 0.1));
  EXPECT_EQ(shown.trace(),
            (std::vector<std::string>{
                "eval window.__corvaneCursor && window.__corvaneCursor(60.0,40.0)",
                "pause 0.65",
                "eval window.__corvaneCursorDown && window.__corvaneCursorDown()",
                "pause 0.35",
                R"(mouseMoved {"x":60.0,"y":40.0,"buttons":0})",
                R"(mousePressed {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":1})",
                "hold 0.1",
                R"(mouseReleased {"x":60.0,"y":40.0,"button":"left","clickCount":1,"buttons":0})",
                "eval window.__corvaneCursorUp && window.__corvaneCursorUp()",
            }));
  // The last cursor point is stored per target id, here the glide target (60, 40).
  EXPECT_EQ(shown.state().cursor_points.at("T"), (std::pair<double, double>{60, 40}));
}

// The wheel delta is three quarters of the viewport side along the scroll axis: 900 → 675 and 600
// → 450. A 1-pixel viewport still gives 1.0 rather than 0.75. "moved" compares the probe's answers
// before and after the wheel; an answer the tool cannot compare gives null.
TEST(PointerActions, ScrollStepsDeltasAndEffect) {
  struct Case {
    const char* name;
    std::int64_t n;
    const char* direction;
    std::optional<Json> root_rect;          // entry "1" of the state's mapping
    std::vector<std::string> probes;        // the hook's answers, before then after
    const char* wheel;                      // the mouseWheel parameters
    const char* moved;
  };
  // Cases with n = 1 scroll the page; with n = 5 they scroll an element. For an element, a probe
  // starting with -1, -1 gives null. A three-entry probe or a refused probe also gives null.
  const Case cases[] = {
      {"page down by three quarters", 1, "down", Json::array({0, 0, 1280, 900}), {"[-1,-1,0,0]", "[-1,-1,0,675]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":675.0,"buttons":0})", "true"},
      {"page at its end", 1, "up", Json::array({0, 0, 1280, 900}), {"[-1,-1,0,0]", "[-1,-1,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":-675.0,"buttons":0})", "false"},
      {"before any scan", 1, "left", std::nullopt, {"[-1,-1,0,0]", "[-1,-1,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":-600.0,"deltaY":0.0,"buttons":0})", "false"},
      {"thin viewport", 5, "right", Json::array({0, 0, 1, 1}), {"[0,0,0,0]", "[1,0,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":1.0,"deltaY":0.0,"buttons":0})", "true"},
      {"inner surface at its end", 5, "down", Json::array({0, 0, 800, 600}), {"[0,300,0,0]", "[0,300,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":450.0,"buttons":0})", "false"},
      {"element the probe cannot see into", 5, "down", Json::array({0, 0, 800, 600}),
       {"[-1,-1,0,0]", "[-1,-1,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":450.0,"buttons":0})", "null"},
      {"page without the overlay", 5, "down", Json::array({0, 0, 800, 600}), {"[1,2,3]", "[1,2,3]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":450.0,"buttons":0})", "null"},
      {"probe refused", 1, "down", Json::array({0, 0, 800, 600}), {"ERROR", "[-1,-1,0,0]"},
       R"(mouseWheel {"x":60.0,"y":40.0,"deltaX":0.0,"deltaY":450.0,"buttons":0})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answers are shared with the peer's thread and handed out front first, one per probe
    // expression.
    auto probes = std::make_shared<std::vector<std::string>>(c.probes);
    auto metrics = std::make_shared<int>(0);
    PointerBench bench([probes, metrics](const std::string& method, const Json& p) -> std::string {
      // The layout-metric query answers with a visual viewport at page offset zero.
      if (method == "Page.getLayoutMetrics") return R"({"cssVisualViewport":{"pageX":0,"pageY":0}})";
      if (!p.value("expression", "").starts_with("window.__corvaneScrollProbe")) return "";
      std::string answer = probes->front();
      probes->erase(probes->begin());
      if (answer == "ERROR") return answer;
      return fmt::format(R"({{"result":{{"type":"object","value":{}}}}})", answer);
    });
    // Entry "1" supplies the page's rectangle, which sets the delta size.
    if (c.root_rect) bench.state().element_mapping["1"] = Json{{"index", 1}, {"rect", *c.root_rect}};
    // An empty label goes with the page (n = 1), and "[5] (list)" with the element cases.
    auto r = scroll_surface(bench.seam(), c.n, c.n == 1 ? "" : "[5] (list)", kBox, c.direction);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(to_json_text((*r)["moved"]), c.moved);
    EXPECT_EQ((*r)["direction"], c.direction);
    auto t = bench.trace();
    auto wheel = std::find_if(t.begin(), t.end(), [](const std::string& l) { return l.starts_with("mouseWheel"); });
    ASSERT_NE(wheel, t.end());
    EXPECT_EQ(*wheel, c.wheel);
    // Every scroll pauses 0.35 right after the wheel, before the second probe.
    EXPECT_EQ(*(wheel + 1), "pause 0.35");
    // The record's first key is always "status".
    EXPECT_EQ(r->begin().key(), "status");
  }
}

// The router accepts loosely typed arguments, and its pauses go through the host's sleep. Hold
// spans do not appear among the host's sleeps here. Argument errors come back as records with
// status "error", not as failed results.
TEST(PointerActions, RouterReadsTheArgumentsLooselyAndPausesThroughTheHost) {
  auto cursor_moves = [](const std::string&, const Json& p) -> std::string {
    return p.value("expression", "").starts_with("window.__corvaneCursor &&") ? R"({"result":{"value":true}})" : "";
  };
  PointerBench bench(cursor_moves, /*cursor=*/true);
  testkit::TempFolder folder{"an-pointer"};
  auto host = std::make_shared<an::controller::testing::ScriptedHost>();
  // The controller shares the bench's cell, so the bound tab "T" and cursor setting carry over.
  auto made = new_action_controller(folder.path, std::nullopt, false, bench.shared(), nullptr, host);
  ASSERT_TRUE(made);
  ActionController& c = **made;
  // Entry 9's rectangle has a null y, which the router reports as missing geometry.
  set_element_mapping(c, Json{{"1", {{"index", 1}, {"rect", {0, 0, 800, 600}}}},
                              {"7", {{"index", 7}, {"tag", "button"}, {"name", "Save"}, {"rect", {10, 20, 100, 40}}}},
                              {"8", {{"index", 8}, {"tag", "input"}, {"name", ""}, {"role", ""}, {"rect", {0, 0, 10, 10}}}},
                              {"9", {{"index", 9}, {"rect", {0, nullptr, 10, 10}}}}});
  struct Case {
    Json action;
    const char* record;
    std::vector<double> sleeps;  // through the host: the cursor's approach and pressed look
  };
  // Here " +7 " and 7.9 become id 7, 2.0 becomes 2 and "-1" becomes 1 click. A hold of 0.02
  // becomes 0.1, a `true` id becomes 1, and " UP" becomes "up". A false value is typed as "False",
  // and an "enter" of "false" still presses Enter.
  const Case cases[] = {
      {Json{{"type", "click"}, {"id", " +7 "}, {"times", 2.0}},
       R"j({"status":"success","tool":"click","id":7,"times":2,"message":"double-clicked [7] (Save)"})j", {0.65, 0.35}},
      {Json{{"type", "click"}, {"id", 7.9}, {"times", "-1"}},
       R"j({"status":"success","tool":"click","id":7,"times":1,"message":"clicked [7] (Save)"})j", {0.65, 0.35}},
      {Json{{"type", "hold_click"}, {"id", 8}, {"time", 0.02}},
       R"j({"status":"success","tool":"hold_click","id":8,"time":0.1,"message":"held [8] (input) for 0.1s"})j",
       {0.65, 0.35}},
      {Json{{"type", "input"}, {"id", 8}, {"value", false}, {"enter", "false"}},
       R"j({"status":"success","tool":"input","id":8,"value":"False","enter":true,"message":"typed into [8] (input) and pressed Enter"})j",
       {0.65, 0.35}},
      {Json{{"type", "scroll"}, {"id", true}, {"direction", " UP"}},
       R"j({"status":"success","tool":"scroll","id":1,"direction":"up","moved":false,"message":"scroll up on the page had NO EFFECT - nothing moved. That surface is already at its end going up. Do NOT repeat this scroll: it will do nothing again. Try the other direction, or scroll an [id] inside a different region of the page."})j",
       {0.35}},
      {Json{{"type", "scroll"}, {"id", 7}, {"direction", "Down"}},
       R"j({"status":"success","tool":"scroll","id":7,"direction":"down","moved":null,"message":"scrolled down on [7] (Save). Re-read the element_tree: ids are re-assigned on every scan and the visible elements have changed."})j",
       {0.65, 0.35, 0.35}},
      {Json{{"type", "keyboard"}, {"value", "ESC"}},
       R"j({"status":"success","tool":"keyboard","value":"esc","message":"pressed esc"})j", {}},
      {Json{{"type", "input"}, {"id", "1"}},
       R"j({"status":"error","tool":"input","message":"[1] is the page itself, not an element — `input` needs a real [id] from <element_tree>. Use [1] with `scroll` only."})j",
       {}},
      {Json{{"type", "click"}, {"id", 9}},
       R"j({"status":"error","tool":"click","message":"element [9] has no geometry in the current scan — rescan before acting on it"})j",
       {}},
      {Json{{"type", "hold_click"}, {"id", "twelve"}},
       R"j({"status":"error","tool":"hold_click","message":"'twelve' is not a valid element id"})j", {}},
      {Json{{"type", "scroll"}, {"id", 1}},
       R"j({"status":"error","tool":"scroll","message":"'None' is not a scroll direction — use one of up, down, left, right"})j",
       {}},
      {Json{{"type", "keyboard"}, {"value", ""}},
       R"j({"status":"error","tool":"keyboard","message":"keyboard needs a key in `value` - e.g. \"esc\", \"enter\" or \"ctrl+a\""})j",
       {}},
  };
  // One controller serves every case, so the mapping set above applies throughout.
  for (const auto& c2 : cases) {
    SCOPED_TRACE(to_json_text(c2.action));
    // Sleeps are cleared per case so each list holds only that action's pauses: two for the
    // cursor, one for a page scroll, none for keys or argument errors.
    host->sleeps.clear();
    auto r = route_action(c, c2.action);
    // Even argument errors return a record, so only its text tells success from failure.
    ASSERT_TRUE(r);
    EXPECT_EQ(to_json_text(*r), c2.record);
    EXPECT_EQ(host->sleeps, c2.sleeps);
  }
}
