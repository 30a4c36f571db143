#include "tree/scan.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <unordered_map>

#include "tree/element_config.hpp"
#include "tree/marks.hpp"
#include "tree/snapshot.hpp"
#include "lib/unicode.hpp"

namespace an::tree {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<double> number_member(const Json& o, std::string_view key) {
  const Json* v = member(o, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

struct Scan {
  ScanRequest& req;
  ScanChannel& ch;
  ScanResult res;
  ScanSettings settings;
  FrameTargets own_table;
  FrameTargets& table;
  bool have_shot = false;
  std::optional<Error> shot_error;
  std::uint64_t image_ns = 0;
  std::vector<std::string> tab_frame_ids;  // frame ids of the main frame tree
  // Per frame index: the backend node ids of each snapshot document, by
  // node index, kept past the snapshot so numbered records can name their
  // nodes; with the frame's own session and its corner for frames in a
  // renderer of their own.
  struct FrameNodes {
    std::optional<std::string> session;
    double x = 0, y = 0;
    std::vector<std::vector<std::int64_t>> backend;
  };
  std::vector<FrameNodes> frame_nodes;

  const std::uint64_t epoch0;  // the connection's epoch when the scan began

  explicit Scan(ScanRequest& r)
      : req(r), ch(*r.channel), table(r.frames ? *r.frames : own_table), epoch0(r.channel->epoch()) {}

  // Whether the connection went down since the scan began: what was read
  // before belongs to a browser that may be gone, so the scan fails rather
  // than pass off part of a page as all of it.
  bool lost() { return !ch.connected() || ch.epoch() != epoch0; }

  std::optional<std::string_view> sess(const std::optional<std::string>& s) const {
    if (s) return std::string_view(*s);
    return std::string_view(req.session);
  }

  Result<std::string> command(std::string_view method, const Json& params, std::optional<std::string_view> session) {
    auto r = ch.send_raw(method, params, session ? session : std::optional<std::string_view>(req.session), kScanTimeout);
    if (r) res.cost.largest_reply = std::max<std::uint64_t>(res.cost.largest_reply, r->size());
    return r;
  }

  Result<Json> command_json(std::string_view method, const Json& params, std::optional<std::string_view> session = {}) {
    auto r = command(method, params, session);
    if (!r) return std::unexpected(r.error());
    auto j = reply_result(*r);
    if (!j) return fail(ErrorKind::Scanner, fmt::format("{}: unreadable reply", method));
    return std::move(*j);
  }

  // The accessibility tree of a frame's document into `map`. A failure is
  // no error, the document just has no accessibility data, unless the
  // connection went down with it.
  Status fetch_ax(std::optional<std::string_view> session, const Json& params, ReplyReader& reader, AxMap& map) {
    const auto w0 = Clock::now();
    auto r = command("Accessibility.getFullAXTree", params, session);
    res.cost.browser_wall_ns +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - w0).count());
    if (!r) {
      map = AxMap();
      if (lost()) return std::unexpected(r.error());
      return {};
    }
    if (!reader.read_ax_tree(*r, map)) map = AxMap();
    r->clear();
    r->shrink_to_fit();
    return {};
  }

  void screenshot() {
    have_shot = true;
    auto r = command("Page.captureScreenshot",
                     Json{{"format", "jpeg"}, {"quality", 75}, {"captureBeyondViewport", false}}, {});
    if (!r) {
      shot_error = r.error();
      return;
    }
    const auto t0 = thread_cpu_ns();
    ReplyReader reader;
    std::string_view data;
    if (!reader.read_result_string(*r, "data", data)) {
      image_ns += thread_cpu_ns() - t0;
      shot_error = Error(ErrorKind::Scanner, "Page.captureScreenshot: unreadable reply");
      return;
    }
    auto bytes = base64_decode(data);
    image_ns += thread_cpu_ns() - t0;
    if (!bytes) {
      shot_error = bytes.error();
      return;
    }
    res.raw_jpeg = std::move(*bytes);
  }
};

void collect_frame_ids(const Json& tree, std::vector<std::string>& out, int depth = 0) {
  if (depth > 64) return;
  if (const Json* f = member(tree, "frame"))
    if (const std::string* id = string_member(*f, "id")) out.push_back(*id);
  if (const Json* kids = member(tree, "childFrames"); kids && kids->is_array())
    for (const auto& k : *kids) collect_frame_ids(k, out, depth + 1);
}

struct ScanFrame {
  std::optional<std::string> session, parent_session, target_id;
};

void sync_table(Scan& sc) {
  sc.table.sync(sc.ch.epoch(), [&](std::string_view s) { return sc.ch.session_dead(s); });
}

void take_attach_events(Scan& sc) {
  for (auto& ev : sc.ch.take_events("Target.attachedToTarget", std::nullopt)) sc.table.note_attached(ev);
}

// Frames of the bound tab: the main frame, then the attached frame targets
// reachable from its session, parents before children.
std::vector<ScanFrame> tab_frames(Scan& sc) {
  std::vector<ScanFrame> frames{ScanFrame{}};
  std::vector<std::string> level{sc.req.session};
  std::unordered_set<std::string> seen{sc.req.session};
  while (!level.empty()) {
    std::vector<std::string> next;
    for (const auto& e : sc.table.entries()) {
      if (e.type != "page" && e.type != "iframe") continue;
      if (seen.contains(e.session)) continue;
      if (std::find(level.begin(), level.end(), e.parent_session) == level.end()) continue;
      seen.insert(e.session);
      const bool top = e.parent_session == sc.req.session;
      frames.push_back(ScanFrame{e.session, top ? std::nullopt : std::optional<std::string>(e.parent_session),
                                 e.target_id.empty() ? std::nullopt : std::optional<std::string>(e.target_id)});
      next.push_back(e.session);
    }
    level = std::move(next);
  }
  return frames;
}

std::vector<ScanFrame> discover_frames(Scan& sc) {
  if (!sc.settings.cross_process_frames) return {ScanFrame{}};
  sync_table(sc);
  take_attach_events(sc);
  sync_table(sc);

  auto pending = [&] {
    std::vector<std::string> out;
    for (const auto& f : tab_frames(sc)) {
      const std::string& s = f.session ? *f.session : sc.req.session;
      if (!sc.table.auto_attach_on(s)) out.push_back(s);
    }
    return out;
  };
  std::vector<std::string> frontier = pending();
  for (int round = 0; round < 6 && !frontier.empty(); ++round) {
    for (const auto& s : frontier) {
      (void)sc.ch.send_raw("Target.setAutoAttach",
                           Json{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, s,
                           kScanTimeout);
      sc.table.set_auto_attach(s);
    }
    sc.ch.pump_events(milliseconds(500));
    take_attach_events(sc);
    sync_table(sc);
    frontier = pending();
  }

  // Frames that no attach event announced: only those of this tab.
  auto listed = sc.command_json("Target.getTargets", Json::object());
  if (listed) {
    std::vector<FrameTarget> candidates;
    if (const Json* infos = member(*listed, "targetInfos"); infos && infos->is_array())
      for (const auto& info : *infos) {
        const std::string* type = string_member(info, "type");
        const std::string* id = string_member(info, "targetId");
        const std::string* parent = string_member(info, "parentFrameId");
        if (!type || *type != "iframe" || !id || !parent || sc.table.by_target(*id)) continue;
        candidates.push_back(FrameTarget{*id, "", *parent, *type});
      }
    // Parents first: a frame whose parent frame is attached in this loop
    // qualifies on a later pass.
    for (bool progress = true; progress && !candidates.empty();) {
      progress = false;
      auto frames = tab_frames(sc);
      for (auto it = candidates.begin(); it != candidates.end();) {
        std::optional<std::string> owner;  // session holding the parent frame
        if (std::find(sc.tab_frame_ids.begin(), sc.tab_frame_ids.end(), it->parent_session) != sc.tab_frame_ids.end())
          owner = sc.req.session;
        else
          for (const auto& f : frames)
            if (f.target_id && *f.target_id == it->parent_session) owner = *f.session;
        if (!owner) {
          ++it;
          continue;
        }
        auto att = sc.command_json("Target.attachToTarget", Json{{"targetId", it->target_id}, {"flatten", true}});
        const std::string* sid = att ? string_member(*att, "sessionId") : nullptr;
        if (sid) sc.table.add(FrameTarget{it->target_id, *sid, *owner, "iframe"});
        it = candidates.erase(it);
        progress = true;
      }
    }
  }
  return tab_frames(sc);
}

struct FrameBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool known = false;
};

// The main frame's viewport in screenshot pixels, and the box its records
// are kept inside: the viewport widened by the configured margin.
struct Viewport {
  double W = 0, H = 0, margin = 0;
  Box clip;
};

// The page's address and the frame ids of the tab's frame tree. A failed
// read leaves both empty.
void read_frame_tree(Scan& sc) {
  auto tree = sc.command_json("Page.getFrameTree", Json::object());
  if (!tree) return;
  const Json* ft = member(*tree, "frameTree");
  if (!ft) return;
  if (const Json* f = member(*ft, "frame"))
    if (const std::string* u = string_member(*f, "url")) sc.res.url = *u;
  collect_frame_ids(*ft, sc.tab_frame_ids);
}

// The viewport and the device pixel ratio; without layout metrics there is
// no page to scan.
Result<Viewport> read_viewport(Scan& sc) {
  auto metrics = sc.command_json("Page.getLayoutMetrics", Json::object());
  if (!metrics) return std::unexpected(metrics.error());
  const Json* vp = member(*metrics, "layoutViewport");
  const Json* css = member(*metrics, "cssLayoutViewport");
  static const Json empty = Json::object();
  const Json& view = vp ? *vp : css ? *css : empty;
  const double W = number_member(view, "clientWidth").value_or(1280.0);
  const double H = number_member(view, "clientHeight").value_or(800.0);
  const double C = css ? number_member(*css, "clientWidth").value_or(W) : W;
  sc.res.dpr = C > 0 ? W / C : 1.0;
  if (!std::isfinite(sc.res.dpr) || sc.res.dpr <= 0) sc.res.dpr = 1.0;
  const double m = sc.settings.viewport_margin;
  return Viewport{W, H, m, Box{-m, -m, W + 2 * m, H + 2 * m}};
}

std::optional<std::string_view> frame_session(const ScanFrame& f) {
  return f.session ? std::optional<std::string_view>(*f.session) : std::nullopt;
}

// The computed styles each layout entry carries, in the order the walk reads them.
Json style_names() {
  Json names = Json::array();
  for (const char* name : kStyleNames) names.push_back(name);
  return names;
}

// The frames of the tab, parents before children, read into element
// records: each frame is placed inside its parent, snapshotted, given its
// accessibility tree and walked. A frame that cannot be placed or read is
// counted as skipped; only a lost connection or a failed screenshot ends
// the scan.
struct FramePass {
  Scan& sc;
  ScanResult& res;
  const Viewport& vp;
  std::vector<ElementRecord> records;
  OwnerBoxes owner_boxes;
  std::vector<FrameBox> boxes;
  std::unordered_map<std::string, std::size_t> frame_of_session;
  // The parsers: the caller's, kept between scans, or the scan's own, which
  // go before the image work, the other large allocation of a scan.
  std::unique_ptr<ScanBuffers> own_buffers;
  ScanBuffers& buffers;
  Snapshot snap;
  AxMap ax;
  const Json snapshot_params{{"computedStyles", style_names()},
                             {"includePaintOrder", true},
                             {"includeDOMRects", false}};

  FramePass(Scan& scan, const Viewport& v, std::size_t frame_count)
      : sc(scan),
        res(scan.res),
        vp(v),
        boxes(frame_count),
        own_buffers(scan.req.buffers ? nullptr : std::make_unique<ScanBuffers>()),
        buffers(scan.req.buffers ? *scan.req.buffers : *own_buffers) {}

  Status frame(std::size_t i, const ScanFrame& f) {
    if (f.session) frame_of_session[*f.session] = i;
    auto fb = place(i, f);
    if (!fb) {
      ++res.frames_skipped;
      return {};
    }
    boxes[i] = *fb;  // children locate themselves inside this frame
    auto captured = capture(i, f);
    if (!captured) return std::unexpected(captured.error());
    if (!*captured) return {};
    if (auto r = sc.fetch_ax(frame_session(f), Json::object(), buffers.ax, ax); !r) return r;
    auto clip = frame_clip(i, *fb);
    if (!clip) {
      ++res.frames_skipped;
      return {};
    }
    return walk(i, f, *fb, *clip);
  }

  // The frame's box in screenshot pixels: the viewport for the main frame,
  // the content box of its owner element inside the parent frame for the
  // others. Nothing when the frame cannot be placed.
  std::optional<FrameBox> place(std::size_t i, const ScanFrame& f) {
    if (i == 0) return FrameBox{0, 0, vp.W, vp.H, true};
    for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable"})
      (void)sc.command(m, Json::object(), *f.session);
    if (!f.target_id) return std::nullopt;
    std::size_t parent_index = 0;
    if (f.parent_session) {
      auto it = frame_of_session.find(*f.parent_session);
      if (it == frame_of_session.end() || !boxes[it->second].known) return std::nullopt;
      parent_index = it->second;
    }
    const FrameBox& pb = boxes[parent_index];
    const auto owner_session = sc.sess(f.parent_session);
    auto owner = sc.command_json("DOM.getFrameOwner", Json{{"frameId", *f.target_id}}, owner_session);
    const Json* bid = owner ? member(*owner, "backendNodeId") : nullptr;
    if (!bid || !bid->is_number_integer()) return std::nullopt;
    const std::int64_t backend = bid->get<std::int64_t>();
    auto model = sc.command_json("DOM.getBoxModel", Json{{"backendNodeId", backend}}, owner_session);
    const Json* content = nullptr;
    if (model)
      if (const Json* mo = member(*model, "model")) content = member(*mo, "content");
    if (content && content->is_array() && content->size() >= 6 && (*content)[0].is_number() &&
        (*content)[1].is_number() && (*content)[2].is_number() && (*content)[5].is_number()) {
      const double c0 = (*content)[0].get<double>(), c1 = (*content)[1].get<double>();
      const double c2 = (*content)[2].get<double>(), c5 = (*content)[5].get<double>();
      // The owner's box is relative to the parent frame's own viewport.
      return FrameBox{pb.x + res.dpr * c0, pb.y + res.dpr * c1, res.dpr * (c2 - c0), res.dpr * (c5 - c1), true};
    }
    if (const Box* ob = owner_boxes.find(parent_index, backend)) return FrameBox{ob->x, ob->y, ob->w, ob->h, true};
    return std::nullopt;
  }

  // The frame's snapshot into `snap`, and the screenshot right after the
  // main frame's snapshot so that both show the same moment. False when
  // there is nothing to walk.
  Result<bool> capture(std::size_t i, const ScanFrame& f) {
    const auto w0 = Clock::now();
    auto raw = sc.command("DOMSnapshot.captureSnapshot", snapshot_params, frame_session(f));
    res.cost.browser_wall_ns +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - w0).count());
    if (i == 0 && !sc.have_shot) {
      sc.screenshot();
      if (sc.shot_error) return std::unexpected(*sc.shot_error);
    }
    if (!raw) {
      if (sc.lost()) return std::unexpected(raw.error());
      ++res.frames_skipped;
      return false;
    }
    if (!buffers.snapshot.read_snapshot(*raw, snap)) {
      ++res.frames_skipped;
      return false;
    }
    raw->clear();
    raw->shrink_to_fit();
    return !snap.documents.empty();
  }

  // The part of the viewport a child frame shows; nothing when it shows
  // none of it.
  std::optional<Box> frame_clip(std::size_t i, const FrameBox& fb) const {
    if (i == 0) return vp.clip;
    const double m = vp.margin;
    const double left = std::max(-m, fb.x), right = std::min(vp.W + m, fb.x + fb.w);
    const double top = std::max(-m, fb.y), bottom = std::min(vp.H + m, fb.y + fb.h);
    if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
    return Box{left, top, right - left, bottom - top};
  }

  Status walk(std::size_t i, const ScanFrame& f, const FrameBox& fb, const Box& clip) {
    const double sx = snap.documents[0].scroll_x, sy = snap.documents[0].scroll_y;
    WalkInput in;
    in.snapshot = &snap;
    in.ax = &ax;
    in.settings = &sc.settings;
    in.frame = i;
    in.clip = clip;
    in.view = Box{fb.x, fb.y, fb.w, fb.h};
    in.ox = fb.x - sx;
    in.oy = fb.y - sy;
    in.dpr = res.dpr;
    // The frame's tree leaves out the documents of its same-process frames:
    // each has a tree of its own, asked for by frame id once the walk
    // reaches that document.
    struct DocumentAx {
      ReplyReader reader;  // owns the texts the map points into
      AxMap map;
    };
    std::unordered_map<std::size_t, std::unique_ptr<DocumentAx>> document_ax;
    std::optional<Error> loss;
    const auto session = frame_session(f);
    in.document_ax = [&](std::size_t d) -> const AxMap* {
      if (loss || d >= snap.documents.size()) return nullptr;
      const std::string_view frame_id = snap.string(snap.documents[d].frame_id);
      if (frame_id.empty()) return nullptr;
      auto& slot = document_ax[d];
      if (!slot) {
        slot = std::make_unique<DocumentAx>();
        if (auto r = sc.fetch_ax(session, Json{{"frameId", frame_id}}, slot->reader, slot->map); !r)
          loss = r.error();
      }
      return &slot->map;
    };
    collect_element_records(in, records, owner_boxes);
    if (loss) return std::unexpected(*loss);
    keep_node_ids(i, f, fb);
    return {};
  }

  // The walk is done with this frame's snapshot: its backend id columns move
  // out of it rather than being copied.
  void keep_node_ids(std::size_t i, const ScanFrame& f, const FrameBox& fb) {
    if (sc.frame_nodes.size() <= i) sc.frame_nodes.resize(i + 1);
    auto& kept = sc.frame_nodes[i];
    if (i != 0) {
      kept.session = f.session;
      kept.x = fb.x;
      kept.y = fb.y;
    }
    kept.backend.clear();
    for (auto& d : snap.documents) kept.backend.push_back(std::move(d.backend));
  }
};

// The records of every frame, or the error that ended the scan. The
// snapshot, and the parsers unless the caller keeps them, are freed on
// return, before the image work.
Result<std::vector<ElementRecord>> read_frames(Scan& sc, const Viewport& vp, const std::vector<ScanFrame>& frames) {
  FramePass pass(sc, vp, frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (auto r = pass.frame(i, frames[i]); !r) return std::unexpected(r.error());
  pass.snap = Snapshot();
  pass.ax = AxMap();
  pass.own_buffers.reset();
  return std::move(pass.records);
}

// Occluded and noise records out, the rest numbered, and the numbered ones
// listed by number.
void number_elements(Scan& sc, std::vector<ElementRecord>& records, const Viewport& vp) {
  ScanResult& res = sc.res;
  const ScanSettings& s = sc.settings;
  res.occluded = remove_occluded(records, vp.W, vp.H, s);
  res.noise_removed = remove_noise(records, s);
  res.interactive = number_records(records, vp.W, vp.H, s.max_elements);
  for (const auto& r : records) {
    if (!r.id) continue;
    ElementEntry e{*r.id, r.x, r.y, r.w, r.h};
    // A control drawn by another element is pressed where it is drawn, and
    // its own node tells whether the press reached it.
    const std::int64_t node = r.drawn_by >= 0 ? r.drawn_by : r.node;
    if (r.frame < sc.frame_nodes.size() && node >= 0) {
      const auto& kept = sc.frame_nodes[r.frame];
      if (r.snapshot_document < kept.backend.size() &&
          static_cast<std::size_t>(node) < kept.backend[r.snapshot_document].size()) {
        const auto& backend = kept.backend[r.snapshot_document];
        e.node = backend[static_cast<std::size_t>(node)];
        e.session = kept.session;
        e.origin_x = kept.x;
        e.origin_y = kept.y;
        if (r.drawn_by >= 0 && r.node >= 0 && static_cast<std::size_t>(r.node) < backend.size())
          e.control = backend[static_cast<std::size_t>(r.node)];
      }
    }
    res.entries.push_back(std::move(e));
  }
  sc.frame_nodes.clear();
  std::stable_sort(res.entries.begin(), res.entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

// The marked screenshot and the tree text. A page without a main-frame
// snapshot still gets its screenshot here.
Status render(Scan& sc, const std::vector<ElementRecord>& records, bool marks) {
  if (!sc.have_shot) {
    sc.screenshot();
    if (sc.shot_error) return std::unexpected(*sc.shot_error);
  }
  const auto t_img = thread_cpu_ns();
  sc.res.model_jpeg = draw_marks(sc.res.raw_jpeg, records, marks);
  sc.image_ns += thread_cpu_ns() - t_img;
  sc.res.text = write_tree_text(records);
  return {};
}

}  // namespace


void ScanChannel::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::optional<Json> reply_result(std::string& reply) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Json j = parse_json(reply);
    if (!j.is_discarded()) {
      if (const Json* r = member(j, "result")) return *r;
      return Json::object();
    }
    if (attempt == 0 && !repair_lone_surrogates(reply)) break;
  }
  return std::nullopt;
}

std::uint64_t settle_network(ScanChannel& ch, std::string_view session,
                             std::optional<browser::SettleClock::time_point> typed_at,
                             const browser::SettleLimits& limits) {
  using namespace std::chrono;
  const auto t0 = ch.now();
  browser::NetworkSettle wait(t0, ch.main_frame_id(session).value_or(std::string()), typed_at, limits,
                              ch.open_event_streams(session), ch.channel_runs(session));
  auto take = [&](bool early) {
    const auto now = early ? t0 : ch.now();
    bool activity = false;
    for (std::string_view method : browser::kWaitEvents)
      activity = wait.take(method, ch.take_events(method, session), now, early) || activity;
    return activity;
  };
  take(true);
  while (true) {
    const auto before = ch.now();
    ch.pump_events(limits.pump);
    // Without a socket the pump returns at once: wait out the slice rather
    // than spin until the deadline.
    if (!ch.connected()) {
      const auto spent = duration_cast<milliseconds>(ch.now() - before);
      if (spent < limits.pump) ch.sleep_for(limits.pump - spent);
    }
    const bool activity = take(false);
    if (wait.over(ch.now(), activity, ch.document_loading(session))) break;
  }
  ch.discard_events();
  const auto elapsed = ch.now() - t0;
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(elapsed).count());
}

Result<ScanResult> build_element_tree(ScanRequest& request, bool marks) {
  Scan sc(request);
  ScanResult& res = sc.res;
  res.settle_ms = settle_network(sc.ch, request.session, request.typed_at);
  const auto cpu0 = thread_cpu_ns();

  read_frame_tree(sc);
  sc.settings = resolve_settings(apply_host_overlays(request.config, res.url));
  auto vp = read_viewport(sc);
  if (!vp) return std::unexpected(vp.error());

  auto frames = discover_frames(sc);
  res.sessions = frames.size();
  auto records = read_frames(sc, *vp, frames);
  if (!records) return std::unexpected(records.error());

  number_elements(sc, *records, *vp);
  if (auto r = render(sc, *records, marks); !r) return std::unexpected(r.error());
  const auto total = thread_cpu_ns() - cpu0;
  res.cost.image_cpu_ns = sc.image_ns;
  res.cost.cpu_ns = total > sc.image_ns ? total - sc.image_ns : 0;
  return res;
}

}  // namespace an::tree
