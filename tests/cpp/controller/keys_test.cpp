/*
 * Checks how a keyboard value turns into browser key events. The value's text is trimmed and
 * lower-cased, split into names on '+', each name is resolved to a key record, and the parsed
 * shortcut is expanded into key-down and key-up events. The helper events_of runs parse_shortcut
 * and then shortcut_events, rendering each event as compact JSON. One string vector therefore
 * holds either the exact event order or the refusal message. The tables pin the modifier bits on
 * each event, the text field on typing keys and the editing command attached to a letter's
 * key-down.
 */
#include <gtest/gtest.h>

#include "controller/input_steps.hpp"
#include "controller/keys.hpp"

using namespace an;
using namespace an::controller;

namespace {

// The key events of a keyboard value as compact JSON texts, or the refusal.
std::vector<std::string> events_of(const Json& value) {
  // On failure only the error message is kept, prefixed with 'error: ', so each refusal case
  // compares against a one-element vector.
  auto shortcut = parse_shortcut(value);
  if (!shortcut) return {"error: " + shortcut.error().message};
  std::vector<std::string> out;
  // Events keep the order shortcut_events produced, which the expectations depend on.
  for (const Json& e : shortcut_events(*shortcut)) out.push_back(to_json_text(e));
  return out;
}

}  // namespace

// The cases pin how '+' is both separator and key. A '+' right after a separator is a key name, so
// 'ctrl++' gives ctrl and +. A trailing lone '+' is dropped, so 'a+' and 'ctrl+' give one name. In
// 'a++b' the second '+' starts the name '+b', which fails later when it is resolved.
TEST(Keys, ValuesSplitIntoNames) {
  struct Case { const char* text; std::vector<std::string> names; };
  const Case cases[] = {
      {"ctrl + a", {"ctrl", "a"}},
      {"ctrl++", {"ctrl", "+"}},
      {"+", {"+"}},
      {"a+", {"a"}},
      {"a++b", {"a", "+b"}},
      {"ctrl+", {"ctrl"}},
      {" \xe3\x80\x80shift\xc2\xa0+\tz ", {"shift", "z"}},  // ideographic and no-break spaces are white space
      {"", {}},
      {"+++", {"+", "+"}},
  };
  // The streamed text labels which case failed.
  for (const auto& c : cases) EXPECT_EQ(split_key_names(c.text), c.names) << c.text;
}

// Non-string values are rendered to their display text, so false and 0 become 'false' and '0',
// while a null value gives an empty string; lower-casing also covers letters beyond ASCII.
TEST(Keys, ValueTextIsDisplayTextTrimmedAndLowerCased) {
  EXPECT_EQ(keyboard_value_text(Json()), "");
  Json f = false, z = 0, s = "  Ctrl+Ä \n", greek = "\xce\xa3";  // Σ
  EXPECT_EQ(keyboard_value_text(f), "false");
  EXPECT_EQ(keyboard_value_text(z), "0");
  EXPECT_EQ(keyboard_value_text(s), "ctrl+\xc3\xa4");   // ä: beyond ASCII, whatever the C locale says
  EXPECT_EQ(keyboard_value_text(greek), "\xcf\x83");   // σ
}

// The KeySpec fields match the event fields key, code, text and key code, followed by the modifier
// bit. Aliases such as esc, return, pgdn, option and super resolve to the standard names. A
// shifted character such as '!' or '(' keeps its own key and text but takes the code and key code
// of the key it sits on. A letter outside the table, such as é, gets an empty code and key code 0.
TEST(Keys, NamesResolveToKeys) {
  struct Case { const char* name; KeySpec key; };
  const Case cases[] = {
      {"esc", {"Escape", "Escape", "", 27, 0}},
      {"return", {"Enter", "Enter", "\r", 13, 0}},
      {"space", {" ", "Space", " ", 32, 0}},
      {"pgdn", {"PageDown", "PageDown", "", 34, 0}},
      {"f12", {"F12", "F12", "", 123, 0}},
      {"option", {"Alt", "AltLeft", "", 18, kAltBit}},
      {"super", {"Meta", "MetaLeft", "", 91, kMetaBit}},
      {"control", {"Control", "ControlLeft", "", 17, kControlBit}},
      {"shift", {"Shift", "ShiftLeft", "", 16, kShiftBit}},
      {"a", {"a", "KeyA", "a", 65, 0}},
      {"z", {"z", "KeyZ", "z", 90, 0}},
      {"7", {"7", "Digit7", "7", 55, 0}},
      {"!", {"!", "Digit1", "!", 49, 0}},
      {"(", {"(", "Digit9", "(", 57, 0}},
      {")", {")", "Digit0", ")", 48, 0}},
      {"+", {"+", "Equal", "+", 187, 0}},
      {"?", {"?", "Slash", "?", 191, 0}},
      {"\"", {"\"", "Quote", "\"", 222, 0}},
      {"\\", {"\\", "Backslash", "\\", 220, 0}},
      {"\xc3\xa9", {"\xc3\xa9", "", "\xc3\xa9", 0, 0}},  // é
  };
  for (const auto& c : cases) {
    auto k = resolve_key_name(c.name);
    ASSERT_TRUE(k) << c.name;
    EXPECT_EQ(*k, c.key) << c.name;
  }
  // Unknown words, a multi-character name that starts with '+', the empty name and each of the
  // listed byte strings all fail to resolve.
  for (const char* bad : {"hello", "+b", "\x7f", "\xc2\x85", "\x01", "", "\xff"}) EXPECT_FALSE(resolve_key_name(bad)) << bad;
}

// Modifiers go down in the given order, each event carrying the running bit sum: for Control+Shift
// that is 2, then 10. The main key goes down and up with the full sum. Modifiers then come up in
// reverse, each key-up carrying the bits still held, so Shift up leaves 2 and Control up leaves 0.
// Shift alone upper-cases the key and its text, 'a' becoming 'A'; with Control or Alt held, the
// text field is left out.
TEST(Keys, ShortcutsSendExactEventsInOrder) {
  struct Case { Json value; std::vector<std::string> events; };
  const Case cases[] = {
      {"Enter",
       {R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"modifiers":0,"text":"\r"})",
        R"({"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"modifiers":0})"}},
      {"Control+Shift+a",
       {R"({"type":"keyDown","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
        R"({"type":"keyDown","key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":10})",
        R"({"type":"keyDown","key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":10})",
        R"({"type":"keyUp","key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":10})",
        R"({"type":"keyUp","key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":2})",
        R"({"type":"keyUp","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})"}},
      {"ctrl+a",
       {R"({"type":"keyDown","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
        R"({"type":"keyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2,"commands":["selectAll"]})",
        R"({"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":2})",
        R"({"type":"keyUp","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})"}},
      {"shift+a",
       {R"({"type":"keyDown","key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":8})",
        R"({"type":"keyDown","key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":8,"text":"A"})",
        R"({"type":"keyUp","key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":8})",
        R"({"type":"keyUp","key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"modifiers":0})"}},
      {"+",
       {R"({"type":"keyDown","key":"+","code":"Equal","windowsVirtualKeyCode":187,"nativeVirtualKeyCode":187,"modifiers":0,"text":"+"})",
        R"({"type":"keyUp","key":"+","code":"Equal","windowsVirtualKeyCode":187,"nativeVirtualKeyCode":187,"modifiers":0})"}},
      {"a+",
       {R"({"type":"keyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":0,"text":"a"})",
        R"({"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"modifiers":0})"}},
      {"alt+c",
       {R"({"type":"keyDown","key":"Alt","code":"AltLeft","windowsVirtualKeyCode":18,"nativeVirtualKeyCode":18,"modifiers":1})",
        R"({"type":"keyDown","key":"c","code":"KeyC","windowsVirtualKeyCode":67,"nativeVirtualKeyCode":67,"modifiers":1})",
        R"({"type":"keyUp","key":"c","code":"KeyC","windowsVirtualKeyCode":67,"nativeVirtualKeyCode":67,"modifiers":1})",
        R"({"type":"keyUp","key":"Alt","code":"AltLeft","windowsVirtualKeyCode":18,"nativeVirtualKeyCode":18,"modifiers":0})"}},
      {"ctrl+",
       {R"({"type":"keyDown","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":2})",
        R"({"type":"keyUp","key":"Control","code":"ControlLeft","windowsVirtualKeyCode":17,"nativeVirtualKeyCode":17,"modifiers":0})"}},
      {"",
       {R"(error: keyboard needs a key in `value` - e.g. "esc", "enter" or "ctrl+a")"}},
      {" \t ", {R"(error: keyboard needs a key in `value` - e.g. "esc", "enter" or "ctrl+a")"}},
      {nullptr, {R"(error: keyboard needs a key in `value` - e.g. "esc", "enter" or "ctrl+a")"}},
      {"Ctrl+Shift+Alt+A", {"error: 'ctrl+shift+alt+a' has 4 keys - a shortcut is at most 3, joined with '+'"}},
      {"hello",
       {"error: unknown key 'hello' in 'hello' - use a named key (esc, enter, tab, space, backspace, delete, up, down, "
        "left, right, home, end, pageup, pagedown, f1-f12), a modifier (ctrl, cmd, alt, shift) or a single "
        "character. `keyboard` presses keys; to type text use `input`."}},
      {false,
       {"error: unknown key 'false' in 'false' - use a named key (esc, enter, tab, space, backspace, delete, up, down, "
        "left, right, home, end, pageup, pagedown, f1-f12), a modifier (ctrl, cmd, alt, shift) or a single "
        "character. `keyboard` presses keys; to type text use `input`."}},
  };
  for (const auto& c : cases) {
    // The value is printed as JSON so that null and false cases, which have no text of their own,
    // are labelled too.
    SCOPED_TRACE(to_json_text(c.value));
    EXPECT_EQ(events_of(c.value), c.events);
  }
  // cases[1] is 'Control+Shift+a': the parsed text keeps the names as spelled, lower-cased and
  // joined with '+', rather than turning them into the standard names.
  auto a = parse_shortcut(cases[1].value);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "control+shift+a");
  Json spaced = "Ctrl + A";
  EXPECT_EQ(parse_shortcut(spaced)->text, "ctrl+a");
  // 'a++b' splits into 'a' and '+b', so the refusal names the second part, which shows that names
  // are resolved after the split.
  Json unknown_late = "a++b";
  EXPECT_NE(parse_shortcut(unknown_late).error().message.find("unknown key '+b' in 'a++b'"), std::string::npos);
}

TEST(Keys, EditingCommandsFollowTheModifiers) {
  struct Case { const char* value; const char* command; };  // the command on the letter's key-down
  const Case cases[] = {
      {"ctrl+a", "selectAll"}, {"cmd+c", "copy"},    {"meta+v", "paste"},     {"ctrl+x", "cut"},
      {"ctrl+y", "redo"},      {"cmd+z", "undo"},    {"cmd+shift+z", "redo"}, {"ctrl+shift+a", nullptr},
      {"ctrl+alt+z", nullptr}, {"shift+z", nullptr}, {"ctrl+b", nullptr},     {"z", nullptr},
  };
  for (const auto& c : cases) {
    Json v = c.value;
    auto s = parse_shortcut(v);
    ASSERT_TRUE(s) << c.value;
    auto events = shortcut_events(*s);
    // Every modifier sends one key-down before the last key, so the letter's key-down sits at
    // index keys.size() - 1; for 'ctrl+a' that is index 1.
    const Json& letter_down = events[s->keys.size() - 1];
    // A key-down that holds Control, Meta or Alt must not carry text, so the shortcut does not
    // type its letter.
    EXPECT_FALSE(letter_down.contains("text") && (letter_down["modifiers"].get<int>() & (kControlBit | kMetaBit | kAltBit)))
        << c.value;
    // Only the listed combinations give commands. Adding Shift turns cmd+z into redo but leaves
    // ctrl+a with none, and adding Alt to ctrl+z gives none.
    if (c.command)
      EXPECT_EQ(letter_down.value("commands", Json()), Json::array({c.command})) << c.value;
    else
      EXPECT_FALSE(letter_down.contains("commands")) << c.value;
  }
  // In 'cmd+shift+z', event 2 is the letter's key-down after two modifier key-downs. Shift
  // upper-cases the key to 'Z', and the sum is 12, which after Shift's 8 leaves 4 for the Meta
  // bit.
  Json csz = "cmd+shift+z";
  auto s = parse_shortcut(csz);
  EXPECT_EQ(shortcut_events(*s)[2]["key"], "Z");
  EXPECT_EQ(shortcut_events(*s)[2]["modifiers"], 12);
}
