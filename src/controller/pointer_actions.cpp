#include "controller/pointer_actions.hpp"

#include <cmath>

#include "browser/cdp_connection.hpp"
#include "browser/tab_model.hpp"
#include "controller/pointer_words.hpp"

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

Result<NodeHandle> resolve_node(ScannerState& s, const std::string& bound, const ElementRef& e) {
  const std::string session = node_session(*e.node, bound);
  auto r = s.connection.send_command(
      "DOM.resolveNode", Json{{"backendNodeId", e.node->backend}, {"objectGroup", kFieldObjectGroup}}, session,
      kInputEventTimeout);
  if (!r) return std::unexpected(node_failure(s, r.error(), e.mention));
  const Json* object = member(*r, "object");
  const std::string* id = object ? string_member(*object, "objectId") : nullptr;
  if (!id) return fail(ErrorKind::Value, gone_text(e.mention));
  return NodeHandle{session, *id};
}

// The handles die with their document anyway; releasing them only spares
// the page their memory until then, so a failed release is no failure.
void release_node_handles_may_fail(ScannerState& s, const std::string& session) {
  (void)s.connection.send_command_nowait("Runtime.releaseObjectGroup", Json{{"objectGroup", kFieldObjectGroup}},
                                         session);
}

Result<Json> call_on_node(ScannerState& s, const NodeHandle& h, std::string_view function, std::string_view arg) {
  auto r = s.connection.send_command("Runtime.callFunctionOn",
                                     Json{{"functionDeclaration", std::string(function)},
                                          {"objectId", h.object_id},
                                          {"arguments", Json::array({Json{{"value", std::string(arg)}}})},
                                          {"returnByValue", true}},
                                     h.session, kInputEventTimeout);
  if (!r) return std::unexpected(r.error());
  const Json* result = member(*r, "result");
  const Json* value = result && !member(*r, "exceptionDetails") ? member(*result, "value") : nullptr;
  return value ? *value : Json::object();
}

// Where the element stands now: the scan's box is only where it stood when
// the page was read, and a page that moved since (a stylesheet arriving, a
// banner sliding in) would take the press on something else. `handle` is the
// element's node, resolved in this section.
Result<PressTarget> box_now(ScannerState& s, const std::string& bound, const ElementRef& e, const NodeHandle& handle) {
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
  auto visible = call_on_node(s, handle, kVisiblePartFunction, "");
  if (!visible) return std::unexpected(node_failure(s, visible.error(), e.mention));
  auto cut = read_visible_part(*visible, e.mention);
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

// Where to press the element now: the scan's box when the scan recorded no
// node, else its box at this moment with its node resolved for the asking.
Result<PressTarget> press_box(ScannerState& s, const std::string& bound, const ElementRef& e) {
  if (!e.node) {
    auto [x, y] = e.box.centre();
    return PressTarget{e.box, x, y};
  }
  auto handle = resolve_node(s, bound, e);
  if (!handle) return std::unexpected(handle.error());
  auto box = box_now(s, bound, e, *handle);
  release_node_handles_may_fail(s, handle->session);
  return box;
}

// The input section on the bound tab, once its session is known.
Status type_on_tab(ScannerState& s, const PointerSeam& seam, const std::string& session, const ElementRef& e,
                   std::string_view text, bool enter, std::optional<std::string>& chosen) {
  if (!e.node) {
    InputSteps steps = click_steps(e.box, 1, Seconds(0));
    for (auto& step : typing_steps(text, enter)) steps.push_back(std::move(step));
    return run_on_session(s, seam, session, steps);
  }
  auto handle = resolve_node(s, session, e);
  if (!handle) return std::unexpected(handle.error());
  auto check = [&](std::string_view phase) -> Result<FieldVerdict> {
    auto answer = call_on_node(s, *handle, kFieldCheckFunction, phase);
    if (!answer) return std::unexpected(node_failure(s, answer.error(), e.mention));
    return read_field_check(*answer, e.mention);
  };
  auto verdict = check("before");
  if (!verdict) return std::unexpected(verdict.error());
  if (*verdict == FieldVerdict::Select) {
    auto answer = call_on_node(s, *handle, kChooseOptionFunction, text);
    if (!answer) return std::unexpected(node_failure(s, answer.error(), e.mention));
    auto option = read_choice(*answer, e.mention, text);
    if (!option) return std::unexpected(option.error());
    chosen = *option;
    return enter ? run_on_session(s, seam, session, enter_steps()) : Status{};
  }
  auto box = box_now(s, session, e, *handle);
  if (!box) return std::unexpected(box.error());
  if (auto clicked = run_on_session(s, seam, session, click_steps_at(box->x, box->y, 1, Seconds(0))); !clicked)
    return clicked;
  if (auto focused = check("after"); !focused || *focused != FieldVerdict::Type)
    return focused ? fail(ErrorKind::Value, gone_text(e.mention)) : std::unexpected(focused.error());
  return run_on_session(s, seam, session, typing_steps(text, enter));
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

Result<PressEnd> click_at(const PointerSeam& seam, const ElementRef& e, std::uint64_t count, Seconds hold) {
  PressEnd end = PressEnd::TabOpen;
  Status done = with_cursor(seam, e.box, [&] {
    return seam.locked([&](ScannerState& s) -> Status {
      auto session = browser::bound_session(s);
      if (!session) return std::unexpected(session.error());
      auto at = press_box(s, *session, e);
      if (!at) return std::unexpected(at.error());
      bool pressed = false;
      Status sent = run_on_session(s, seam, *session, click_steps_at(at->x, at->y, count, hold), &pressed);
      // A tab that closes once the button went down was closed by the page
      // answering the press (a button that calls window.close()): the reply
      // to the last event never comes, but the click did what it was asked.
      if (!sent && pressed && browser::cdp_failure(sent.error()) == browser::CdpFailure::TargetClosed) {
        end = PressEnd::TabClosed;
        return {};
      }
      return sent;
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
  return Json{{"status", "success"},
              {"tool", "click"},
              {"id", e.n},
              {"times", count},
              {"message", with_tab_closed(click_message(count, e.mention), *done == PressEnd::TabClosed)}};
}

Result<Json> hold_element(const PointerSeam& seam, const ElementRef& e, double seconds) {
  auto done = click_at(seam, e, 1, Seconds(seconds));
  if (!done) return std::unexpected(done.error());
  return Json{{"status", "success"},
              {"tool", "hold_click"},
              {"id", e.n},
              {"time", seconds},
              {"message", with_tab_closed(hold_message(e.mention, seconds), *done == PressEnd::TabClosed)}};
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
