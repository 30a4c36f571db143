/*
 * Builds the lists of DevTools input commands that the pointer and keyboard tools run: a pointer
 * move followed by presses or a wheel turn at a point or a box centre, key presses for Enter,
 * Backspace and shortcuts, and a single text insertion. Each builder only returns a list, and
 * run_input_steps alone sends it, one step at a time through the channel, pausing where a step is
 * a wait. typing_steps chains select all, the insert and an optional Enter, so the typed text
 * replaces what the field held.
 */
#include "controller/input_steps.hpp"

#include <algorithm>
#include <cmath>

namespace an::controller {

namespace {

constexpr std::string_view kMouse = "Input.dispatchMouseEvent";
constexpr std::string_view kKey = "Input.dispatchKeyEvent";

// Only the key-down carries the text ("\r" for Enter), so one character reaches the page for each
// press; the key-up carries none.
void press_plain_key(InputSteps& steps, std::string_view name, std::int64_t virtual_code, std::string_view text = {}) {
  steps.push_back(InputStep::command(std::string(kKey), plain_key_params("keyDown", name, virtual_code, text)));
  steps.push_back(InputStep::command(std::string(kKey), plain_key_params("keyUp", name, virtual_code)));
}

}  // namespace

Json input_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json mouse_button_params(std::string_view type, std::uint64_t click_count, double x, double y) {
  Json p = Json::object();
  p["type"] = std::string(type);
  p["x"] = input_number(x);
  p["y"] = input_number(y);
  p["button"] = "left";
  p["clickCount"] = click_count;
  // The press reports the left button held (1) and every other type reports none, matching a
  // button that is down only between press and release.
  p["buttons"] = type == "mousePressed" ? 1 : 0;
  return p;
}

Json mouse_moved_params(double x, double y) {
  Json p = Json::object();
  p["type"] = "mouseMoved";
  p["x"] = input_number(x);
  p["y"] = input_number(y);
  p["buttons"] = 0;
  return p;
}

Json mouse_wheel_params(double x, double y, double dx, double dy) {
  Json p = Json::object();
  p["type"] = "mouseWheel";
  p["x"] = input_number(x);
  p["y"] = input_number(y);
  p["deltaX"] = input_number(dx);
  p["deltaY"] = input_number(dy);
  p["buttons"] = 0;
  return p;
}

InputSteps click_steps(const browser::Rect& box, std::uint64_t click_count, Seconds hold) {
  auto [cx, cy] = box.centre();
  return click_steps_at(cx, cy, click_count, hold);
}

InputSteps click_steps_at(double cx, double cy, std::uint64_t click_count, Seconds hold) {
  InputSteps steps{InputStep::command(std::string(kMouse), mouse_moved_params(cx, cy))};
  // A NaN hold compares false with everything: it becomes no hold at all.
  if (!(hold > Seconds(0))) hold = Seconds(0);
  // The count rises with each press, so a count of 3 sends presses with clickCount 1, 2, 3 and the
  // page sees a triple click; a count of 0 still gives one click.
  for (std::uint64_t k = 1; k <= std::max<std::uint64_t>(click_count, 1); ++k) {
    steps.push_back(InputStep::command(std::string(kMouse), mouse_button_params("mousePressed", k, cx, cy)));
    if (hold > Seconds(0)) steps.push_back(InputStep::wait(hold));
    steps.push_back(InputStep::command(std::string(kMouse), mouse_button_params("mouseReleased", k, cx, cy)));
  }
  return steps;
}

bool is_button_press(const Json& params) {
  // A missing or non-string "type" counts as no press.
  const std::string* type = string_member(params, "type");
  return type && *type == "mousePressed";
}

InputSteps wheel_steps(const browser::Rect& box, double dx, double dy) {
  auto [cx, cy] = box.centre();
  return {InputStep::command(std::string(kMouse), mouse_moved_params(cx, cy)),
          InputStep::command(std::string(kMouse), mouse_wheel_params(cx, cy, dx, dy))};
}

InputSteps select_all_steps() { return shortcut_steps(select_all_shortcut()); }

InputSteps insert_steps(std::string_view text) {
  InputSteps steps;
  // Empty text means clearing the field, so the selection that typing_steps made is deleted with
  // Backspace.
  if (text.empty())
    press_plain_key(steps, "Backspace", 8);
  else
    steps.push_back(InputStep::command("Input.insertText", Json{{"text", std::string(text)}}));
  return steps;
}

InputSteps typing_steps(std::string_view text, bool enter) {
  InputSteps steps = select_all_steps();
  for (auto& step : insert_steps(text)) steps.push_back(std::move(step));
  if (enter) press_plain_key(steps, "Enter", 13, "\r");
  return steps;
}

InputSteps enter_steps() {
  InputSteps steps;
  press_plain_key(steps, "Enter", 13, "\r");
  return steps;
}

InputSteps shortcut_steps(const Shortcut& shortcut) {
  InputSteps steps;
  for (Json& e : shortcut_events(shortcut)) steps.push_back(InputStep::command(std::string(kKey), std::move(e)));
  return steps;
}

Status run_input_steps(const InputChannel& channel, const InputSteps& steps) {
  for (const auto& step : steps) {
    if (step.is_pause()) {
      // A pause has no method and cannot fail, so it never ends the run.
      channel.pause(step.pause);
      continue;
    }
    if (auto sent = channel.send(step.method, step.params); !sent) return sent;
  }
  return {};
}

}  // namespace an::controller
