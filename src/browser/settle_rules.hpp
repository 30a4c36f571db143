// The wait before a scan, in one place: what counts as work the page still
// has to do for the tree to read it, and how long each part of the wait
// lasts. The router, the scan, the scanner state and the connection call
// this file; it calls none of them.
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
// and manifests, nor what a page loads from its own memory (`blob:` and
// `data:` addresses) or what the browser asks for itself (the tab's icon);
// a box that an image moves later is found again where it stands when an
// action presses it. A fetch whose body has all arrived is no longer
// network work: the rest of it only waits for the page to read it. Until
// then (its head alone is no answer) it is waited for.
//
// Answers that come on a channel the page keeps open are waited for only
// when the action asked for them: after the page sent a frame on a
// WebSocket, the frames that socket brings; after the page sent a request
// while an event stream was open, the stream's messages. Each is waited for
// up to `answer_wait`, and then until it goes quiet; a socket or stream that
// brings data on its own never holds the wait. One that was already busy
// when the page asked (data at its own pace, not replies to the page's
// writes: see `ChannelRun`) cannot tell its answer from its pace: it holds
// the wait for `answer_wait` and no longer, whatever it brings.
//
// Everything here is pure; the clock comes in as time points, so the wait
// is tested without a browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/json.hpp"

namespace an::browser {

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
  // After the page sent a frame on a WebSocket, or a request while an
  // event stream was open: how long the first answer on it is waited for.
  std::chrono::milliseconds answer_wait{1500};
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
// The wait reads ids and times of frames and messages, never their data:
// drops what a page's socket or stream carries before the event is kept.
void trim_wait_event(std::string_view method, Json& event);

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

// Data less than this many seconds apart on a channel the page keeps open
// is the channel's own pace (a feed, a ticker), as long as the wait for a
// first answer: an answer cannot stand out of it.
inline constexpr double kChannelPace = 1.5;
// A reply may come in several frames (a status, the result, a status
// again), sent together: those less than this many seconds behind its first
// frame are part of it. Far below the pace, so a ticker's frames go on
// counting as its own.
inline constexpr double kReplySpan = 0.15;

// When a channel the page keeps open (an event stream, a WebSocket) brought
// data on its own, by the browser's clock (seconds): its latest run of such
// data less than `kChannelPace` apart. What a socket brings in reply to a
// write of the page on it is not its pace (a page that asks its server in
// turn would make every socket it talks to look busy): the first frame
// after a write, while the write awaits it (up to `kChannelPace`), and the
// frames close behind that one are its reply. Each write awaits a reply of
// its own: one read may take a turn's write before the previous turn's
// reply, or several writes before their replies.
struct ChannelRun {
  std::optional<double> second;  // the run's second datum
  std::optional<double> last;
  std::optional<double> newest;  // the newest frame or message, reply or not
  std::optional<double> wrote;   // the page's newest write on the socket
  std::deque<double> awaiting;   // the writes whose reply is still to come, oldest first
  std::optional<double> reply;   // when the latest reply began
  // ... and when this side heard it, by its own clock: a page may ask again
  // a moment after a reply, so one heard just before a wait began holds it
  // for the quiet time after it.
  std::optional<SettleClock::time_point> reply_heard;
  void heard(double t, std::optional<SettleClock::time_point> at = std::nullopt);
  void sent(double t);
  // Whether the channel was busy on its own when the page asked at `since`:
  // a run of two data or more began before it and was still going.
  bool busy_at(double since) const;
};
using ChannelRuns = std::unordered_map<std::string, ChannelRun>;

// The event streams a tab keeps open, and the runs of data of its streams
// and sockets, fed with every buffered event of its session as it arrives
// (`at`); a new main document closes the old ones.
class OpenStreams {
 public:
  void note(std::string_view method, const Json* params, SettleClock::time_point at);
  void clear() {
    ids_.clear();
    runs_.clear();
  }
  const std::vector<std::string>& ids() const { return ids_; }
  ChannelRuns runs() const { return ChannelRuns(runs_.begin(), runs_.end()); }

 private:
  std::vector<std::string> ids_;
  std::vector<std::pair<std::string, ChannelRun>> runs_;  // oldest first
};

// The scan's network wait, fed with the tab session's events and the clock.
class NetworkSettle {
 public:
  // `main_frame` is the id of the tab's main frame ("" when unknown);
  // `streams` the event streams open on the tab when the wait begins, and
  // `runs` the data its channels brought so far.
  NetworkSettle(SettleClock::time_point t0, std::string main_frame, std::optional<SettleClock::time_point> typed_at,
                const SettleLimits& limits = {}, std::vector<std::string> streams = {}, ChannelRuns runs = {});

  // The events of one wait method (see `kWaitEvents`), in arrival order,
  // taken at `now`; `early` marks what was buffered before the wait began.
  // Returns whether they are activity: any event of a request's course
  // (malformed or not counted ones too) but those of the browser's own
  // requests and of loads from the page's memory, and the body data,
  // frames and messages the wait follows.
  bool take(std::string_view method, const std::vector<Json>& events, SettleClock::time_point now,
            bool early = false);
  // Whether the wait is over at `now` (and marks `now` as activity when
  // `activity`); `document_loading` tells whether the tab's main document
  // has committed but is not parsed yet.
  bool over(SettleClock::time_point now, bool activity, bool document_loading);

  SettleClock::time_point deadline() const { return t0_ + limits_.deadline; }

 private:
  // A fetch answered while its body is still coming.
  struct Body {
    std::optional<std::int64_t> length;
    std::int64_t received = 0;
    std::optional<SettleClock::time_point> last_data;
  };
  // An answer the page asked for on an open channel: asked at `since` (the
  // browser's clock), waited for until `until`.
  struct Ask {
    double since = 0;
    SettleClock::time_point until;
    bool answered = false;
  };
  bool take_one(std::string_view method, const Json& params, SettleClock::time_point now, bool early);
  bool asking(SettleClock::time_point now) const;

  SettleLimits limits_;
  SettleClock::time_point t0_, last_activity_;
  std::optional<SettleClock::time_point> cover_end_;
  std::string main_frame_;
  std::unordered_set<std::string> in_flight_, start_ids_, navigations_, streams_, ignored_;
  std::unordered_map<std::string, Body> bodies_;
  std::unordered_map<std::string, Ask> sockets_;
  std::optional<Ask> stream_ask_;
  ChannelRuns runs_;
  bool request_seen_ = false;
};

// The methods the wait reads, in the order it takes them in each round: a
// request's announcement before its answer, data and finish.
inline constexpr std::string_view kWaitEvents[] = {
    "Network.requestWillBeSent",     "Network.responseReceived",
    "Network.dataReceived",          "Network.webSocketFrameSent",
    "Network.webSocketFrameReceived", "Network.eventSourceMessageReceived",
    "Network.loadingFinished",       "Network.loadingFailed"};

}  // namespace an::browser
