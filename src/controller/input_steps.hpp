// The synthetic input the pointer and keyboard tools send, as plain lists of
// steps: each step is one DevTools command with its exact parameters, or a
// pause (the time a button is held down). Building a list sends nothing, so
// the key orders and parameters are tested without a browser; one runner
// sends a list through the bound tab's session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_hooks.hpp"
#include "controller/keys.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

using Seconds = std::chrono::duration<double>;

// Every input event waits this long for the browser's answer.
inline constexpr std::chrono::milliseconds kInputEventTimeout{5000};

struct InputStep {
  std::string method;  // empty for a pause
  Json params;
  Seconds pause{0};

  static InputStep command(std::string method, Json params) { return {std::move(method), std::move(params), {}}; }
  static InputStep wait(Seconds s) { return {{}, Json(), s}; }
  bool is_pause() const { return method.empty(); }
};
using InputSteps = std::vector<InputStep>;

// A coordinate or delta as the protocol gets it: null when not finite.
Json input_number(double v);

// One "Input.dispatchMouseEvent" of the left button: "buttons" is 1 only on
// the press.
Json mouse_button_params(std::string_view type, std::uint64_t click_count, double x, double y);
// The pointer moved to (x, y) with no button down; carries no "button".
Json mouse_moved_params(double x, double y);
Json mouse_wheel_params(double x, double y, double dx, double dy);

// Move to the box centre, then press and release `click_count` times (once
// at least), the button held `hold` each time; a count of 2 is a double
// click: pressed 1, released 1, pressed 2, released 2.
InputSteps click_steps(const browser::Rect& box, std::uint64_t click_count, Seconds hold);
// The same at the point (x, y).
InputSteps click_steps_at(double x, double y, std::uint64_t click_count, Seconds hold);
// Whether a mouse event's parameters press the button.
bool is_button_press(const Json& params);

// Move to the box centre and turn the wheel there.
InputSteps wheel_steps(const browser::Rect& box, double dx, double dy);

// Select all as a person presses it (Control and A).
InputSteps select_all_steps();
// The text inserted over the selection in one insert, its line breaks in
// it (every editor measured takes them so, as lines); Backspace deletes the
// selection when the text is empty.
InputSteps insert_steps(std::string_view text);
// Select all, then insert_steps, then Enter when asked.
InputSteps typing_steps(std::string_view text, bool enter);
// Enter alone, pressed and released.
InputSteps enter_steps();

// A shortcut's key-downs and key-ups.
InputSteps shortcut_steps(const Shortcut& shortcut);

// What running a list needs: send one command on the session and wait for
// its answer, and pause.
struct InputChannel {
  std::function<Status(std::string_view method, const Json& params)> send;
  std::function<void(Seconds)> pause;
};

// Runs the steps in order; the first failed command ends the run with its
// failure and nothing after it is sent (a button already down stays down).
Status run_input_steps(const InputChannel& channel, const InputSteps& steps);

}  // namespace an::controller
