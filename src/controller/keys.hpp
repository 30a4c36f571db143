// Key names as the model writes them ("esc", "ctrl+a", "cmd+shift+z") turned
// into the key events the browser expects, and the exact parameters of each
// "Input.dispatchKeyEvent". Pure: nothing here talks to the browser, so the
// key orders and parameters are tested as tables.
//
// Every name of a shortcut is resolved before anything is sent, so a rejected
// shortcut never leaves a key held down in the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

// Bits of the protocol's "modifiers" parameter.
enum ModifierBit : std::uint8_t { kAltBit = 1, kControlBit = 2, kMetaBit = 4, kShiftBit = 8 };

// One resolved key.
struct KeySpec {
  std::string key;           // sent as "key"
  std::string code;          // the physical key ("KeyA"); may be empty
  std::string text;          // the character produced on key-down; may be empty
  std::int64_t virtual_code = 0;  // both "windowsVirtualKeyCode" and "nativeVirtualKeyCode"
  std::uint8_t modifier_bit = 0;  // 0 for an ordinary key

  bool operator==(const KeySpec&) const = default;
};

// A shortcut ready to press: the names joined with "+" (what the result
// reports) and their keys in the order they go down.
struct Shortcut {
  std::string text;
  std::vector<KeySpec> keys;
};

inline constexpr std::size_t kMaxShortcutKeys = 3;

// The "value" of a keyboard action as the names are read from it: its
// display text, trimmed and lower-cased with the full Unicode mapping (null,
// the absent value, gives "").
std::string keyboard_value_text(const Json& value);

// The key names of a value text: white space dropped anywhere, "+" ends a
// name, but a "+" that would start a name is the name's first character.
std::vector<std::string> split_key_names(std::string_view text);

// The position of c in ")!@#$%^&*(" (the digit that gives it with Shift).
std::optional<int> shifted_digit_index(std::string_view c);

struct PunctuationKey {
  std::string_view pair;  // unshifted and shifted character of one key
  std::string_view code;
  std::int64_t virtual_code;
};
// The first punctuation key that produces the (one-byte) character.
std::optional<PunctuationKey> find_punctuation_key(std::string_view c);

// A named key, a modifier or a single character; none for anything else.
std::optional<KeySpec> resolve_key_name(std::string_view name);

// The shortcut of a keyboard action's "value", or the refusal the model
// reads (no key, too many keys, an unknown name). Sends nothing.
Result<Shortcut> parse_shortcut(const Json& value);

// The parameters of one "Input.dispatchKeyEvent" ("keyDown" or "keyUp") for
// the key under the current modifier mask.
Json key_event_params(std::string_view type, const KeySpec& key, std::uint8_t modifiers);

// The key events of a shortcut, in the order they are sent: key-downs in
// order, each carrying its own modifier bit, then key-ups in reverse, each
// without its own bit.
std::vector<Json> shortcut_events(const Shortcut& shortcut);

// One press of a key without modifiers, as the input tool sends Backspace
// and Enter: "code" repeats the key name, "text" only on the key-down.
Json plain_key_params(std::string_view type, std::string_view name, std::int64_t virtual_code,
                      std::string_view text = {});

// The select-all press the input tool sends before it types into an
// editor: Control and A as a person presses them, so that the editor's own
// key handler selects its whole text (its key field holds only what is
// selected, and selecting that selects nothing). A native field is selected
// by its own selection instead, which no page can take for itself.
Shortcut select_all_shortcut();

}  // namespace an::controller
