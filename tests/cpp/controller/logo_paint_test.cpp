// When the logo page is painted into the bound tab, against a scripted
// DevTools peer: the target list, the main frame and the navigation events
// are scripted per case, and the test reads which commands reached the tab.
// The painting is the script that calls document.open(); nothing may ever
// replace a document through Page.setDocumentContent on these paths.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "../scripted_peer.hpp"
#include "browser/page_prep.hpp"
#include "browser/tab_model.hpp"
#include "controller/router.hpp"
#include "controller_kit.hpp"

using namespace an;

namespace {

struct TabScript {
  std::string list;        // the /json/list answer
  std::string frame_tree;  // the Page.getFrameTree result
  bool navigating = false;  // a main-frame navigation committed, its load not yet fired
  std::string painting = "";  // the Runtime.evaluate result of the painting script
};

// One tab whose answers follow the script; /json/new opens tab "N".
class LogoPeer {
 public:
  explicit LogoPeer(TabScript script) : script_(std::move(script)) {
    p.on_http([this](const std::string& head) {
      if (head.starts_with("GET /json/version "))
        return peer::http_json(fmt::format(R"({{"webSocketDebuggerUrl":"{}"}})", p.ws_url()));
      if (head.starts_with("PUT /json/new")) return peer::http_json(R"({"id":"N","type":"page","url":""})");
      return peer::http_json(script_.list);
    });
    p.on_websocket([this](peer::PeerSocket& ws) {
      peer::answer_commands(ws, [&](const Json& cmd) -> std::optional<std::string> {
        const std::string method = cmd.value("method", "");
        {
          std::lock_guard lk(mu_);
          sent_.push_back(method == "Runtime.evaluate" ? "eval " + cmd["params"].value("expression", "") : method);
        }
        if (method == "Target.attachToTarget" && script_.navigating)
          ws.send(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F","url":"about:blank"},"type":"Navigation"},"sessionId":"S"})");
        if (method == "Page.getFrameTree") return script_.frame_tree;
        if (method == "Runtime.evaluate" && !script_.painting.empty()) return script_.painting;
        if (method == "DOM.getDocument") return R"({"root":{"nodeId":7,"documentURL":"chrome://new-tab-page/"}})";
        return "";
      });
    });
  }

  std::vector<std::string> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }

  // Whether the painting script ran, and that nothing else replaced the page.
  bool painted() {
    std::lock_guard lk(mu_);
    bool seen = false;
    for (const auto& m : sent_) {
      EXPECT_NE(m, "Page.setDocumentContent");
      if (m.starts_with("eval ") && m.find("document.open()") != std::string::npos) seen = true;
    }
    return seen;
  }

  peer::ScriptedPeer p;

 private:
  TabScript script_;
  std::mutex mu_;
  std::vector<std::string> sent_;
};

std::string list_of(const char* id, const char* url) {
  return fmt::format(R"([{{"id":"{}","type":"page","url":"{}","title":"Shop"}}])", id, url);
}

std::string frame_at(const char* url) {
  return fmt::format(R"({{"frameTree":{{"frame":{{"id":"F","loaderId":"L","url":"{}"}}}}}})", url);
}

std::filesystem::path write_logo(const testkit::TempFolder& folder) {
  std::filesystem::create_directories(folder.path);
  auto path = folder.path / "logo.html";
  std::ofstream(path) << "<!DOCTYPE html><title>New Tab</title><h1>Ready</h1>";
  return path;
}

}  // namespace

TEST(LogoPaint, OnlyATabThatShowsABlankPageIsPainted) {
  struct Case {
    const char* what;
    std::optional<std::string> bound;
    TabScript script;
    bool painted;
    bool single_tab = false;  // opens a tab of its own even beside a blank one
  };
  const Case cases[] = {
      {"a page committing, listed with an empty url", "T", {list_of("T", ""), frame_at("https://shop.example/saved")},
       false},
      {"a page committing, its frame still on the blank page", "T", {list_of("T", ""), frame_at("about:blank")}, false},
      {"a truly blank tab", "T", {list_of("T", "about:blank"), frame_at("about:blank")}, true},
      {"a blank tab loading a page", "T", {list_of("T", "about:blank"), frame_at("about:blank"), true}, false},
      {"a listed blank tab whose frame committed a page", "T",
       {list_of("T", "about:blank"), frame_at("https://shop.example/")}, false},
      {"a page", "T", {list_of("T", "https://shop.example/"), frame_at("https://shop.example/")}, false},
      {"a tab opened here, listed with an empty url", std::nullopt, {list_of("N", ""), frame_at("about:blank")}, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempFolder folder{"an-logo"};
    LogoPeer peer(c.script);
    browser::ScannerState s(peer.p.port(), browser::ScannerPaths{}, c.single_tab);
    s.logo_path = write_logo(folder);
    s.bound_target_id = c.bound;
    auto r = browser::refresh_tabs(s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(peer.painted(), c.painted);
  }
}

TEST(LogoPaint, ThePaintingScriptDecidesInThePageItself) {
  const std::string script = browser::logo_paint_script("<h1>\"x\"</h1>");
  EXPECT_TRUE(script.starts_with("(function (blank, html) { if (blank.indexOf(location.href) < 0 || "
                                 "document.readyState !== \"complete\") return \"left\"; try { "
                                 "document.implementation.createHTMLDocument(\"\").write(\"\"); } catch (e) { "
                                 "return \"refused\"; } document.open();"))
      << script;
  EXPECT_TRUE(script.ends_with(R"(})(["about:blank","edge://newtab/","chrome://newtab/","chrome://new-tab-page","chrome://new-tab-page/"], "<h1>\"x\"</h1>"))"))
      << script;
}

// The tab is opened and bound before the painting: its failure is dropped as
// the tab refresh drops it, so the model is not sent to open another tab.
TEST(LogoPaint, NewTabWithoutUrlOpensItsTabEvenWhenThePaintingFails) {
  LogoPeer peer({R"([{"id":"T","type":"page","url":"about:blank"},{"id":"N","type":"page","url":"about:blank"}])",
                 R"({"frameTree":{}})"});
  controller::testing::ControllerFixture f;
  f.scanner = browser::make_scanner_state(f.folder.path / "browser", peer.p.port(), std::nullopt, false, nullptr);
  f.state().logo_path = write_logo(f.folder);
  f.state().bound_target_id = "T";
  f.controller->scanner = f.scanner;
  auto r = controller::route_action(f.c(), Json{{"type", "new_tab"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(to_json_text(*r),
            R"({"status":"success","tool":"new_tab","url":"","message":"opened a new tab on a blank page"})");
  EXPECT_EQ(f.state().bound_id(), "N");
}

// The page's own answer decides: a page that refuses written markup is
// painted through its document node, and a painting that failed inside the
// page is a failure, not a success.
TEST(LogoPaint, ThePagesAnswerToThePaintingIsRead) {
  struct Case { const char* what; const char* painting; bool ok; bool through_dom; };
  const Case cases[] = {
      {"painted by the script", R"({"result":{"type":"string","value":"painted"}})", true, false},
      {"left alone by the script", R"({"result":{"type":"string","value":"left"}})", true, false},
      {"refused by the page's policy", R"({"result":{"type":"string","value":"refused"}})", true, true},
      {"failed inside the page", R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})", false, false},
      {"no answer at all", "{}", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempFolder folder{"an-logo"};
    LogoPeer peer({list_of("T", "chrome://new-tab-page/"), frame_at("chrome://new-tab-page/"), false, c.painting});
    browser::ScannerState s(peer.p.port(), browser::ScannerPaths{}, false);
    s.logo_path = write_logo(folder);
    s.bound_target_id = "T";
    auto r = browser::paint_logo_if_blank(s);
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().message);
    if (!r) EXPECT_EQ(r.error().message, "the start page could not be painted");
    const auto sent = peer.sent();
    EXPECT_EQ(std::ranges::find(sent, "DOM.setOuterHTML") != sent.end(), c.through_dom);
  }
}

TEST(LogoPaint, ATabListedWithAnEmptyUrlIsNotAdoptedAsBlank) {
  testkit::TempFolder folder{"an-logo"};
  LogoPeer peer({R"([{"id":"T","type":"page","url":""},{"id":"B","type":"page","url":"about:blank"}])",
                 frame_at("about:blank")});
  browser::ScannerState s(peer.p.port(), browser::ScannerPaths{}, false);
  s.logo_path = write_logo(folder);
  auto r = browser::refresh_tabs(s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(s.bound_id(), "B");  // the blank tab, not the page committing in T
}
