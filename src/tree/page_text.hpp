// Page text as the element tree writes it. The tree has marks of its own in
// its lines: "<" for an element's tag, "[n]" for its number, quotes around an
// attribute's value, "\n" for a line break the page shows, and a line start
// for a new record. Page text that spelled one of them would make the model
// read an element, a state or a line the page does not have, so every writer
// of tree text passes the page's words through here, as an HTML serializer
// never lets text read as markup:
//   - a "<" is written "\<" ("\<page scrollable>" is no page marker);
//   - a line break the page shows is written "\n";
//   - a backslash of the page's own is written "\\" (a typed "\n" reads
//     "\\n", never as a line break);
//   - a "[" before a digit is written "\[" ("Negative\[2]" is no number);
//   - inside an attribute's quotes, a quote is written "\"" (a value cannot
//     close its quotes and add a state such as `checked`);
//   - a character whose compatibility form is one of these marks (the
//     fullwidth "［" and "＜", the small "﹤") reads as the mark, so it is
//     escaped where the mark is, with a backslash before it as it stands;
//   - any other character that could end a line (control characters, U+0085,
//     U+2028, U+2029) is written "\u" and four hex digits; a tab stays.
// A tag name the page chose is written only in the characters of the tree's
// own tags (ASCII letters, digits, "-" and "_"); any other is "\u" and four
// hex digits, or "\U" and eight past U+FFFF.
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

// A tag ends in "…" when the scanner cut it; the mark stays as it is.
void append_tag_name(std::string& out, std::string_view tag);

}  // namespace an::tree
