/*
 * Runs build_element_tree against a FakeChannel whose answers are scripted per method and session.
 * The tests cover finding cross-process frames over repeated scans that share one FrameTargets
 * table, and forgetting dead sessions and whole epochs. They also cover how layout metrics and
 * screenshot replies shape the result, and when an accessibility failure fails the scan or only
 * loses names. A last test checks that ScanBuffers kept between scans leak nothing from one page
 * into the next. Helpers build snapshots with SnapBuilder, encode a real JPEG with libjpeg-turbo,
 * and find an entry through the "[id]" that opens its text line.
 */
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include "fake_channel.hpp"
#include "snap_builder.hpp"
#include "tree/element_config.hpp"
#include "tree/marks.hpp"
#include "tree/scan.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

namespace {

// Every RGB byte is 128, and pitch 0 lets turbojpeg take w * 3 as the row stride. The output is
// compressed at quality 90 with 4:4:4 sampling. The buffer turbojpeg allocated is copied into the
// string before tjFree releases it.
std::string gray_jpeg(int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w * h * 3), 128);
  tjhandle t = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(t);
  return s;
}

// A frame document holding one button labelled `label`. A nonzero owner_backend adds an iframe
// with that backend id, which serves as the owner of a frame nested in this one.
Json one_button_frame(const std::string& label, std::array<double, 4> box, long owner_backend = 0,
                      std::array<double, 4> owner_box = {}) {
  SnapBuilder b;
  int html = b.el(-1, "html", {0, 0, 1280, 800});
  int btn = b.el(html, "button", box);
  b.text(btn, label, box);
  if (owner_backend) {
    int f = b.el(html, "iframe", owner_box);
    b.node(f).backend = owner_backend;
  }
  return b.result();
}

// Shaped as a Target.attachedToTarget event sent on session `parent`, announcing session `child`
// for `target`.
Json attach_event(const std::string& parent, const std::string& child, const std::string& target,
                  const std::string& type = "iframe") {
  return {{"method", "Target.attachedToTarget"},
          {"params", {{"sessionId", child}, {"targetInfo", {{"targetId", target}, {"type", type}}}, {"waitingForDebugger", false}}},
          {"sessionId", parent}};
}

// Corners go clockwise from the top left: (x0,y0), (x1,y0), (x1,y1), (x0,y1). So quad(100, 100,
// 500, 400) puts a box's origin at 100,100.
Json quad(double x0, double y0, double x1, double y1) {
  return {{"model", {{"content", {x0, y0, x1, y0, x1, y1, x0, y1}}}}};
}

// A tab S with a cross-process frame T1 (session C1) holding another one,
// T2 (C2); T3 is a frame of this tab that no attach event announced; T4 is
// a frame of another tab.
void script_nested_frames(FakeChannel& ch, std::string shot) {
  // The main frame MAINF has a same-process child SAMEF, which is the parent that
  // Target.getTargets gives T3.
  ch.on("Page.getFrameTree", "S", Json::parse(R"({"frameTree":{"frame":{"id":"MAINF","url":"https://shop.example/x"},
    "childFrames":[{"frame":{"id":"SAMEF"}}]}})"));
  ch.on("Page.getLayoutMetrics", "S", Json::parse(R"({"layoutViewport":{"clientWidth":1280,"clientHeight":800},
    "cssLayoutViewport":{"clientWidth":1280,"clientHeight":800}})"));
  // Attach events are queued at the channel's current time rather than returned, so the scan must
  // collect them after the command. The worker attach must not count: the tests expect exactly
  // four sessions (S, C1, C2, C3).
  ch.on("Target.setAutoAttach", "S", [&ch](const Json&) -> Result<Json> {
    ch.scheduled.push_back({ch.now_ms, attach_event("S", "C1", "T1")});
    ch.scheduled.push_back({ch.now_ms, attach_event("S", "W1", "WK", "worker")});
    return Json::object();
  });
  ch.on("Target.setAutoAttach", "C1", [&ch](const Json&) -> Result<Json> {
    ch.scheduled.push_back({ch.now_ms, attach_event("C1", "C2", "T2")});
    return Json::object();
  });
  ch.on("Target.setAutoAttach", "*", Json::object());
  // T1 and T2 arrive by attach events. T3's parent SAMEF lies in this tab's frame tree, so it
  // needs an explicit attach. T4's parent OTHER does not, so it must be left alone.
  ch.on("Target.getTargets", "S", Json::parse(R"({"targetInfos":[
    {"targetId":"T1","type":"iframe","parentFrameId":"MAINF"},{"targetId":"T2","type":"iframe","parentFrameId":"T1"},
    {"targetId":"T3","type":"iframe","parentFrameId":"SAMEF"},{"targetId":"T4","type":"iframe","parentFrameId":"OTHER"},
    {"targetId":"S-TAB","type":"page"}]})"));
  // Any attach other than T3 fails, so a scan that tried T4 or an announced frame would surface as
  // an error or a wrong count.
  ch.on("Target.attachToTarget", "S", [](const Json& p) -> Result<Json> {
    if (p["targetId"] == "T3") return Json{{"sessionId", "C3"}};
    return fail(ErrorKind::Scanner, "unexpected attach");
  });
  // In S, T1's owner is node 501 and T3's is 701. In C1 the owner of T2 is 601, the iframe that
  // one_button_frame adds.
  ch.on("DOM.getFrameOwner", "S", [](const Json& p) -> Result<Json> {
    if (p["frameId"] == "T1") return Json{{"backendNodeId", 501}};
    if (p["frameId"] == "T3") return Json{{"backendNodeId", 701}};
    return fail(ErrorKind::Scanner, "no owner");
  });
  ch.on("DOM.getFrameOwner", "C1", Json{{"backendNodeId", 601}});
  // Only 501 has a box model; 701 fails. C3 must therefore be placed from its iframe's snapshot
  // box at x 600, which puts its button (x 1) at 601.
  ch.on("DOM.getBoxModel", "S", [](const Json& p) -> Result<Json> {
    if (p["backendNodeId"] == 501) return quad(100, 100, 500, 400);
    return fail(ErrorKind::Scanner, "DOM.getBoxModel -> {}");
  });
  // Nested origin of C2: 100 (T1's box in S) + 10 (601 in C1) + 5 (own x) = 115. On y it is 100 +
  // 20 + 5 = 125.
  ch.on("DOM.getBoxModel", "C1", quad(10, 20, 110, 120));
  SnapBuilder main;
  int html = main.el(-1, "html", {0, 0, 1280, 800});
  // This snapshot box (98,98) differs from the box model's 100,100, and the expected 115 shows
  // that the box model is what places T1's content.
  int t1 = main.el(html, "iframe", {98, 98, 404, 304});
  main.node(t1).backend = 501;
  int t3 = main.el(html, "iframe", {600, 0, 100, 100});
  main.node(t3).backend = 701;
  int b = main.el(html, "button", {700, 500, 80, 30});
  main.text(b, "Main", {700, 500, 80, 30});
  ch.on("DOMSnapshot.captureSnapshot", "S", main.result());
  ch.on("DOMSnapshot.captureSnapshot", "C1", one_button_frame("In C1", {0, 0, 50, 20}, 601, {10, 20, 100, 100}));
  ch.on("DOMSnapshot.captureSnapshot", "C2", one_button_frame("In C2", {5, 5, 40, 20}));
  ch.on("DOMSnapshot.captureSnapshot", "C3", one_button_frame("In C3", {1, 1, 30, 20}));
  // Every session's accessibility tree is empty, so the buttons show their snapshot text.
  ch.on("Accessibility.getFullAXTree", "*", Json{{"nodes", Json::array()}});
  for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable"}) ch.on(m, "*", Json::object());
  ch.on("Page.captureScreenshot", "S", Json{{"data", base64_encode(shot)}});
}

// Finds ">label<" in the text, then the nearest '[' before it; stoull reads the digits and stops
// at ']'. For "  [3] <button>In C2</button>" this gives id 3. An absent label or unknown id gives
// nullptr.
const ElementEntry* entry_named(const ScanResult& r, const std::string& text, const std::string& label) {
  // Ids follow line order; find the line, then its entry.
  auto at = r.text.find(">" + label + "<");
  if (at == std::string::npos) return nullptr;
  auto open = r.text.rfind('[', at);
  auto id = std::stoull(r.text.substr(open + 1));
  for (auto& e : r.entries)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

TEST(Scan, CrossProcessFramesAreFoundOnceAndPlacedInTheirParents) {
  FakeChannel ch;
  const std::string shot = gray_jpeg(64, 48);
  script_nested_frames(ch, shot);
  FrameTargets table;
  std::string first;
  // Three scans share one table. The text must match the first scan each time, and each scan still
  // reports all four sessions.
  for (int k = 0; k < 3; ++k) {
    ScanRequest req{&ch, "S", default_element_config(), &table};
    auto r = build_element_tree(req, true);
    ASSERT_TRUE(r) << r.error().message;
    if (k == 0) first = r->text;
    EXPECT_EQ(r->text, first);
    EXPECT_EQ(r->sessions, 4u);
    EXPECT_EQ(r->frames_skipped, 0u);
    EXPECT_EQ(r->url, "https://shop.example/x");
    const ElementEntry* nested = entry_named(*r, r->text, "In C2");
    ASSERT_TRUE(nested) << r->text;
    EXPECT_EQ(nested->x, 115);  // main origin + C1 origin + own position
    EXPECT_EQ(nested->y, 125);
    const ElementEntry* c3 = entry_named(*r, r->text, "In C3");
    ASSERT_TRUE(c3) << r->text;
    EXPECT_EQ(c3->x, 601);  // placed by its owner's walked box
    EXPECT_EQ(r->raw_jpeg, shot);
    // The raw bytes are the screenshot exactly as served; the model image must differ from them.
    EXPECT_NE(r->model_jpeg, shot);
  }
  EXPECT_EQ(ch.count("Target.attachToTarget"), 1);  // T3 once; T4 is another tab's
  EXPECT_EQ(ch.count("Target.setAutoAttach"), 4);   // once per live session
  // The first text has several lines and an indented frame element inside the page.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n') > 0 && first.find("  <frame>") != std::string::npos, true);
}

TEST(Scan, DeadSessionsAndReconnectsAreForgotten) {
  FakeChannel ch;
  script_nested_frames(ch, gray_jpeg(8, 8));
  FrameTargets table;
  ScanRequest req{&ch, "S", default_element_config(), &table};
  ASSERT_TRUE(build_element_tree(req, false));
  // With C1 and C2 gone, the second scan sees only S and C3.
  ch.dead.insert("C1");  // C2 lives inside it and goes too
  auto r = build_element_tree(req, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessions, 2u);
  ch.dead.clear();
  ch.epoch_value = 1;  // a reconnect: every session is new
  r = build_element_tree(req, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessions, 4u);
  // The third scan, in a new epoch, recovers all four sessions.
  EXPECT_EQ(ch.count("Target.attachToTarget"), 3);  // T3 each epoch, T1 once it lost its session
}

// In the first case dpr is 2560 / 1280 = 2, and the page entry takes the device width 2560. A
// missing layoutViewport gives dpr 1 with the CSS width 900; with no widths at all the width is
// 1280. A CSS width of 0 gives dpr 1 and the layout width 800. A screenshot reply without data, or
// with empty data, still succeeds with empty images.
TEST(Scan, ScreenshotAndMetricsOutcomes) {
  struct Case {
    const char* name;
    Json metrics;
    std::optional<Json> shot;  // none: the command fails
    bool ok;
    double dpr, page_w;
  };
  const Case cases[] = {
      {"device pixel ratio 2", Json::parse(R"({"layoutViewport":{"clientWidth":2560,"clientHeight":1600},"cssLayoutViewport":{"clientWidth":1280}})"),
       Json{{"data", ""}}, true, 2.0, 2560},
      {"no layout viewport", Json::parse(R"({"cssLayoutViewport":{"clientWidth":900,"clientHeight":700}})"), Json::object(), true, 1.0, 900},
      {"no widths at all", Json::object(), Json{{"data", ""}}, true, 1.0, 1280},
      {"css width zero", Json::parse(R"({"layoutViewport":{"clientWidth":800},"cssLayoutViewport":{"clientWidth":0}})"),
       Json{{"data", ""}}, true, 1.0, 800},
      {"bad base64", Json::object(), Json{{"data", "@@@@"}}, false, 1, 0},
      {"capture fails", Json::object(), std::nullopt, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel ch;
    ch.on("Page.getLayoutMetrics", "S", c.metrics);
    // The "capture fails" case scripts no screenshot reply, so that command fails and so does the
    // scan.
    if (c.shot) ch.on("Page.captureScreenshot", "S", *c.shot);
    // An empty document list still yields the single page entry [1] shown below.
    ch.on("DOMSnapshot.captureSnapshot", "S", Json{{"documents", Json::array()}});
    ch.on("Target.getTargets", "S", Json{{"targetInfos", Json::array()}});
    // No FrameTargets table is passed.
    ScanRequest req{&ch, "S", default_element_config(), nullptr};
    auto r = build_element_tree(req, true);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r->dpr, c.dpr);
    EXPECT_EQ(r->entries.at(0).w, c.page_w);
    EXPECT_TRUE(r->raw_jpeg.empty());
    EXPECT_TRUE(r->model_jpeg.empty());
    EXPECT_EQ(r->text, "<element>\n  [1] <page scrollable>the whole page</page>\n</element>");
  }
}

// No snapshot reply is scripted, so the main snapshot fails. The scan still succeeds, counts that
// frame as skipped, and returns the screenshot in both images.
TEST(Scan, FailedMainSnapshotStillTakesTheScreenshot) {
  FakeChannel ch;
  ch.on("Page.getLayoutMetrics", "S", Json::object());
  ch.on("Page.captureScreenshot", "S", Json{{"data", base64_encode("jpeg?")}});
  Json cfg = default_element_config();
  cfg["cross_process_frames"] = false;
  ScanRequest req{&ch, "S", cfg, nullptr};
  auto r = build_element_tree(req, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames_skipped, 1u);
  EXPECT_EQ(r->raw_jpeg, "jpeg?");
  EXPECT_EQ(r->model_jpeg, "jpeg?");
  EXPECT_EQ(ch.count("Target.setAutoAttach") + ch.count("Target.getTargets"), 0);
}

namespace {

// A page whose same-process frame (document 1, frame "SAMEF") holds an input
// that only the frame's own accessibility tree names.
void script_same_process_frame(FakeChannel& ch) {
  // Document 1 becomes the iframe's content document and carries frame id SAMEF, so its nodes lie
  // in the frame and not in the main document.
  ch.on("Page.getLayoutMetrics", "S", Json::object());
  ch.on("Page.captureScreenshot", "S", Json{{"data", ""}});
  SnapBuilder b;
  int html = b.el(-1, "html", {0, 0, 1280, 800});
  int frame = b.el(html, "iframe", {0, 100, 400, 300});
  b.content_document(frame, 1);
  b.frame_id(1, "SAMEF");
  int inner = b.el(-1, "html", {0, 0, 400, 300}, 1);
  b.el(inner, "input", {10, 10, 200, 24}, 1);  // backend 10101
  ch.on("DOMSnapshot.captureSnapshot", "S", b.result());
}

// One accessibility node with the given backend id, role and computed name.
Json ax_nodes(long backend, const char* role, const char* name) {
  return Json{{"nodes", Json::array({Json{{"backendDOMNodeId", backend},
                                          {"role", {{"type", "role"}, {"value", role}}},
                                          {"name", {{"type", "computedString"}, {"value", name}}}}})}};
}

}  // namespace

TEST(Scan, AccessibilityFailuresFailTheScanOnlyWhenTheConnectionWentDown) {
  // None answers. Alive fails while the socket stays up, and Lost drops ch.socket before failing.
  // Reconnected bumps the epoch before failing.
  enum Fault { None, Alive, Lost, Reconnected };
  struct Case {
    const char* name;
    Fault main_tree, frame_tree;
    const char* line;  // the input's line, or nullptr: the scan fails
  };
  const Case cases[] = {
      {"both trees answer", None, None, "  [2] <input role=\"textbox\">Email</input>\n"},
      {"the frame's tree fails on a live connection", None, Alive, "  [2] <input />\n"},
      {"the main tree fails on a live connection", Alive, None, "  [2] <input role=\"textbox\">Email</input>\n"},
      {"the main tree is cut by a lost connection", Lost, None, nullptr},
      {"the frame's tree is cut by a lost connection", None, Lost, nullptr},
      {"the main tree fails and the connection came back", Reconnected, None, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel ch;
    script_same_process_frame(ch);
    ch.on("Accessibility.getFullAXTree", "S", [&](const Json& p) -> Result<Json> {
      // The frame's tree is requested with a frameId parameter; the main tree is requested without
      // one.
      const bool frame = p.contains("frameId");
      const Fault f = frame ? c.frame_tree : c.main_tree;
      if (f == Lost) ch.socket = false;
      if (f == Reconnected) ++ch.epoch_value;
      if (f != None) return fail(ErrorKind::Scanner, "Accessibility.getFullAXTree: connection lost");
      if (frame) {
        EXPECT_EQ(p, (Json{{"frameId", "SAMEF"}}));
        return ax_nodes(10101, "textbox", "Email");
      }
      // The main tree reports backend 10101 too, but as a generic node. The scan must not give
      // that name to the frame's input, which only the frame's tree may name.
      return ax_nodes(10101, "generic", "not this document's node");
    });
    Json cfg = default_element_config();
    cfg["cross_process_frames"] = false;
    ScanRequest req{&ch, "S", cfg, nullptr};
    auto r = build_element_tree(req, false);
    // A scan that fails must pass on the accessibility error's kind and message unchanged.
    if (!c.line) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Accessibility.getFullAXTree: connection lost");
      EXPECT_EQ(r.error().kind, ErrorKind::Scanner);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->text.find(c.line), std::string::npos) << r->text;
    // Each successful case asks for the main tree once and the frame's tree once.
    EXPECT_EQ(ch.count("Accessibility.getFullAXTree"), 2);
  }
}

namespace {

// A page of `count` buttons; the accessibility tree names each `name k`
// when `named`, and knows no node otherwise.
void script_button_page(FakeChannel& ch, int count, const std::string& word, const std::string& name, bool named) {
  ch.on("Page.getLayoutMetrics", "S", Json::object());
  ch.on("Page.captureScreenshot", "S", Json{{"data", ""}});
  SnapBuilder b;
  int html = b.el(-1, "html", {0, 0, 1280, 800});
  Json ax = Json::array();
  for (int k = 0; k < count; ++k) {
    // Buttons sit twelve to a row, 90 px apart across and 30 px down. For k = 13 that is x 100, y
    // 40.
    const std::array<double, 4> box{10.0 + 90.0 * (k % 12), 10.0 + 30.0 * (k / 12), 80, 24};
    int btn = b.el(html, "button", box);
    b.text(btn, word + " " + std::to_string(k), box);
    if (named)
      ax.push_back(Json{{"backendDOMNodeId", 100 + btn},
                        {"role", {{"type", "role"}, {"value", "button"}}},
                        {"name", {{"type", "computedString"}, {"value", name + " " + std::to_string(k)}}}});
  }
  ch.on("DOMSnapshot.captureSnapshot", "S", b.result());
  ch.on("Accessibility.getFullAXTree", "S", Json{{"nodes", ax}});
}

}  // namespace

// The scanner state keeps a scan's parsers for the next scan. Pages of other
// sizes scanned in turn through the same ones read as each does scanned
// afresh: a smaller page after a larger one, whose node ids are the same and
// whose accessibility tree knows none of them, shows nothing of the larger.
TEST(Scan, KeptBuffersCarryNothingIntoTheNextScan) {
  struct Page {
    const char* name;
    int count;
    const char* word;
    const char* ax_name;
    bool named;
  };
  const Page pages[] = {
      {"forty named buttons", 40, "Item", "Buy", true},
      {"three buttons the tree does not know", 3, "Go", "", false},
      {"twelve named buttons", 12, "Row", "Open", true},
      {"forty named buttons again", 40, "Item", "Buy", true},
      {"one button the tree does not know", 1, "Go", "", false},
  };
  ScanBuffers kept;
  // Each page is scanned once afresh and once through `kept`, and the same `kept` carries on to
  // the next page. A small page after the forty-button one reuses its low node ids.
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    Json cfg = default_element_config();
    cfg["cross_process_frames"] = false;
    auto scan = [&](ScanBuffers* buffers) {
      FakeChannel ch;
      script_button_page(ch, page.count, page.word, page.ax_name, page.named);
      ScanRequest req{&ch, "S", cfg, nullptr};
      req.buffers = buffers;
      return build_element_tree(req, false);
    };
    auto fresh = scan(nullptr);
    auto reused = scan(&kept);
    ASSERT_TRUE(fresh) << fresh.error().message;
    ASSERT_TRUE(reused) << reused.error().message;
    EXPECT_EQ(reused->text, fresh->text);
    // One interactive entry more than the buttons: the page entry and each button.
    EXPECT_EQ(reused->interactive, static_cast<std::uint64_t>(page.count) + 1);
    ASSERT_EQ(reused->entries.size(), fresh->entries.size());
    for (std::size_t k = 0; k < fresh->entries.size(); ++k) {
      EXPECT_EQ(reused->entries[k].id, fresh->entries[k].id);
      EXPECT_EQ(reused->entries[k].node, fresh->entries[k].node);
      EXPECT_EQ(reused->entries[k].x, fresh->entries[k].x);
      EXPECT_EQ(reused->entries[k].y, fresh->entries[k].y);
    }
    // The first button shows its accessibility name when the tree names it, and its own text
    // otherwise.
    const std::string shown = page.named ? std::string(page.ax_name) + " 0" : std::string(page.word) + " 0";
    EXPECT_NE(reused->text.find(">" + shown + "<"), std::string::npos) << reused->text;
    // On every page not named "Buy", any "Buy" would have to come from the forty-button page
    // scanned earlier.
    if (std::string_view(page.ax_name) != "Buy") {
      EXPECT_EQ(reused->text.find("Buy"), std::string::npos) << reused->text;
    }
  }
}
