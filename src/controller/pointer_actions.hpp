// What the pointer and keyboard tools do in the bound tab once their
// arguments are read: the cursor choreography a person watching the browser
// can follow, and the input sent while the scanner state is locked.
//
// Locking: every page section takes the scanner state through the seam,
// which lets the host's lock (the Python lock) go first and takes it back
// after unlocking (the controller's with_scanner); the seam's pauses also
// run with the host's lock let go and the scanner state unlocked, except the
// hold of a press (at most 30 s), which is taken inside the locked section
// so that no scan or other page operation lands between press and release.
//
// Time-outs: each input event and each probe waits at most 5 s for the
// browser. Fixed pauses: 650 ms for the cursor's approach, 350 ms of pressed
// look before the button goes down, 350 ms after a wheel turn.
//
// Failures are Results whose message is the text the model reads ("no tab
// bound yet", "scanner state poisoned by an earlier panic", a command's
// failure).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser/page_cursor.hpp"
#include "browser/scanner_state.hpp"
#include "browser/settle_rules.hpp"
#include "controller/field_words.hpp"
#include "controller/input_steps.hpp"
#include "controller/keys.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

struct PointerPauses {
  std::chrono::milliseconds approach{650};    // cursor glide before the pressed look
  std::chrono::milliseconds pressed{350};     // pressed look before the button goes down
  std::chrono::milliseconds after_wheel{350}; // the page's own smooth scrolling
  // A page may show a press's effect a little later (a framework's next
  // render, an editor's timer): a control's state, the focus, or typed text
  // is read again this often, at most this many times, before the press
  // counts as having changed nothing.
  std::chrono::milliseconds settle_step{50};
  int settle_steps = 40;
  // An editor redraws the lines the browser made for a typed text as its
  // own, or takes a paste it left unmarked, within this many steps.
  int redraw_steps = 10;
  // A toggle the page turns once its server answered is read again for as
  // long as the wait before a scan waits for what the press started, within
  // that wait's limits.
  browser::SettleLimits network;
};

// How the tools reach the page. `locked` runs the section with the scanner
// state locked and the host's lock let go, or fails with the poisoned text
// without running it; `pause` sleeps with the host's lock let go and the
// state unlocked. `hold` is the sleep taken inside a locked section, where
// the host's lock is already let go.
struct PointerSeam {
  std::function<Status(const std::function<Status(browser::ScannerState&)>&)> locked;
  std::function<void(Seconds)> pause;
  std::function<void(Seconds)> hold;
  PointerPauses pauses;
  // The clock the network's course after a press is read by.
  std::function<browser::SettleClock::time_point()> now = [] { return browser::SettleClock::now(); };
};

// The bound tab's session with the input runner on it, for one locked
// section: "no tab bound yet" without a bound tab, the attach failure when
// attaching fails.
Status on_bound_tab(browser::ScannerState& s, const PointerSeam& seam, const InputSteps& steps);

// The cursor glides to the box, shows the pressed look, `section` runs, and
// the cursor is released again whether the section succeeded or not. Without
// the cursor (switched off, or it did not move) only the section runs.
Status with_cursor(const PointerSeam& seam, const browser::Rect& box, const std::function<Status()>& section);

// The tools past argument reading act on one of these: the number, its
// mention, the box of the last scan, the DOM node behind it when the scan
// recorded one, and the other numbered elements that may lie inside it (a
// press must not land on one of those).
struct ElementRef {
  std::int64_t n = 0;
  std::string mention;  // "[7] (Save)", or "[7]" without a label
  browser::Rect box;
  std::optional<NodeRef> node;
  std::vector<InnerElement> inner;
};

// How a press ended: the tab is still there, or the page closed it in
// answer to the press.
enum class PressEnd { TabOpen, TabClosed };

// A press that ended, and for a check box, radio or switch that a single
// press was to change but that kept its state, that state.
struct PressDone {
  PressEnd end = PressEnd::TabOpen;
  std::optional<Toggle> unchanged;
};

// The click and hold_click section: the button pressed `count` times (held
// `hold` each time) on the element as it stands at that moment (the centre
// of the part in view, or the uncovered point nearest to it), inside the
// choreography. Fails naming what covers the element when nothing of it is
// left to press.
Result<PressDone> click_at(const PointerSeam& seam, const ElementRef& e, std::uint64_t count, Seconds hold);

// The input section. A drop-down gets its option chosen (`chosen` is set to
// the option's text); anything else a focus click, then, once the focus is
// known to be in a field of the element (in the very field, when the element
// draws one), select all, insert (or delete) and Enter. An editor (a field
// that another element draws, an editable region) must show the text as its
// own before Enter goes out.
Status type_at(const PointerSeam& seam, const ElementRef& e, std::string_view text, bool enter,
               std::optional<std::string>& chosen);

// A wheel turn at the box centre; with the cursor for an element, without
// it for the page.
Status wheel_at(const PointerSeam& seam, const browser::Rect& box, double dx, double dy, bool with_cursor_shown);

// The scroll probe under one locked section; none when the page cannot be
// asked, the poisoned text as the failure.
Result<std::optional<browser::ScrollProbe>> probe_locked(const PointerSeam& seam, const browser::Rect& box);

// The wheel step from the viewport of the last scan (600 before any scan).
Result<double> scroll_step_locked(const PointerSeam& seam, std::string_view direction);

// A shortcut pressed in the bound tab under one locked section.
Status press_shortcut(const PointerSeam& seam, const Shortcut& shortcut);

// The tools past argument reading, each giving its success record.
Result<Json> click_element(const PointerSeam& seam, const ElementRef& e, std::uint64_t count);
Result<Json> hold_element(const PointerSeam& seam, const ElementRef& e, double seconds);
Result<Json> type_into_element(const PointerSeam& seam, const ElementRef& e, const std::string& text, bool enter);
// Element 1 is the page. The box is read after the step, so it comes in as a
// Result whose failure counts only once the step was read.
Result<Json> scroll_surface(const PointerSeam& seam, std::int64_t n, const std::string& mention,
                            const Result<browser::Rect>& box, const std::string& direction);
Result<Json> press_keys(const PointerSeam& seam, const Json& value);

}  // namespace an::controller
