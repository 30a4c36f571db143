#include "browser/settle_rules.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "browser/scanner_state.hpp"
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

// The request types whose body the page itself reads: once the answer has
// arrived, the rest waits on the page, which may never read it (and then
// the browser never reports the request finished).
constexpr std::string_view kReadByPage = "Fetch";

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

const std::string* request_id(const Json& event) {
  const Json* p = member(event, "params");
  return p ? string_member(*p, "requestId") : nullptr;
}

}  // namespace

bool is_wait_event(std::string_view method) {
  return method == "Network.requestWillBeSent" || method == "Network.responseReceived" ||
         method == "Network.loadingFinished" || method == "Network.loadingFailed";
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

void forget_before_action(ScannerState& s) {
  s.connection.events().clear();
  s.action_since_scan = false;
  s.suggestions_typed_at.reset();
}

void note_settled_action(ScannerState& s, std::optional<SettleClock::time_point> typed_at) {
  s.action_since_scan = true;
  s.suggestions_typed_at = typed_at;
}

SettleCue take_settle_cue(ScannerState& s) {
  SettleCue cue{s.action_since_scan, s.suggestions_typed_at};
  s.action_since_scan = false;
  s.suggestions_typed_at.reset();
  auto& events = s.connection.events();
  if (!cue.after_action) {
    events.clear();
    return cue;
  }
  std::erase_if(events, [](const Json& e) {
    const std::string* m = string_member(e, "method");
    return !m || !is_wait_event(*m);
  });
  return cue;
}

NetworkSettle::NetworkSettle(SettleClock::time_point t0, std::string main_frame,
                             std::optional<SettleClock::time_point> typed_at, const SettleLimits& limits)
    : limits_(limits), t0_(t0), last_activity_(t0 - limits.quiet), main_frame_(std::move(main_frame)) {
  if (typed_at) cover_end_ = *typed_at + limits_.debounce_cover;
}

bool NetworkSettle::take(const std::vector<Json>& announced, const std::vector<Json>& answered,
                         const std::vector<Json>& ended, bool early) {
  for (const auto& ev : announced) {
    const Json* p = member(ev, "params");
    const std::string* id = p ? string_member(*p, "requestId") : nullptr;
    if (!id) continue;
    // A form post or a link the action followed may still wait for its
    // server: the page then shows the old document, or none laid out yet.
    // It is waited for, and the new document after it, up to the deadline.
    if (is_main_navigation(*p, main_frame_)) {
      navigations_.insert(*id);
    } else if (!counts_as_work(*p, early)) {
      continue;
    } else if (early) {
      start_ids_.insert(*id);
    }
    in_flight_.insert(*id);
    request_seen_ = true;
  }
  for (const auto& ev : answered) {
    const Json* p = member(ev, "params");
    const std::string* type = p ? string_member(*p, "type") : nullptr;
    const std::string* id = request_id(ev);
    if (type && *type == kReadByPage && id) in_flight_.erase(*id);
  }
  for (const auto& ev : ended)
    if (const std::string* id = request_id(ev)) in_flight_.erase(*id);
  return !announced.empty() || !answered.empty() || !ended.empty();
}

bool NetworkSettle::over(SettleClock::time_point now, bool activity, bool document_loading) {
  if (activity) last_activity_ = now;
  if (!start_ids_.empty() && now - t0_ >= limits_.start_requests) {
    for (const auto& id : start_ids_) in_flight_.erase(id);
    start_ids_.clear();
  }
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
  // request, the usual rules hold.
  const bool covering = cover_end_ && !request_seen_ && now < *cover_end_;
  if (in_flight_.empty() && !parsing && !covering && now - last_activity_ >= limits_.quiet) return true;
  return now >= deadline();
}

}  // namespace an::browser
