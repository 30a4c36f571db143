// Page text as the element tree writes it. The tree has marks of its own in
// its lines: "[n]" for an element's number, "\n" for a line break the page
// shows, and a line start for a new record. Page text that spelled one of
// them would make the model read an element or a line the page does not
// have, so every writer of tree text passes the page's words through here:
//   - a line break the page shows is written "\n";
//   - a backslash of the page's own is written "\\" (a typed "\n" reads
//     "\\n", never as a line break);
//   - a "[" before a digit is written "\[" ("Negative\[2]" is no number);
//   - any other character that could end a line (control characters, U+0085,
//     U+2028, U+2029) is written "\u" and four hex digits; a tab stays;
//   - inside an attribute's quotes, a quote is written "\"" (a value cannot
//     close its quotes and add a state such as `checked`).
// A line of loose text that starts as an element line would (with "<") is
// set off by the writer as `<text>...</text>`.
#pragma once

#include <string>
#include <string_view>

namespace an::tree {

void append_page_text(std::string& out, std::string_view text, bool in_quotes = false);

inline std::string escape_page_text(std::string_view text, bool in_quotes = false) {
  std::string out;
  append_page_text(out, text, in_quotes);
  return out;
}

}  // namespace an::tree
