// The wait before a scan, in one place: what counts as work the page still
// has to do for the tree to read it, and how long each part of the wait
// lasts. The router, the scan and the connection only call this file.
//
// Two steps make up the wait. After an action that can change the page, a
// small script waits in the page until the document has stopped mutating
// (`page_quiet`, at most `page_cap`). The next scan then follows the tab's
// network: it waits until no request the tree needs is running and the
// network has been quiet for `quiet`, or until `deadline`.
//
// What the tree reads: the document committed and parsed, the style sheets
// and scripts that build it, the documents of its frames, and the requests
// the page's own scripts send (fetch, XHR). What it does not read: images,
// media, fonts, text tracks, beacons and reports, prefetches, event streams
// and manifests; a box that an image moves later is found again where it
// stands when an action presses it. A fetch whose answer has arrived is no
// longer network work: the rest of it only waits for the page to read it.
//
// Everything here is pure except the three steps on the scanner state; the
// clock comes in as time points, so the wait is tested without a browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/json.hpp"

namespace an::browser {

struct ScannerState;

using SettleClock = std::chrono::steady_clock;

// Every timing of the wait, with the values production uses.
struct SettleLimits {
  // The page script after an action: the document unmutated this long is
  // at rest; it gives up at the cap; the command's own time-out.
  std::chrono::milliseconds page_quiet{80};
  std::chrono::milliseconds page_cap{600};
  std::chrono::milliseconds page_command{1500};
  // The scan's network wait: one read of the socket, the quiet after the
  // last network event, how long requests already running when it began
  // count, and its deadline.
  std::chrono::milliseconds pump{60};
  std::chrono::milliseconds quiet{150};
  std::chrono::milliseconds start_requests{1500};
  std::chrono::milliseconds deadline{3000};
  // After typing into a field that offers suggestions, a search usually
  // waits for the keys to stop (a debounce of 150-300 ms) before it asks
  // its server: until this long after the typing, a request it starts is
  // still waited for, answer included.
  std::chrono::milliseconds debounce_cover{450};
};

// What the last action leaves for the next scan's wait.
struct SettleCue {
  bool after_action = false;
  // When typing into a field that offers suggestions ended.
  std::optional<SettleClock::time_point> typed_at;
};

// The Network events the wait reads; after an action the scan keeps these
// (and only these) of what was buffered meanwhile.
bool is_wait_event(std::string_view method);

// What an event of a tab's session says about its main document.
enum class DocumentStep { None, Committed, Parsed };
// A main-frame navigation commits a document (a page restored whole from
// the back-forward cache does not count); DOMContentLoaded (or the load
// event, for a document that reached it first) says it is parsed.
DocumentStep document_step(std::string_view method, const Json* params);

// The page script after an action with its two times put in: a promise
// that resolves with "quiet <n>ms" or "cap <n>ms".
std::string settle_script(std::int64_t quiet_ms, std::int64_t cap_ms);

// Whether an action of this tool types text that may start a search.
bool may_start_search(std::string_view tool);
// Whether the field the typing went into offers suggestions (an
// autocomplete, a combobox, a search box); the expression answers true or
// false.
extern const std::string_view kSuggestingFieldCheck;

// Before an action: the wait after it sees only what the action starts.
void forget_before_action(ScannerState& s);
// After an action that may have changed the page.
void note_settled_action(ScannerState& s, std::optional<SettleClock::time_point> typed_at);
// At the scan: reads and clears the cue. After an action the buffered wait
// events stay for the wait; otherwise the buffer is emptied, so that a scan
// with no action before it starts from an empty picture.
SettleCue take_settle_cue(ScannerState& s);

// The scan's network wait, fed with the tab session's events and the clock.
class NetworkSettle {
 public:
  // `main_frame` is the id of the tab's main frame ("" when unknown).
  NetworkSettle(SettleClock::time_point t0, std::string main_frame, std::optional<SettleClock::time_point> typed_at,
                const SettleLimits& limits = {});

  // One batch of events, by method, each list in arrival order. `early`
  // marks what was buffered before the wait began. Returns whether any
  // event came (malformed or not counted ones too).
  bool take(const std::vector<Json>& announced, const std::vector<Json>& answered, const std::vector<Json>& ended,
            bool early = false);
  // Whether the wait is over at `now` (and marks `now` as activity when
  // `activity`); `document_loading` tells whether the tab's main document
  // has committed but is not parsed yet.
  bool over(SettleClock::time_point now, bool activity, bool document_loading);

  SettleClock::time_point deadline() const { return t0_ + limits_.deadline; }

 private:
  SettleLimits limits_;
  SettleClock::time_point t0_, last_activity_;
  std::optional<SettleClock::time_point> cover_end_;
  std::string main_frame_;
  std::unordered_set<std::string> in_flight_, start_ids_, navigations_;
  bool request_seen_ = false;
};

}  // namespace an::browser
