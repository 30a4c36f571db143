// Whole scans of the scanner state against a scripted DevTools peer: what a
// browser that goes away in the middle of a scan leaves behind.
#include <gtest/gtest.h>

#include <atomic>

#include "../scripted_peer.hpp"
#include "browser/scanner_state.hpp"
#include "snap_builder.hpp"
#include "tree/element_config.hpp"
#include "tree/scan_page.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

namespace {

// One tab "T" (session "S") showing a page with one button; the answer to
// the `cut_at`-th accessibility request is cut in the middle and the
// connection dropped.
void serve_tab(peer::ScriptedPeer& p, int cut_at) {
  // The version reply carries the peer's own websocket URL so the scanner connects back to this
  // peer; the list names tab "T", and every other request gets an empty array.
  p.on_http([&p](const std::string& head) {
    if (head.starts_with("GET /json/version "))
      return peer::http_json(fmt::format(R"({{"Browser":"Peer/1.0","webSocketDebuggerUrl":"{}"}})", p.ws_url()));
    if (head.starts_with("GET /json/list "))
      return peer::http_json(R"([{"id":"T","type":"page","url":"https://shop.example/","title":"Shop"}])");
    return peer::http_json("[]");
  });
  // The snapshot is built once per websocket connection, and accessibility requests are counted
  // per connection.
  p.on_websocket([cut_at](peer::PeerSocket& ws) {
    SnapBuilder b;
    int html = b.el(-1, "html", {0, 0, 1280, 800});
    int btn = b.el(html, "button", {10, 10, 80, 24});
    b.text(btn, "Buy", {10, 10, 40, 24});
    const std::string snapshot = to_json_text(b.result());
    int ax_requests = 0;
    peer::answer_commands(ws, [&](const Json& cmd) -> std::optional<std::string> {
      const std::string method = cmd.value("method", "");
      if (method == "Page.getFrameTree") return R"({"frameTree":{"frame":{"id":"F","url":"https://shop.example/"}}})";
      if (method == "DOMSnapshot.captureSnapshot") return snapshot;
      if (method == "Page.captureScreenshot") return R"({"data":""})";
      if (method != "Accessibility.getFullAXTree") return "";
      const std::string result = R"({"nodes":[{"backendDOMNodeId":101,"role":{"value":"button"},"name":{"value":"Buy now"}}]})";
      // With cut_at = 2, the first scan's request (count 1) is answered whole. The second (count
      // 2) gets only the first half of its encoded frame, so that reply never completes.
      if (++ax_requests < cut_at) return result;
      const std::string frame = peer::PeerSocket::frame_bytes(peer::reply_for(cmd, result));
      ws.write_bytes(std::string_view(frame).substr(0, frame.size() / 2));
      return std::nullopt;
    });
  });
}

}  // namespace

TEST(ScanPage, ConnectionLostDuringTheAccessibilityReplyFailsTheScanAndKeepsTheLastOne) {
  peer::ScriptedPeer p;
  serve_tab(p, 2);
  // The scanner is pointed at the scripted peer's port, so its discovery requests reach the HTTP
  // handler above.
  browser::ScannerState s(p.port(), browser::scanner_paths("/nonexistent/browser", std::nullopt), false);
  s.element_config = default_element_config();
  // With cross_process_frames off the scan sends no Target.setAutoAttach or Target.getTargets, so
  // the peer needs no script for them.
  s.element_config["cross_process_frames"] = false;
  // Binds the scan to the one tab the peer's /json/list reports.
  s.bound_target_id = "T";

  // The first scan succeeds, and the accessibility name "Buy now" replaces the snapshot's text
  // "Buy" in the tree. Tree and mapping are copied so they can be compared after the failed scan.
  auto first = scan_page(s);
  ASSERT_TRUE(first) << first.error().message;
  const std::string tree = s.tree_text;
  const Json mapping = s.element_mapping;
  ASSERT_NE(tree.find("<button>Buy now</button>"), std::string::npos) << tree;

  // The failed scan must leave the first scan's tree, mapping, URL and count of 1 in the state.
  auto second = scan_page(s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::Scanner);
  EXPECT_EQ(second.error().message, "Accessibility.getFullAXTree: connection lost");
  EXPECT_EQ(s.tree_text, tree);
  EXPECT_EQ(s.element_mapping, mapping);
  EXPECT_EQ(s.scan_count, 1u);
  EXPECT_EQ(s.current_url, "https://shop.example/");
}
