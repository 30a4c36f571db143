#include "browser/settle_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "tools/vocabulary.hpp"

namespace an::browser {

namespace {

// The body of the settle script after its two times. Mutations and
// animations inside the agent's own overlay (its cursor and bubble) never
// count; an animation that repeats for ever (a spinner) never holds it; the
// second "cap" timer ends it where animation frames are not delivered (a
// background tab).
constexpr std::string_view kSettleBody = R"js(;
  var t0 = performance.now(), last = t0, timer = null, observer = null, finished = false;
  var layer = document.querySelector('[data-corvane="overlay"]');
  function inLayer(node) { return !!(layer && node && layer.contains(node)); }
  function finish(why) {
    if (finished) return;
    finished = true;
    if (observer) observer.disconnect();
    if (timer !== null) clearTimeout(timer);
    done(why + ' ' + Math.round(performance.now() - t0) + 'ms');
  }
  try {
    observer = new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        if (!inLayer(records[i].target)) { last = performance.now(); return; }
      }
    });
    observer.observe(document.documentElement, {childList: true, subtree: true, attributes: true, characterData: true});
  } catch (e) { observer = null; }
  function animating() {
    try {
      if (!document.getAnimations) return false;
      return document.getAnimations().some(function (a) {
        if (a.playState !== 'running') return false;
        var effect = a.effect;
        if (effect && inLayer(effect.target)) return false;
        var timing = effect && effect.getTiming ? effect.getTiming() : null;
        return !(timing && timing.iterations === Infinity);
      });
    } catch (e) { return false; }
  }
  function check() {
    timer = null;
    var now = performance.now();
    if (now - t0 >= CAP) return finish('cap');
    if (animating()) { last = now; timer = setTimeout(check, 30); return; }
    if (now - last >= QUIET) return finish('quiet');
    timer = setTimeout(check, Math.max(10, QUIET - (now - last)));
  }
  requestAnimationFrame(function () { last = Math.max(last, performance.now()); check(); });
  setTimeout(function () { finish('cap'); }, CAP + 50);
}))js";

// Request types the tree never reads (see the top of the header). Of these,
// only an image could move a box, and a press finds its element anew.
constexpr std::array<std::string_view, 9> kNotRead = {
    "Image", "Media", "Font", "TextTrack", "Ping", "CSPViolationReport", "Prefetch", "EventSource", "Manifest"};

// The request types whose body the page itself reads: once the body has
// arrived, the rest waits on the page, which may never read it (and then
// the browser never reports the request finished).
constexpr std::string_view kReadByPage = "Fetch";

// Whether a request of this type is one the page's own scripts send.
bool sent_by_script(const std::string* type) { return type && (*type == "Fetch" || *type == "XHR"); }

// What a page loads from its own memory: no network stands behind it, and
// the browser does not report every such load finished (a worker's script).
bool from_memory(const Json& p) {
  const Json* request = member(p, "request");
  const std::string* url = request ? string_member(*request, "url") : nullptr;
  return url && (url->starts_with("blob:") || url->starts_with("data:"));
}

// A request the browser makes for itself rather than for the page: the
// tab's icon is asked for with no initiator in the page.
bool browsers_own(const Json& p) {
  const std::string* type = string_member(p, "type");
  const Json* initiator = member(p, "initiator");
  const std::string* by = initiator ? string_member(*initiator, "type") : nullptr;
  return type && *type == "Other" && by && *by == "other";
}

// The Content-Length of a response head (header names in any case).
std::optional<std::int64_t> content_length(const Json& p) {
  const Json* response = member(p, "response");
  const Json* headers = response ? member(*response, "headers") : nullptr;
  if (!headers || !headers->is_object()) return std::nullopt;
  for (const auto& [name, value] : headers->items()) {
    if (name.size() != 14 || !std::ranges::equal(name, std::string_view("content-length"), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      continue;
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The events of a request's own course: each is activity, even one the
// wait does not count or cannot read.
bool request_event(std::string_view m) {
  return m == "Network.requestWillBeSent" || m == "Network.responseReceived" || m == "Network.loadingFinished" ||
         m == "Network.loadingFailed";
}

double browser_time(const Json& p) {
  const Json* t = member(p, "timestamp");
  return t && t->is_number() ? t->get<double>() : 0.0;
}

// A page that opens streams or sockets without end: the newest are kept.
constexpr std::size_t kMaxChannels = 32;
// Writes on one socket still awaiting their replies that a run keeps.
constexpr std::size_t kMaxAwaiting = 64;

// Whether the event is one a channel's run is told of: a page's write on a
// socket, or a frame or message the channel brought.
bool channel_event(std::string_view m) {
  return m == "Network.webSocketFrameSent" || m == "Network.webSocketFrameReceived" ||
         m == "Network.eventSourceMessageReceived";
}

// A write or a datum of a channel, by the browser's clock, told to its run.
void hear(ChannelRun& run, std::string_view method, const Json& p,
          std::optional<SettleClock::time_point> at = std::nullopt) {
  const Json* t = member(p, "timestamp");
  if (!t || !t->is_number()) return;
  if (method == "Network.webSocketFrameSent") run.sent(t->get<double>());
  else run.heard(t->get<double>(), at);
}

// The request of the main frame that loads its document: the one request
// of a navigation whose id is the new document's loader id.
bool is_main_navigation(const Json& p, std::string_view main_frame) {
  if (main_frame.empty()) return false;
  const std::string* type = string_member(p, "type");
  const std::string* frame = string_member(p, "frameId");
  const std::string* id = string_member(p, "requestId");
  const std::string* loader = string_member(p, "loaderId");
  return type && *type == "Document" && frame && *frame == main_frame && id && loader && *id == *loader;
}

// Whether an announced request is work the tree waits for. A document
// asked for before the wait began is a frame's that the action did not
// start (the main frame's own navigation is always waited for).
bool counts_as_work(const Json& p, bool early) {
  const std::string* type = string_member(p, "type");
  if (!type) return true;
  if (early && *type == "Document") return false;
  return std::find(kNotRead.begin(), kNotRead.end(), *type) == kNotRead.end();
}

}  // namespace

bool is_wait_event(std::string_view method) {
  return std::ranges::find(kWaitEvents, method) != std::end(kWaitEvents);
}

void trim_wait_event(std::string_view method, Json& event) {
  auto params = event.find("params");
  if (params == event.end() || !params->is_object()) return;
  if (method == "Network.webSocketFrameSent" || method == "Network.webSocketFrameReceived") params->erase("response");
  if (method == "Network.eventSourceMessageReceived") params->erase("data");
}

void ChannelRun::heard(double t, std::optional<SettleClock::time_point> at) {
  if (newest && t <= *newest) return;  // the wait hears again what the connection heard
  newest = t;
  // A write that had no reply within the pace gets none: what comes later
  // is the channel's own. A frame older than every write still awaiting is
  // no reply to them (the wait takes a round's writes before its frames).
  while (!awaiting.empty() && t - awaiting.front() >= kChannelPace) awaiting.pop_front();
  if (!awaiting.empty() && t >= awaiting.front()) {
    awaiting.pop_front();
    reply = t;
    if (at) reply_heard = at;
    return;
  }
  if (reply && t - *reply < kReplySpan) return;
  if (!last || t - *last >= kChannelPace) second.reset();
  else if (!second) second = t;
  last = t;
}

void ChannelRun::sent(double t) {
  if (wrote && t <= *wrote) return;
  wrote = t;
  // A page that writes without end and never hears back keeps its newest.
  if (awaiting.size() >= kMaxAwaiting) awaiting.pop_front();
  awaiting.push_back(t);
}

bool ChannelRun::busy_at(double since) const {
  return second && *second < since && (*last >= since || since - *last < kChannelPace);
}

void OpenStreams::note(std::string_view method, const Json* params, SettleClock::time_point at) {
  const std::string* id = params ? string_member(*params, "requestId") : nullptr;
  if (!id) return;
  if (channel_event(method)) {
    auto run = std::ranges::find(runs_, *id, &std::pair<std::string, ChannelRun>::first);
    if (run == runs_.end()) {
      if (runs_.size() >= kMaxChannels) runs_.erase(runs_.begin());
      run = runs_.emplace(runs_.end(), *id, ChannelRun{});
    }
    hear(run->second, method, *params, at);
  }
  if (method == "Network.requestWillBeSent" || method == "Network.eventSourceMessageReceived") {
    // A stream that brings a message is open even when it was announced
    // before the network was watched.
    const std::string* type = string_member(*params, "type");
    const bool stream = method == "Network.eventSourceMessageReceived" || (type && *type == "EventSource");
    if (stream && std::ranges::find(ids_, *id) == ids_.end()) {
      if (ids_.size() >= kMaxChannels) ids_.erase(ids_.begin());
      ids_.push_back(*id);
    }
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    std::erase(ids_, *id);
    std::erase_if(runs_, [&](const auto& run) { return run.first == *id; });
  }
}

DocumentStep document_step(std::string_view method, const Json* params) {
  if (method == "Page.domContentEventFired" || method == "Page.loadEventFired") return DocumentStep::Parsed;
  if (method != "Page.frameNavigated" || !params || !params->is_object()) return DocumentStep::None;
  const Json* frame = member(*params, "frame");
  if (!frame || (frame->is_object() && frame->contains("parentId"))) return DocumentStep::None;
  // A page restored from the back-forward cache is whole already: no parse
  // or load event follows.
  const std::string* type = string_member(*params, "type");
  return type && *type == "BackForwardCacheRestore" ? DocumentStep::None : DocumentStep::Committed;
}

std::string settle_script(std::int64_t quiet_ms, std::int64_t cap_ms) {
  return fmt::format("new Promise(function (done) {{var QUIET = {}, CAP = {}{}", quiet_ms, cap_ms, kSettleBody);
}

bool may_start_search(std::string_view tool) { return tool == tools::kInput; }

const std::string_view kSuggestingFieldCheck = R"js((function () {
  var f = document.activeElement;
  for (var depth = 0; f && depth < 16; depth++) {
    var inner = null;
    try { inner = f.shadowRoot ? f.shadowRoot.activeElement : f.contentDocument && f.contentDocument.activeElement; }
    catch (e) { inner = null; }
    if (!inner) break;
    f = inner;
  }
  if (!f || !f.getAttribute) return false;
  function attr(name) { return (f.getAttribute(name) || '').trim().toLowerCase(); }
  var role = attr('role'), auto = attr('aria-autocomplete');
  return role === 'combobox' || role === 'searchbox' || attr('type') === 'search' || attr('list') !== '' ||
    (auto !== '' && auto !== 'none') || attr('aria-haspopup') === 'listbox';
})())js";

NetworkSettle::NetworkSettle(SettleClock::time_point t0, std::string main_frame,
                             std::optional<SettleClock::time_point> typed_at, const SettleLimits& limits,
                             std::vector<std::string> streams, ChannelRuns runs)
    : limits_(limits),
      t0_(t0),
      last_activity_(t0 - limits.quiet),
      main_frame_(std::move(main_frame)),
      streams_(streams.begin(), streams.end()),
      runs_(std::move(runs)) {
  if (typed_at) cover_end_ = *typed_at + limits_.debounce_cover;
  for (const auto& [id, run] : runs_) {
    const auto& heard = run.reply_heard;
    if (heard && *heard > last_activity_ && *heard <= t0) last_activity_ = *heard;
  }
}

bool NetworkSettle::take(std::string_view method, const std::vector<Json>& events, SettleClock::time_point now,
                         bool early) {
  bool activity = false;
  for (const auto& ev : events) {
    const Json* p = member(ev, "params");
    if (!p || !p->is_object()) {
      activity = activity || request_event(method);
      continue;
    }
    activity = take_one(method, *p, now, early) || activity;
  }
  return activity;
}

bool NetworkSettle::take_one(std::string_view method, const Json& p, SettleClock::time_point now, bool early) {
  const std::string* id = string_member(p, "requestId");
  if (!id) return request_event(method);
  // What the browser asks for itself (the tab's icon, on the first visit of
  // a site) and what the page reads from its own memory are no network
  // work, nor a sign of any.
  if (ignored_.contains(*id)) return false;
  if (method == "Network.requestWillBeSent" && (browsers_own(p) || from_memory(p))) {
    ignored_.insert(*id);
    return false;
  }
  if (method == "Network.requestWillBeSent") {
    const std::string* type = string_member(p, "type");
    if (type && *type == "EventSource") streams_.insert(*id);
    // A request the page's scripts send while a stream is open may be
    // answered on the stream.
    if (sent_by_script(type) && !streams_.empty() && !stream_ask_)
      stream_ask_ = Ask{browser_time(p), now + limits_.answer_wait};
    // A form post or a link the action followed may still wait for its
    // server: the page then shows the old document, or none laid out yet.
    // It is waited for, and the new document after it, up to the deadline.
    if (is_main_navigation(p, main_frame_)) {
      navigations_.insert(*id);
    } else if (!counts_as_work(p, early)) {
      return true;
    } else if (early) {
      start_ids_.insert(*id);
    }
    in_flight_.insert(*id);
    // Requests of the typing itself (a page may ask on every key) are
    // buffered before the wait: only one started since is the search.
    if (!early) request_seen_ = true;
    return true;
  }
  if (method == "Network.responseReceived") {
    const std::string* type = string_member(p, "type");
    // The answer to a request the browser made for itself before the
    // events the wait sees (the icon, asked for once the page had loaded).
    if (type && *type == "Other" && !in_flight_.contains(*id)) {
      ignored_.insert(*id);
      return false;
    }
    if (!type || *type != kReadByPage || !in_flight_.contains(*id)) return true;
    // The head alone is not the answer: the body may follow much later.
    const auto length = content_length(p);
    if (length && *length == 0) {
      in_flight_.erase(*id);
    } else {
      bodies_[*id].length = length;
    }
    return true;
  }
  if (method == "Network.dataReceived") {
    if (!in_flight_.contains(*id)) return false;
    auto body = bodies_.find(*id);
    if (body != bodies_.end()) {
      const Json* n = member(p, "encodedDataLength");
      if (n && n->is_number_integer()) body->second.received += n->get<std::int64_t>();
      body->second.last_data = now;
      // All of it is here: what remains is the page's reading.
      if (body->second.length && body->second.received >= *body->second.length) {
        in_flight_.erase(*id);
        bodies_.erase(body);
      }
    }
    return true;
  }
  if (method == "Network.webSocketFrameSent") {
    hear(runs_[*id], method, p);
    sockets_[*id] = Ask{browser_time(p), now + limits_.answer_wait};
    return true;
  }
  if (method == "Network.webSocketFrameReceived" || method == "Network.eventSourceMessageReceived") {
    // What the channel brought before the page asked, and what a channel
    // busy at its own pace since before then brings, is no answer: the wait
    // holds for one until the ask's time is up, and no longer.
    ChannelRun& run = runs_[*id];
    hear(run, method, p);
    Ask* ask = nullptr;
    if (method == "Network.eventSourceMessageReceived") {
      if (stream_ask_) ask = &*stream_ask_;
    } else if (auto socket = sockets_.find(*id); socket != sockets_.end()) {
      ask = &socket->second;
    }
    if (!ask || browser_time(p) < ask->since || run.busy_at(ask->since)) return false;
    ask->answered = true;
    return true;
  }
  // The request finished or failed.
  in_flight_.erase(*id);
  bodies_.erase(*id);
  streams_.erase(*id);
  return true;
}

bool NetworkSettle::asking(SettleClock::time_point now) const {
  for (const auto& [id, ask] : sockets_)
    if (!ask.answered && now < ask.until) return true;
  return stream_ask_ && !stream_ask_->answered && !streams_.empty() && now < stream_ask_->until;
}

bool NetworkSettle::over(SettleClock::time_point now, bool activity, bool document_loading) {
  if (activity) last_activity_ = now;
  if (!start_ids_.empty() && now - t0_ >= limits_.start_requests) {
    for (const auto& id : start_ids_) {
      in_flight_.erase(id);
      bodies_.erase(id);
    }
    start_ids_.clear();
  }
  // A body of no announced length has come whole when its data stops: a
  // stream the page reads is work while it flows, and an answer the page
  // never reads is not held once it is all here.
  std::erase_if(bodies_, [&](const auto& kv) {
    const Body& b = kv.second;
    if (b.length || !b.last_data || now - *b.last_data < limits_.quiet) return false;
    in_flight_.erase(kv.first);
    return true;
  });
  // A document that has just committed in a renderer of its own asks for
  // its scripts and styles only once that renderer runs: the network falls
  // quiet for longer than the quiet time, and a page read then has its
  // boxes where they stood before its scripts moved them. Until it is
  // parsed it holds the wait, for as long as requests running at the start
  // are waited for (or, after a navigation of the main frame, until the
  // deadline).
  const bool parsing = (now - t0_ < limits_.start_requests || !navigations_.empty()) && document_loading;
  // After typing into a field that offers suggestions, the search it
  // starts after its debounce is waited for; once the page has started a
  // request since, the usual rules hold.
  const bool covering = cover_end_ && !request_seen_ && now < *cover_end_;
  if (in_flight_.empty() && !parsing && !covering && !asking(now) && now - last_activity_ >= limits_.quiet)
    return true;
  return now >= deadline();
}

}  // namespace an::browser
