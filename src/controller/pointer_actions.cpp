#include "controller/pointer_actions.hpp"

#include "browser/tab_model.hpp"
#include "controller/pointer_words.hpp"

namespace an::controller {

namespace {

using browser::ScannerState;

// The cursor hooks are decoration: a poisoned state only means no cursor.
void cursor_call_locked(const PointerSeam& seam, std::string_view call) {
  (void)seam.locked([&](ScannerState& s) -> Status {
    if (s.cursor_enabled) browser::evaluate_in_all_sessions(s, call);
    return {};
  });
}

}  // namespace

Status on_bound_tab(ScannerState& s, const PointerSeam& seam, const InputSteps& steps) {
  auto session = browser::bound_session(s);
  if (!session) return std::unexpected(session.error());
  InputChannel channel{[&](std::string_view method, const Json& params) -> Status {
                         auto reply = s.connection.send_command(method, params, *session, kInputEventTimeout);
                         if (!reply) return std::unexpected(reply.error());
                         return {};
                       },
                       seam.hold};
  return run_input_steps(channel, steps);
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

Status click_at(const PointerSeam& seam, const browser::Rect& box, std::uint64_t count, Seconds hold) {
  const InputSteps steps = click_steps(box, count, hold);
  return with_cursor(seam, box, [&] {
    return seam.locked([&](ScannerState& s) { return on_bound_tab(s, seam, steps); });
  });
}

Status type_at(const PointerSeam& seam, const browser::Rect& box, std::string_view text, bool enter) {
  InputSteps steps = click_steps(box, 1, Seconds(0));
  for (auto& step : typing_steps(text, enter)) steps.push_back(std::move(step));
  return with_cursor(seam, box, [&] {
    return seam.locked([&](ScannerState& s) { return on_bound_tab(s, seam, steps); });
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
  if (auto done = click_at(seam, e.box, count, Seconds(0)); !done) return std::unexpected(done.error());
  return Json{{"status", "success"},
              {"tool", "click"},
              {"id", e.n},
              {"times", count},
              {"message", click_message(count, e.mention)}};
}

Result<Json> hold_element(const PointerSeam& seam, const ElementRef& e, double seconds) {
  if (auto done = click_at(seam, e.box, 1, Seconds(seconds)); !done) return std::unexpected(done.error());
  return Json{{"status", "success"},
              {"tool", "hold_click"},
              {"id", e.n},
              {"time", seconds},
              {"message", hold_message(e.mention, seconds)}};
}

Result<Json> type_into_element(const PointerSeam& seam, const ElementRef& e, const std::string& text, bool enter) {
  if (auto done = type_at(seam, e.box, text, enter); !done) return std::unexpected(done.error());
  return Json{{"status", "success"}, {"tool", "input"},   {"id", e.n},
              {"value", text},       {"enter", enter},    {"message", input_message(e.mention, enter)}};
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
