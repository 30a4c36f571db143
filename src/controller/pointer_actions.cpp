#include "controller/pointer_actions.hpp"

#include <cmath>
#include <deque>
#include <iterator>

#include "browser/cdp_connection.hpp"
#include "browser/tab_model.hpp"
#include "controller/pointer_words.hpp"
#include "tree/scan_page.hpp"

namespace an::controller {

namespace {

using browser::ScannerState;

// The cursor hooks are decoration: a poisoned state only means no cursor.
void cursor_call_locked(const PointerSeam& seam, std::string_view call) {
  (void)seam.locked([&](ScannerState& s) -> Status {
    if (s.cursor_enabled) browser::evaluate_in_bound_tab(s, call);
    return {};
  });
}

// `pressed`, when given, is set once a press of the button has gone out.
Status run_on_session(ScannerState& s, const PointerSeam& seam, const std::string& session, const InputSteps& steps,
                      bool* pressed = nullptr) {
  InputChannel channel{[&](std::string_view method, const Json& params) -> Status {
                         if (pressed && is_button_press(params)) *pressed = true;
                         auto reply = s.connection.send_command(method, params, session, kInputEventTimeout);
                         if (!reply) return std::unexpected(reply.error());
                         return {};
                       },
                       seam.hold};
  return run_input_steps(channel, steps);
}

// The element's node in the page, held by the page's script engine for one
// locked section.
struct NodeHandle {
  std::string session;
  std::string object_id;
};

constexpr std::string_view kFieldObjectGroup = "corvane-field";

// A failed command on the element's node means the node is gone, unless
// the browser itself went away: then its own failure says more.
Error node_failure(ScannerState& s, const Error& e, std::string_view mention) {
  if (!s.connection.connected()) return e;
  return Error(ErrorKind::Value, gone_text(mention));
}

std::string node_session(const NodeRef& node, const std::string& bound) { return node.session.value_or(bound); }

Result<NodeHandle> resolve_node(ScannerState& s, const std::string& bound, const ElementRef& e, std::int64_t backend) {
  const std::string session = node_session(*e.node, bound);
  auto r = s.connection.send_command("DOM.resolveNode",
                                     Json{{"backendNodeId", backend}, {"objectGroup", kFieldObjectGroup}}, session,
                                     kInputEventTimeout);
  if (!r) return std::unexpected(node_failure(s, r.error(), e.mention));
  const Json* object = member(*r, "object");
  const std::string* id = object ? string_member(*object, "objectId") : nullptr;
  if (!id) return fail(ErrorKind::Value, gone_text(e.mention));
  return NodeHandle{session, *id};
}

Result<Json> call_with(ScannerState& s, const NodeHandle& h, std::string_view function, Json arguments) {
  auto r = s.connection.send_command("Runtime.callFunctionOn",
                                     Json{{"functionDeclaration", std::string(function)},
                                          {"objectId", h.object_id},
                                          {"arguments", std::move(arguments)},
                                          {"returnByValue", true}},
                                     h.session, kInputEventTimeout);
  if (!r) return std::unexpected(r.error());
  const Json* result = member(*r, "result");
  const Json* value = result && !member(*r, "exceptionDetails") ? member(*result, "value") : nullptr;
  return value ? *value : Json::object();
}

// The element's node, the control's own node when it draws one, and the
// nodes of the numbered elements that may lie inside it, resolved for one
// locked section.
struct Handles {
  NodeHandle node;
  std::optional<NodeHandle> control;
  std::vector<std::pair<const InnerElement*, NodeHandle>> inner;

  // The control as an argument of a call on the page; undefined there when
  // the element is the control itself.
  Json control_arg() const { return control ? Json{{"objectId", control->object_id}} : Json::object(); }

  // The arguments of the visible-part function.
  Json part_args() const {
    Json numbers = Json::array(), args = Json::array({control_arg(), Json::object()});
    for (const auto& [element, handle] : inner) {
      numbers.push_back(Json{{"n", element->n}, {"draws", element->draws}});
      args.push_back(Json{{"objectId", handle.object_id}});
    }
    args[1] = Json{{"value", std::move(numbers)}};
    return args;
  }
};

// An element numbered inside this one that is gone since the scan takes no
// press; one in a document of its own (a frame) cannot be an argument of a
// call on this one, and no press on this one lands on it anyway.
void resolve_inner(ScannerState& s, const std::string& bound, const ElementRef& e, Handles& h) {
  for (const InnerElement& in : e.inner) {
    auto node = resolve_node(s, bound, e, in.backend);
    if (!node) continue;
    auto same = call_with(s, h.node, kSameDocumentFunction, Json::array({Json{{"objectId", node->object_id}}}));
    if (same && *same == true) h.inner.emplace_back(&in, *node);
  }
}

Result<Handles> resolve_handles(ScannerState& s, const std::string& bound, const ElementRef& e) {
  auto node = resolve_node(s, bound, e, e.node->backend);
  if (!node) return std::unexpected(node.error());
  Handles h{*node, std::nullopt, {}};
  if (e.node->control >= 0) {
    auto control = resolve_node(s, bound, e, e.node->control);
    if (!control) return std::unexpected(control.error());
    h.control = *control;
  }
  resolve_inner(s, bound, e, h);
  return h;
}

// The handles die with their document anyway; releasing them only spares
// the page their memory until then, so a failed release is no failure.
void release_node_handles_may_fail(ScannerState& s, const std::string& session) {
  (void)s.connection.send_command_nowait("Runtime.releaseObjectGroup", Json{{"objectGroup", kFieldObjectGroup}},
                                         session);
}

Json text_arg(std::string_view text) { return Json{{"value", std::string(text)}}; }

// Reads `probe` until it says the page is done, for the settle steps
// allowed and on while `busy` says the page is still at work on the press,
// pausing between readings; the last answer.
template <class Probe, class Busy>
auto settle(const PointerSeam& seam, Probe probe, Busy busy) {
  auto answer = probe();
  for (int k = 0; !answer.second; ++k) {
    if (!busy() && k >= seam.pauses.settle_steps) break;
    seam.hold(seam.pauses.settle_step);
    answer = probe();
  }
  return answer.first;
}

// The same for a reading the network has no say in.
template <class Probe>
auto settle(const PointerSeam& seam, Probe probe) {
  return settle(seam, std::move(probe), [] { return false; });
}

// The tab's network after a press, followed as the wait before the next
// scan follows it, so that a toggle the page turns once its server answered
// is read again until then. That wait lets the page come to rest first (at
// most `page_cap`), then follows the network up to its deadline: both
// together are the limit here. The events are given back when it ends: the
// scan's wait reads them again.
class PressTraffic {
 public:
  PressTraffic(ScannerState& s, const std::string& session, browser::SettleClock::time_point t0,
               const browser::SettleLimits& limits)
      : channel_(s.connection),
        events_(s.connection.events()),
        session_(session),
        wait_(t0, channel_.main_frame_id(session).value_or(std::string()), std::nullopt, whole_wait(limits),
              channel_.open_event_streams(session), channel_.channel_runs(session)) {
    take(t0, true);
  }
  ~PressTraffic() { events_.insert(events_.begin(), taken_.begin(), taken_.end()); }
  PressTraffic(const PressTraffic&) = delete;
  PressTraffic& operator=(const PressTraffic&) = delete;

  // Whether that wait would still wait at `now`.
  bool busy(browser::SettleClock::time_point now) {
    const bool activity = take(now, false);
    return !wait_.over(now, activity, channel_.document_loading(session_));
  }

 private:
  bool take(browser::SettleClock::time_point now, bool early) {
    bool activity = false;
    for (std::string_view method : browser::kWaitEvents) {
      auto events = channel_.take_events(method, session_);
      activity = wait_.take(method, events, now, early) || activity;
      std::move(events.begin(), events.end(), std::back_inserter(taken_));
    }
    return activity;
  }

  static browser::SettleLimits whole_wait(browser::SettleLimits limits) {
    limits.deadline += limits.page_cap;
    return limits;
  }

  tree::ConnectionChannel channel_;
  std::deque<Json>& events_;
  std::string session_;
  browser::NetworkSettle wait_;
  std::vector<Json> taken_;
};

// The check box, radio or switch a press on the element is meant to change
// (the control it draws or, for a label, names; or itself), as the page
// shows it now; none for any other element, or when the page cannot say (it
// went away).
std::optional<Toggle> toggle_now(ScannerState& s, const Handles& h) {
  auto answer = call_with(s, h.control ? *h.control : h.node, kToggleStateFunction, Json::array());
  return answer ? read_toggle(*answer) : std::nullopt;
}

// Where the element stands now: the scan's box is only where it stood when
// the page was read, and a page that moved since (a stylesheet arriving, a
// banner sliding in) would take the press on something else.
Result<PressTarget> box_now(ScannerState& s, const std::string& bound, const ElementRef& e, const Handles& handles) {
  // The box model brings the page's layout up to date before it answers;
  // content quads can come from the layout before a change still pending.
  auto model = s.connection.send_command("DOM.getBoxModel", Json{{"backendNodeId", e.node->backend}},
                                         node_session(*e.node, bound), kInputEventTimeout);
  if (!model) return std::unexpected(node_failure(s, model.error(), e.mention));
  const Json* m = member(*model, "model");
  const Json* border = m ? member(*m, "border") : nullptr;
  // The box model knows nothing of a scrolling panel around the element,
  // nor of what lies over it: the page says what of it the panel leaves in
  // view, and where in that part a press reaches the element itself.
  auto visible = call_with(s, handles.node, kVisiblePartFunction, handles.part_args());
  if (!visible) return std::unexpected(node_failure(s, visible.error(), e.mention));
  auto cut = read_visible_part(*visible, e.mention, e.inner);
  if (!cut) return std::unexpected(cut.error());
  double view_w = INFINITY, view_h = INFINITY;
  if (auto metrics = s.connection.send_command("Page.getLayoutMetrics", Json::object(), bound, kInputEventTimeout))
    if (const Json* css = member(*metrics, "cssLayoutViewport")) {
      const Json* w = member(*css, "clientWidth");
      const Json* h = member(*css, "clientHeight");
      if (w && w->is_number() && h && h->is_number()) view_w = w->get<double>(), view_h = h->get<double>();
    }
  auto box = box_from_quads(border ? Json::array({*border}) : Json::array(), *e.node, *cut, view_w, view_h);
  if (!box) return fail(ErrorKind::Value, gone_text(e.mention));
  return *box;
}

// One press section on the bound tab, once its session is known: where the
// element stands now (the scan's box when the scan recorded no node), the
// button pressed there, and for a single press on a check box, radio or
// switch its state read back until it changed.
Result<PressDone> press_on_tab(ScannerState& s, const PointerSeam& seam, const std::string& session,
                               const ElementRef& e, std::uint64_t count, Seconds hold) {
  std::optional<Handles> handles;
  PressTarget at{e.box, e.box.centre().first, e.box.centre().second};
  std::optional<Toggle> before;
  if (e.node) {
    auto h = resolve_handles(s, session, e);
    if (!h) return std::unexpected(h.error());
    handles = std::move(*h);
    auto box = box_now(s, session, e, *handles);
    if (!box) return std::unexpected(box.error());
    at = *box;
    // A double press puts a toggle back where it was.
    if (count == 1) before = toggle_now(s, *handles);
    if (before && !press_changes(*before)) before.reset();
  }
  std::optional<PressTraffic> traffic;
  if (before) traffic.emplace(s, session, seam.now(), seam.pauses.network);
  bool pressed = false;
  Status sent = run_on_session(s, seam, session, click_steps_at(at.x, at.y, count, hold), &pressed);
  // A tab that closes once the button went down was closed by the page
  // answering the press (a button that calls window.close()): the reply
  // to the last event never comes, but the click did what it was asked.
  if (!sent && pressed && browser::cdp_failure(sent.error()) == browser::CdpFailure::TargetClosed)
    return PressDone{PressEnd::TabClosed, std::nullopt};
  if (!sent) return std::unexpected(sent.error());
  PressDone done;
  if (before) {
    // A page that went away or replaced the control cannot say; the press
    // stands then.
    auto now = settle(
        seam,
        [&] {
          auto t = toggle_now(s, *handles);
          return std::pair{t, !t || t->state != before->state};
        },
        [&] { return traffic->busy(seam.now()); });
    if (now && now->state == before->state) done.unchanged = now;
  }
  return done;
}

// A text going into one field, in the steps a person takes: the focus
// click, selecting the old text, the text itself, and reading the field
// back. Typing presses no key that a page may take as an action (Enter,
// Shift+Enter, Tab): the text goes in as one insert, and an editor that
// takes it otherwise than it stands is given it once more as a paste,
// which no page acts on but by taking the text.
class FieldTyping {
 public:
  FieldTyping(ScannerState& s, const PointerSeam& seam, const std::string& session, const ElementRef& e,
              const Handles& h, std::string_view text)
      : s_(s), seam_(seam), session_(session), e_(e), h_(h), text_(text) {}

  Status send(const InputSteps& steps) const { return run_on_session(s_, seam_, session_, steps); }

  // The field check before the click ("before") or after it ("after").
  Result<Json> check(std::string_view phase) const {
    return ask(kFieldCheckFunction, Json::array({text_arg(phase), h_.control_arg()}));
  }

  Result<std::string> choose() const {
    auto answer = ask(kChooseOptionFunction, Json::array({text_arg(text_)}));
    if (!answer) return std::unexpected(answer.error());
    return read_choice(*answer, e_.mention, text_);
  }

  // The focus click, and the focus read again while it is not in the
  // element yet, as a toggle's state is: an editor may focus its key field
  // in a timer of its own after the press.
  Result<FieldVerdict> focus() {
    auto box = box_now(s_, session_, e_, h_);
    if (!box) return std::unexpected(box.error());
    if (auto clicked = send(click_steps_at(box->x, box->y, 1, Seconds(0))); !clicked)
      return std::unexpected(clicked.error());
    auto after = settle(seam_, [&] {
      auto answer = check("after");
      return std::pair{answer, !answer || !member(*answer, "elsewhere")};
    });
    if (!after) return std::unexpected(after.error());
    auto focused = read_field_check(*after, e_.mention);
    if (!focused) return focused;
    if (*focused == FieldVerdict::Select) return fail(ErrorKind::Value, gone_text(e_.mention));
    mode_ = h_.control ? "drawn" : *focused == FieldVerdict::Region ? "region" : "value";
    // What the field holds before, for the verdict (the old text kept
    // beside the new one, a drawing that did not change, a value the page
    // kept as it was); from here on, a native field's page is watched for
    // what it adds or changes (a tag it makes of the text).
    auto first = read_back(nullptr);
    if (first && first->is_object() && !member(*first, "gone")) held_ = *first;
    return focused;
  }

  // The text in place of what the field held, and the verdict on it: the
  // failure that says what the field holds instead.
  Status type_in() const {
    if (auto selected = select_all(); !selected) return selected;
    if (auto typed = insert(); !typed) return typed;
    if (!judged()) return {};
    auto held = judge();
    if (!held) return std::unexpected(held.error());
    if (member(*held, "missing")) return fail(ErrorKind::Value, untaken_text(e_.mention, *held));
    return {};
  }

  // Once the answer is known, whatever way it went, the page is rid of what
  // the first read-back set up to judge it. A page that went elsewhere or
  // dropped the element meanwhile took that along, so a failure leaves
  // nothing behind.
  void end_judging_may_fail() const { (void)call_with(s_, h_.node, kTypingEndFunction, Json::array()); }

 private:
  // A native field is selected by its own selection; an editor by its own
  // keys, which alone select its whole text.
  Status select_all() const {
    if (mode_ == std::string_view("value")) {
      auto answer = call_with(s_, h_.node, kSelectTextFunction, Json::array());
      if (answer && member(*answer, "selected")) return {};
    }
    return send(select_all_steps());
  }

  // Clearing a field that holds nothing presses nothing: Backspace in an
  // empty tag field takes its last tag away.
  Status insert() const {
    const std::string* old = string_member(held_, "old");
    if (text_.empty() && old && old->empty()) return {};
    return send(insert_steps(text_));
  }

  // A field may take the text otherwise than typed (an editor keeps text
  // of its own, a page limits or completes a field): it is read back
  // before Enter sends it off and a page clears it. Clearing an editor is
  // not judged: an emptied editor may show a placeholder among its lines.
  bool judged() const { return !text_.empty() || mode_ == std::string_view("value"); }

  // The verdict on the text that went in, given again as a paste where an
  // editor took it otherwise. A read-back that fails leaves the typing
  // standing: the page cannot say.
  Result<Json> judge() const {
    Json none = Json::object();
    auto held = verdict(may_paste());
    if (!held || !may_paste()) return held ? *held : none;
    auto made = [](const Json& a) { return member(a, "made") != nullptr; };
    // A page that keeps a model of its own redraws the browser's lines
    // as its own in a moment.
    if (made(*held)) held = read_while(made);
    if (!held) return none;
    if (member(*held, "missing")) {
      auto pasted = paste(false);
      if (!pasted) return std::unexpected(pasted.error());
    } else if (made(*held)) {
      auto pasted = paste(true);
      if (!pasted) return std::unexpected(pasted.error());
      // A page that takes a paste in a moment of its own leaves it
      // unmarked; the lines go in again only where the field stayed empty.
      auto empty = [](const Json& a) {
        const std::string* holds = string_member(a, "holds");
        const Json* masked = member(a, "masked");
        return (holds && holds->empty()) || (masked && *masked == 0);
      };
      if (!*pasted && (held = read_while(empty)) && empty(*held))
        if (auto typed = insert(); !typed) return std::unexpected(typed.error());
    } else {
      return *held;
    }
    held = verdict(false);
    return held ? *held : none;
  }

  // The field read back until it holds the text, or for as long as a
  // toggle's state is waited for; `at_once` ends the wait on a verdict
  // that time does not mend.
  Result<Json> verdict(bool at_once) const {
    return settle(seam_, [&] {
      auto answer = read_back(&held_);
      const bool done = !answer || !member(*answer, "missing") || (at_once && lasting(*answer));
      return std::pair{answer, done};
    });
  }

  // The field read back again, a few settle steps at most, while `still`
  // holds of its answer.
  template <class Still>
  Result<Json> read_while(Still still) const {
    auto answer = read_back(&held_);
    for (int k = 0; k < seam_.pauses.redraw_steps && answer && still(*answer); ++k) {
      seam_.hold(seam_.pauses.settle_step);
      answer = read_back(&held_);
    }
    return answer;
  }

  // An editor that took the text otherwise than it stands (lines run
  // together or indented, brackets closed, empty lines left out) may take
  // it as a paste: its text is selected again and given as one. A field
  // whose page leaves a paste to the browser gets nothing from it. Where
  // the lines the browser made for the text still stand, they are cleared
  // first (a block editor adds a paste beside the block it is in unless
  // that block is empty). Whether the page took the paste.
  bool may_paste() const { return mode_ != std::string_view("value") && !text_.empty(); }
  Result<bool> paste(bool clear) const {
    InputSteps steps = select_all_steps();
    if (clear)
      for (auto& step : insert_steps("")) steps.push_back(std::move(step));
    if (auto selected = send(steps); !selected) return std::unexpected(selected.error());
    auto answer = ask(kPasteTextFunction, Json::array({text_arg(text_), h_.control_arg()}));
    if (!answer) return std::unexpected(answer.error());
    const Json* handled = member(*answer, "handled");
    return handled && *handled == true;
  }

  Result<Json> ask(std::string_view function, Json arguments) const {
    auto answer = call_with(s_, h_.node, function, std::move(arguments));
    if (!answer) return std::unexpected(node_failure(s_, answer.error(), e_.mention));
    return answer;
  }

  Result<Json> read_back(const Json* held) const {
    Json arguments = Json::array({text_arg(text_), text_arg(mode_), h_.control_arg()});
    if (held) arguments.push_back(Json{{"value", *held}});
    return call_with(s_, h_.node, kTypedTextFunction, std::move(arguments));
  }

  // Lines an editor ran together, left out or changed do not come right
  // by themselves.
  static bool lasting(const Json& answer) {
    const std::string* why = string_member(answer, "missing");
    return why && (*why == "joined" || *why == "joined order" || *why == "blank" || *why == "changed" ||
                   *why == "indent" || *why == "empty");
  }

  ScannerState& s_;
  const PointerSeam& seam_;
  const std::string& session_;
  const ElementRef& e_;
  const Handles& h_;
  std::string_view text_;
  const char* mode_ = "value";
  Json held_ = Json::object();
};

// The input section on the bound tab, once its session is known.
Status type_on_tab(ScannerState& s, const PointerSeam& seam, const std::string& session, const ElementRef& e,
                   std::string_view text, bool enter, std::optional<std::string>& chosen) {
  if (!e.node) {
    InputSteps steps = click_steps(e.box, 1, Seconds(0));
    for (auto& step : typing_steps(text, enter)) steps.push_back(std::move(step));
    return run_on_session(s, seam, session, steps);
  }
  auto handles = resolve_handles(s, session, e);
  if (!handles) return std::unexpected(handles.error());
  FieldTyping field(s, seam, session, e, *handles, text);
  auto before = field.check("before");
  if (!before) return std::unexpected(before.error());
  auto verdict = read_field_check(*before, e.mention);
  if (!verdict) return std::unexpected(verdict.error());
  if (*verdict == FieldVerdict::Select) {
    auto option = field.choose();
    if (!option) return std::unexpected(option.error());
    chosen = *option;
    return enter ? field.send(enter_steps()) : Status{};
  }
  if (auto focused = field.focus(); !focused) return std::unexpected(focused.error());
  Status typed = field.type_in();
  field.end_judging_may_fail();
  if (!typed) return typed;
  return enter ? field.send(enter_steps()) : Status{};
}

}  // namespace

Status on_bound_tab(ScannerState& s, const PointerSeam& seam, const InputSteps& steps) {
  auto session = browser::bound_session(s);
  if (!session) return std::unexpected(session.error());
  return run_on_session(s, seam, *session, steps);
}

Status with_cursor(const PointerSeam& seam, const browser::Rect& box, const std::function<Status()>& section) {
  bool moved = false;
  (void)seam.locked([&](ScannerState& s) -> Status {
    moved = browser::move_cursor_to(s, box);
    return {};
  });
  if (moved) {
    seam.pause(seam.pauses.approach);
    cursor_call_locked(seam, browser::kCursorDownCall);
    seam.pause(seam.pauses.pressed);
  }
  Status done = section();
  if (moved) cursor_call_locked(seam, browser::kCursorUpCall);
  return done;
}

Result<PressDone> click_at(const PointerSeam& seam, const ElementRef& e, std::uint64_t count, Seconds hold) {
  PressDone end;
  Status done = with_cursor(seam, e.box, [&] {
    return seam.locked([&](ScannerState& s) -> Status {
      auto session = browser::bound_session(s);
      if (!session) return std::unexpected(session.error());
      auto pressed = press_on_tab(s, seam, *session, e, count, hold);
      if (e.node) release_node_handles_may_fail(s, node_session(*e.node, *session));
      if (!pressed) return std::unexpected(pressed.error());
      end = *pressed;
      return {};
    });
  });
  if (!done) return std::unexpected(done.error());
  return end;
}

Status type_at(const PointerSeam& seam, const ElementRef& e, std::string_view text, bool enter,
               std::optional<std::string>& chosen) {
  return with_cursor(seam, e.box, [&] {
    return seam.locked([&](ScannerState& s) -> Status {
      auto session = browser::bound_session(s);
      if (!session) return std::unexpected(session.error());
      Status done = type_on_tab(s, seam, *session, e, text, enter, chosen);
      if (e.node) release_node_handles_may_fail(s, node_session(*e.node, *session));
      return done;
    });
  });
}

Status wheel_at(const PointerSeam& seam, const browser::Rect& box, double dx, double dy, bool with_cursor_shown) {
  const InputSteps steps = wheel_steps(box, dx, dy);
  auto section = [&] { return seam.locked([&](ScannerState& s) { return on_bound_tab(s, seam, steps); }); };
  return with_cursor_shown ? with_cursor(seam, box, section) : section();
}

Result<std::optional<browser::ScrollProbe>> probe_locked(const PointerSeam& seam, const browser::Rect& box) {
  std::optional<browser::ScrollProbe> probe;
  auto locked = seam.locked([&](ScannerState& s) -> Status {
    probe = browser::probe_scroll_sourced(s, box);
    return {};
  });
  if (!locked) return std::unexpected(locked.error());
  return probe;
}

Result<double> scroll_step_locked(const PointerSeam& seam, std::string_view direction) {
  std::optional<std::array<double, 4>> root;
  auto locked = seam.locked([&](ScannerState& s) -> Status {
    root = browser::read_root_rect(s);
    return {};
  });
  if (!locked) return std::unexpected(locked.error());
  return scroll_step(root, direction);
}

Status press_shortcut(const PointerSeam& seam, const Shortcut& shortcut) {
  const InputSteps steps = shortcut_steps(shortcut);
  return seam.locked([&](ScannerState& s) { return on_bound_tab(s, seam, steps); });
}

Result<Json> click_element(const PointerSeam& seam, const ElementRef& e, std::uint64_t count) {
  auto done = click_at(seam, e, count, Seconds(0));
  if (!done) return std::unexpected(done.error());
  if (done->unchanged) return fail(ErrorKind::Value, unchanged_text(click_message(count, e.mention), *done->unchanged));
  return Json{{"status", "success"},
              {"tool", "click"},
              {"id", e.n},
              {"times", count},
              {"message", with_tab_closed(click_message(count, e.mention), done->end == PressEnd::TabClosed)}};
}

Result<Json> hold_element(const PointerSeam& seam, const ElementRef& e, double seconds) {
  auto done = click_at(seam, e, 1, Seconds(seconds));
  if (!done) return std::unexpected(done.error());
  if (done->unchanged)
    return fail(ErrorKind::Value, unchanged_text(hold_message(e.mention, seconds), *done->unchanged));
  return Json{{"status", "success"},
              {"tool", "hold_click"},
              {"id", e.n},
              {"time", seconds},
              {"message", with_tab_closed(hold_message(e.mention, seconds), done->end == PressEnd::TabClosed)}};
}

Result<Json> type_into_element(const PointerSeam& seam, const ElementRef& e, const std::string& text, bool enter) {
  std::optional<std::string> chosen;
  if (auto done = type_at(seam, e, text, enter, chosen); !done) return std::unexpected(done.error());
  return Json{{"status", "success"},
              {"tool", "input"},
              {"id", e.n},
              {"value", text},
              {"enter", enter},
              {"message", chosen ? choice_message(*chosen, e.mention, enter) : input_message(e.mention, enter)}};
}

Result<Json> scroll_surface(const PointerSeam& seam, std::int64_t n, const std::string& mention,
                            const Result<browser::Rect>& box, const std::string& direction) {
  auto step = scroll_step_locked(seam, direction);
  if (!step) return std::unexpected(step.error());
  if (!box) return std::unexpected(box.error());
  const bool page = n == 1;
  auto before = probe_locked(seam, *box);
  if (!before) return std::unexpected(before.error());
  auto [dx, dy] = wheel_deltas(direction, *step);
  if (auto done = wheel_at(seam, *box, dx, dy, !page); !done) return std::unexpected(done.error());
  seam.pause(seam.pauses.after_wheel);
  auto after = probe_locked(seam, *box);
  if (!after) return std::unexpected(after.error());

  auto offsets = [](const std::optional<browser::ScrollProbe>& p) {
    return p ? std::optional<Json>(p->offsets) : std::nullopt;
  };
  // Scrolling [1] reads the page's offsets, which the probe always sees; an
  // element's surface may be out of the probe's sight.
  const bool blind = !page && ((*before && (*before)->page_only) || (*after && (*after)->page_only));
  std::optional<bool> moved = scroll_moved(offsets(*before), offsets(*after), blind);
  const std::string target = page ? std::string("the page") : mention;
  return Json{{"status", "success"},
              {"tool", "scroll"},
              {"id", n},
              {"direction", direction},
              {"moved", moved ? Json(*moved) : Json(nullptr)},
              {"message", scroll_message(direction, target, page, moved)}};
}

Result<Json> press_keys(const PointerSeam& seam, const Json& value) {
  auto shortcut = parse_shortcut(value);
  if (!shortcut) return std::unexpected(shortcut.error());
  if (auto done = press_shortcut(seam, *shortcut); !done) return std::unexpected(done.error());
  return Json{{"status", "success"},
              {"tool", "keyboard"},
              {"value", shortcut->text},
              {"message", fmt::format("pressed {}", shortcut->text)}};
}

}  // namespace an::controller
