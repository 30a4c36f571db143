// One scan of the bound tab: settle wait, frames, snapshots, records, marks
// and the tree text, over a small channel to the browser connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/error.hpp"
#include "browser/frame_targets.hpp"
#include "browser/settle_rules.hpp"
#include "lib/json.hpp"
#include "tree/records.hpp"

namespace an::tree {

// What a scan needs of the browser connection. Replies come back whole, as
// the bytes of the message, with simdjson's padding behind them.
class ScanChannel {
 public:
  virtual ~ScanChannel() = default;
  virtual Result<std::string> send_raw(std::string_view method, const Json& params,
                                       std::optional<std::string_view> session, std::chrono::milliseconds timeout) = 0;
  virtual void pump_events(std::chrono::milliseconds duration) = 0;
  virtual std::vector<Json> take_events(std::string_view method, std::optional<std::string_view> session) = 0;
  virtual void discard_events() = 0;
  virtual bool connected() = 0;
  virtual bool session_dead(std::string_view session) = 0;
  // Number of reconnects so far: sessions of an older epoch are gone.
  virtual std::uint64_t epoch() = 0;
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  virtual void sleep_for(std::chrono::milliseconds d);
  // Whether the session's main frame committed a document that is not
  // parsed yet.
  virtual bool document_loading(std::string_view session) {
    (void)session;
    return false;
  }
  // The id of the session's main frame (a page's main frame id is its
  // target id); none when the session is not a known page's.
  virtual std::optional<std::string> main_frame_id(std::string_view session) {
    (void)session;
    return std::nullopt;
  }
  // The event streams the session's page keeps open.
  virtual std::vector<std::string> open_event_streams(std::string_view session) {
    (void)session;
    return {};
  }
  // The runs of data the session's streams and sockets brought so far.
  virtual browser::ChannelRuns channel_runs(std::string_view session) {
    (void)session;
    return {};
  }
};

using browser::FrameTarget;
using browser::FrameTargets;

// The parsers a scan reads the snapshot and the accessibility tree with.
// Their buffers grow to the largest reply read and stay: a caller that scans
// again and again (the scanner state, at every step) keeps them from one scan
// to the next, so that a scan does not take tens of megabytes from the
// system only to hand them back at its end; the allocator gives a freed top
// of its heap back, and every page taken again costs a fault. What they read
// is only valid until the next read.
struct ScanBuffers {
  ReplyReader snapshot, ax;
};

struct ScanRequest {
  ScanChannel* channel = nullptr;
  std::string session;
  Json config;
  FrameTargets* frames = nullptr;  // may be null: a table for this scan alone
  // When the action before the scan ended typing into a field that offers
  // suggestions (the settle wait covers the search it starts).
  std::optional<browser::SettleClock::time_point> typed_at;
  // Kept between scans by the caller; null: the scan's own, freed with it.
  ScanBuffers* buffers = nullptr;
};

struct ElementEntry {
  std::uint64_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  // The DOM node behind the number, so that an action can find it again
  // where it stands now: its backend node id (-1 when unknown), and for a
  // frame in a renderer of its own, that frame's session and the corner of
  // its content box in screenshot pixels (the node's own boxes are relative
  // to that frame's viewport).
  std::int64_t node = -1;
  std::optional<std::string> session;
  double origin_x = 0, origin_y = 0;
  // For a control that another element draws (`node` is then that element):
  // the control's own backend node id, so that an action can tell whether
  // its press reached the control; -1 otherwise.
  std::int64_t control = -1;
};

// What the scanner spent, for the benchmark: thread CPU time of the scan
// with and without the image work, and wall time of the browser's own
// snapshot and accessibility commands.
struct ScanCost {
  std::uint64_t cpu_ns = 0, image_cpu_ns = 0, browser_wall_ns = 0, largest_reply = 0;
};

struct ScanResult {
  std::string text;
  std::string url;
  std::vector<ElementEntry> entries;
  std::string model_jpeg;
  std::string raw_jpeg;
  std::uint64_t interactive = 0, sessions = 0, frames_skipped = 0, occluded = 0, noise_removed = 0, settle_ms = 0;
  double dpr = 1.0;
  ScanCost cost;
};

inline constexpr std::chrono::milliseconds kScanTimeout{30000};

// The network settle wait (browser/settle_rules.hpp); returns the
// milliseconds it took. `typed_at` is when the action before the scan ended
// typing into a field that offers suggestions.
std::uint64_t settle_network(ScanChannel& ch, std::string_view session,
                             std::optional<browser::SettleClock::time_point> typed_at = std::nullopt,
                             const browser::SettleLimits& limits = {});

Result<ScanResult> build_element_tree(ScanRequest& request, bool marks);

// `result` of a reply, or nothing when the reply is not JSON.
std::optional<Json> reply_result(std::string& reply);

}  // namespace an::tree
