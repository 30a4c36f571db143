/*
 * Turns a keyboard action's value into a Shortcut, then into the parameter objects of its key
 * events. parse_shortcut lower-cases and trims the value, split_key_names cuts it at '+', and
 * resolve_key_name looks each name up in the named-key table, then the modifier table, then reads
 * it as one printable character. It returns a shortcut only when every name resolves.
 * shortcut_events walks the keys down in order, adding each modifier bit to a running mask, then
 * up in reverse, removing it, and key_event_params builds each event under that mask.
 */
#include "controller/keys.hpp"

#include <array>

#include <fmt/format.h>
#include <utf8proc.h>

#include "lib/unicode.hpp"

namespace an::controller {

namespace {

// A name the model may write for a non-character key; only Enter and Space produce text on
// key-down.
struct NamedKey {
  std::array<std::string_view, 2> aliases;  // the second may be empty
  std::string_view key, code;
  std::int64_t virtual_code;
  std::string_view text;
};

// Searched first by resolve_key_name; no alias here is one character long, so single letters and
// symbols always reach the character case instead.
constexpr NamedKey kNamedKeys[] = {
    {{"esc", "escape"}, "Escape", "Escape", 27, ""},
    {{"enter", "return"}, "Enter", "Enter", 13, "\r"},
    {{"tab", ""}, "Tab", "Tab", 9, ""},
    {{"space", ""}, " ", "Space", 32, " "},
    {{"backspace", ""}, "Backspace", "Backspace", 8, ""},
    {{"delete", "del"}, "Delete", "Delete", 46, ""},
    {{"up", ""}, "ArrowUp", "ArrowUp", 38, ""},
    {{"down", ""}, "ArrowDown", "ArrowDown", 40, ""},
    {{"left", ""}, "ArrowLeft", "ArrowLeft", 37, ""},
    {{"right", ""}, "ArrowRight", "ArrowRight", 39, ""},
    {{"home", ""}, "Home", "Home", 36, ""},
    {{"end", ""}, "End", "End", 35, ""},
    {{"pageup", "pgup"}, "PageUp", "PageUp", 33, ""},
    {{"pagedown", "pgdn"}, "PageDown", "PageDown", 34, ""},
    {{"f1", ""}, "F1", "F1", 112, ""},
    {{"f2", ""}, "F2", "F2", 113, ""},
    {{"f3", ""}, "F3", "F3", 114, ""},
    {{"f4", ""}, "F4", "F4", 115, ""},
    {{"f5", ""}, "F5", "F5", 116, ""},
    {{"f6", ""}, "F6", "F6", 117, ""},
    {{"f7", ""}, "F7", "F7", 118, ""},
    {{"f8", ""}, "F8", "F8", 119, ""},
    {{"f9", ""}, "F9", "F9", 120, ""},
    {{"f10", ""}, "F10", "F10", 121, ""},
    {{"f11", ""}, "F11", "F11", 122, ""},
    {{"f12", ""}, "F12", "F12", 123, ""},
};

// A modifier name; `code` is always the left-hand key, and `bit` is OR-ed into the event mask
// while the key is down.
struct ModifierKey {
  std::array<std::string_view, 5> aliases;  // unused places are empty
  std::string_view key, code;
  std::int64_t virtual_code;
  std::uint8_t bit;
};

// Shift lists one alias, and the rest of its array stays empty, which has_alias skips.
constexpr ModifierKey kModifierKeys[] = {
    {{"shift"}, "Shift", "ShiftLeft", 16, kShiftBit},
    {{"ctrl", "control"}, "Control", "ControlLeft", 17, kControlBit},
    {{"alt", "option", "opt"}, "Alt", "AltLeft", 18, kAltBit},
    {{"cmd", "command", "meta", "win", "super"}, "Meta", "MetaLeft", 91, kMetaBit},
};

// Each pair holds the unshifted then the shifted character, and either one matches: ',' and '<'
// both give Comma with virtual code 188.
constexpr PunctuationKey kPunctuationKeys[] = {
    {"`~", "Backquote", 192},   {"-_", "Minus", 189},       {"=+", "Equal", 187},
    {"[{", "BracketLeft", 219}, {"]}", "BracketRight", 221}, {"\\|", "Backslash", 220},
    {";:", "Semicolon", 186},   {"'\"", "Quote", 222},      {",<", "Comma", 188},
    {".>", "Period", 190},      {"/?", "Slash", 191},
};

// Index i is the digit whose key gives the character: ')' is 0 and gives Digit0, '!' is 1 and
// gives Digit1.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

constexpr std::string_view kNoKeyText = "keyboard needs a key in `value` - e.g. \"esc\", \"enter\" or \"ctrl+a\"";

template <std::size_t N>
bool has_alias(const std::array<std::string_view, N>& aliases, std::string_view name) {
  for (auto a : aliases)
    if (!a.empty() && a == name) return true;
  return false;
}

// The one scalar value `s` consists of, or none (empty, longer, or not UTF-8).
std::optional<std::int32_t> single_scalar(std::string_view s) {
  if (s.empty()) return std::nullopt;
  utf8proc_int32_t cp = -1;
  // utf8proc_iterate decodes one scalar and returns the bytes it used, or a negative error.
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            static_cast<utf8proc_ssize_t>(s.size()), &cp);
  // Requiring the whole string to be used rejects "ab", where n is 1 but the size is 2.
  if (n <= 0 || static_cast<std::size_t>(n) != s.size()) return std::nullopt;
  return cp;
}

// The editing command a Control or Meta press of a letter carries; with Shift only z has one
// (redo), and the key must be a single byte.
std::string_view command_for(const KeySpec& key, std::uint8_t modifiers) {
  const bool shift = modifiers & kShiftBit;
  if (key.key.size() != 1) return {};
  switch (key.key[0]) {
    case 'a': return shift ? "" : "selectAll";
    case 'c': return shift ? "" : "copy";
    case 'v': return shift ? "" : "paste";
    case 'x': return shift ? "" : "cut";
    case 'y': return shift ? "" : "redo";
    case 'z': return shift ? "redo" : "undo";
    default: return {};
  }
}

}  // namespace

std::string keyboard_value_text(const Json& value) {
  // Null gives "", which parse_shortcut refuses with kNoKeyText.
  if (value.is_null()) return {};
  return unicode_lower(trim_unicode_space(display_value(value)));
}

std::vector<std::string> split_key_names(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  // Trace of "a+++b": 'a', a '+' that ends "a", a '+' that starts a name, a '+' that ends "+",
  // then 'b', giving ["a", "+", "b"]; a trailing "a+" gives only ["a"].
  for (std::size_t i = 0; i < text.size();) {
    // A nonzero result is the byte width of the space at i, skipped whole so a multi-byte space is
    // not split.
    if (std::size_t sp = unicode_space_at(text, i)) {
      i += sp;
      continue;
    }
    if (text[i] == '+' && !current.empty()) {
      names.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(text[i]);
    }
    ++i;
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

std::optional<int> shifted_digit_index(std::string_view c) {
  if (c.size() != 1) return std::nullopt;
  auto pos = kShiftedDigits.find(c[0]);
  if (pos == std::string_view::npos) return std::nullopt;
  return static_cast<int>(pos);
}

std::optional<PunctuationKey> find_punctuation_key(std::string_view c) {
  if (c.size() != 1) return std::nullopt;
  for (const auto& row : kPunctuationKeys)
    if (row.pair.find(c[0]) != std::string_view::npos) return row;
  return std::nullopt;
}

std::optional<KeySpec> resolve_key_name(std::string_view name) {
  for (const auto& row : kNamedKeys)
    if (has_alias(row.aliases, name))
      return KeySpec{std::string(row.key), std::string(row.code), std::string(row.text), row.virtual_code, 0};
  for (const auto& row : kModifierKeys)
    if (has_alias(row.aliases, name))
      return KeySpec{std::string(row.key), std::string(row.code), "", row.virtual_code, row.bit};

  auto cp = single_scalar(name);
  // Refuses the C0 controls, DEL and the C1 range, and any space; other scalars, multi-byte ones
  // included, are accepted.
  if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F) || unicode_space_at(name, 0)) return std::nullopt;
  // Any other accepted character keeps an empty code and virtual code 0 unless a branch below
  // fills them.
  KeySpec k{std::string(name), "", std::string(name), 0, 0};
  // "a" gives code "KeyA" and virtual code 65, the upper-case letter's value.
  if (*cp >= 'a' && *cp <= 'z') {
    const char upper = static_cast<char>(*cp - 'a' + 'A');
    k.code = fmt::format("Key{}", upper);
    k.virtual_code = upper;
  } else if (*cp >= '0' && *cp <= '9') {
    k.code = fmt::format("Digit{}", name);
    k.virtual_code = *cp;
  } else if (auto i = shifted_digit_index(name)) {
    k.code = fmt::format("Digit{}", *i);
    k.virtual_code = 48 + *i;
  } else if (auto p = find_punctuation_key(name)) {
    k.code = std::string(p->code);
    k.virtual_code = p->virtual_code;
  }
  return k;
}

Result<Shortcut> parse_shortcut(const Json& value) {
  const std::string text = keyboard_value_text(value);
  std::vector<std::string> names = split_key_names(text);
  if (names.empty()) return fail(ErrorKind::Value, std::string(kNoKeyText));
  // kMaxShortcutKeys is 3, so "ctrl+shift+alt+a" is refused, and the message quotes the
  // lower-cased text.
  if (names.size() > kMaxShortcutKeys)
    return failf(ErrorKind::Value, "'{}' has {} keys - a shortcut is at most {}, joined with '+'", text, names.size(),
                 kMaxShortcutKeys);
  Shortcut out;
  for (const auto& name : names) {
    auto key = resolve_key_name(name);
    // Stops at the first unknown name; no Shortcut is returned, so nothing gets pressed.
    if (!key)
      return failf(ErrorKind::Value,
                   "unknown key '{}' in '{}' - use a named key (esc, enter, tab, space, backspace, delete, up, down, "
                   "left, right, home, end, pageup, pagedown, f1-f12), a modifier (ctrl, cmd, alt, shift) or a "
                   "single character. `keyboard` presses keys; to type text use `input`.",
                   name, text);
    out.keys.push_back(std::move(*key));
  }
  // Rebuilt from the names, so spaces drop out: " Ctrl + A " reports "ctrl+a".
  out.text = fmt::format("{}", fmt::join(names, "+"));
  return out;
}

Json key_event_params(std::string_view type, const KeySpec& key, std::uint8_t modifiers) {
  std::string sent = key.key;
  // Shift upper-cases only ASCII letter keys: shift+a sends key "A" and, with no other modifier,
  // text "A".
  const bool upper = (modifiers & kShiftBit) && sent.size() == 1 && sent[0] >= 'a' && sent[0] <= 'z';
  if (upper) sent[0] = static_cast<char>(sent[0] - 'a' + 'A');
  Json p = Json::object();
  p["type"] = std::string(type);
  p["key"] = sent;
  p["code"] = key.code;
  p["windowsVirtualKeyCode"] = key.virtual_code;
  p["nativeVirtualKeyCode"] = key.virtual_code;
  p["modifiers"] = static_cast<int>(modifiers);
  // Key-up events carry neither text nor commands.
  if (type != "keyDown") return p;
  const bool chord = modifiers & (kAltBit | kControlBit | kMetaBit);
  // Alt, Control or Meta suppress text, so ctrl+a types nothing, while Shift alone keeps it.
  if (!chord && !key.text.empty()) p["text"] = upper ? sent : key.text;
  // Commands go only with Control or Meta and without Alt.
  if ((modifiers & (kControlBit | kMetaBit)) && !(modifiers & kAltBit))
    if (auto command = command_for(key, modifiers); !command.empty()) p["commands"] = Json::array({std::string(command)});
  return p;
}

std::vector<Json> shortcut_events(const Shortcut& shortcut) {
  std::vector<Json> events;
  // Trace for ctrl+shift+z: downs of Control (mask 2), Shift (10) and z (10, command "redo"); then
  // ups of z (10), Shift (2) and Control (0).
  std::uint8_t mask = 0;
  for (const auto& k : shortcut.keys) {
    mask |= k.modifier_bit;
    events.push_back(key_event_params("keyDown", k, mask));
  }
  for (auto it = shortcut.keys.rbegin(); it != shortcut.keys.rend(); ++it) {
    mask &= static_cast<std::uint8_t>(~it->modifier_bit);
    events.push_back(key_event_params("keyUp", *it, mask));
  }
  return events;
}

// Unlike key_event_params it sends no modifiers and uses the name as both key and code.
Json plain_key_params(std::string_view type, std::string_view name, std::int64_t virtual_code, std::string_view text) {
  Json p = Json::object();
  p["type"] = std::string(type);
  p["key"] = std::string(name);
  p["code"] = std::string(name);
  p["windowsVirtualKeyCode"] = virtual_code;
  p["nativeVirtualKeyCode"] = virtual_code;
  if (type == "keyDown" && !text.empty()) p["text"] = std::string(text);
  return p;
}

// Both dereferences hold: "ctrl" is in the modifier table and "a" takes the letter case, so
// neither lookup can come back empty.
Shortcut select_all_shortcut() { return Shortcut{"ctrl+a", {*resolve_key_name("ctrl"), *resolve_key_name("a")}}; }

}  // namespace an::controller
