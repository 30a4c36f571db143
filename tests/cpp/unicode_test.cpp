/*
 * Checks three helpers: trimming White_Space from both ends of a UTF-8 string, telling valid UTF-8
 * from invalid byte sequences, and changing letter case beyond ASCII.
 */
#include <gtest/gtest.h>

#include "lib/unicode.hpp"

TEST(Unicode, TrimValidityAndCase) {
  // Every White_Space character at both ends goes; inner ones and others stay.
  const std::string all_spaces =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
      "\xE2\x81\x9F\xE3\x80\x80";
  // Only the ends are trimmed, so the space and the no-break space inside the text stay exactly as
  // written.
  EXPECT_EQ(an::trim_unicode_space(all_spaces + "a \xC2\xA0 b" + all_spaces), "a \xC2\xA0 b");
  EXPECT_EQ(an::trim_unicode_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(an::trim_unicode_space(all_spaces), "");

  struct Case { const char* text; bool valid; };
  const Case cases[] = {
      {"plain", true}, {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xC3", false},
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(an::valid_utf8(c.text), c.valid) << c.text;

  // The expected text keeps "ß" as it is and lowers every capital sigma to "σ", whatever its place
  // in the word.
  EXPECT_EQ(an::unicode_lower("ÄÖÜ Straße ΣΑΣ"), "äöü straße σασ");
  // A byte that is not valid UTF-8 passes through unchanged while the letters around it change
  // case.
  EXPECT_EQ(an::unicode_upper("object é \xFF"), "OBJECT É \xFF");
}
