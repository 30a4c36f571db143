// run_script's text rules without a browser: cleaning, probing, wrapping,
// the exception line, the size cap and the messages.
#include <gtest/gtest.h>

#include "controller/run_script/script_text.hpp"

using an::Json;
using namespace an::controller;

// Cleaning removes a trailing "//" comment only when no quote character follows the "//", and also
// removes whole comment lines at the end. It then strips the final unbroken run of ";". A text
// that is only a comment is kept, and a text of only ";" becomes empty.
TEST(ScriptText, CleaningDropsTrailingCommentsAndSemicolons) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"document.title", "document.title"},
      {"document.title;", "document.title"},
      {"document.title;;;", "document.title"},
      {"document.title;; ;", "document.title;;"},                // only the last run of ";" goes
      {"document.title; // the title", "document.title"},
      {"document.title;   // the title  ", "document.title"},
      {"a = 1\n// note\n   // more", "a = 1"},
      {"a;\n// note", "a"},
      {"x; // it's quoted", "x; // it's quoted"},        // a quote may open a string: left alone
      {"x; // say \"hi\"", "x; // say \"hi\""},
      {"x; // `tpl`", "x; // `tpl`"},
      {"fetch('http://a.test/x')", "fetch('http://a.test/x')"},
      {"location.href = 'https://a.test'; ", "location.href = 'https://a.test'"},
      {"x // no semicolon before", "x // no semicolon before"},
      {"// only a comment", "// only a comment"},
      {";;;", ""},
      {"a;\n b; // c", "a;\n b"},
      {"const a = 1;\nreturn a // end", "const a = 1;\nreturn a // end"},
  };
  // The script text is streamed so that the failing input shows in the report.
  for (const auto& k : cases) EXPECT_EQ(clean_script(k.in), k.out) << "script: " << k.in;
}

// The text goes on its own lines inside parentheses, escaped as a JS string literal for new
// Function. The trailing ", true" makes the probe evaluate to true when the body compiles.
TEST(ScriptText, ProbeCompilesTheParenthesisedTextAsAFunctionBody) {
  EXPECT_EQ(syntax_probe_expression("document.title"), R"JS((new Function("(\ndocument.title\n)"), true))JS");
  EXPECT_EQ(syntax_probe_expression("a[\"b\"]\t\\"), R"JS((new Function("(\na[\"b\"]\t\\\n)"), true))JS");
}

// Expressions are raced as the parenthesised cleaned text, and statements as the raw text inside
// an async arrow function. Both race a timer that rejects after 10000 ms.
TEST(ScriptText, WrappingRacesTheScriptAgainstTheLimit) {
  const std::string race_tail =
      ", new Promise((_, reject) => setTimeout(() => reject(new Error('stopped after 10s without finishing - work "
      "that never settles')), 10000))])";
  EXPECT_EQ(wrapped_script(true, "document.title", "document.title; // t"),
            "Promise.race([(\ndocument.title\n)" + race_tail);
  // Statements run as the model wrote them: trailing comments and ";" are valid there.
  EXPECT_EQ(wrapped_script(false, "const a = 1; return a", " const a = 1; return a; // a\n"),
            "Promise.race([(async () => {\n const a = 1; return a; // a\n\n})()" + race_tail);
  // page_ms sets the timer and stated_seconds sets the wording independently, so 250 ms is
  // reported as "1s".
  ScriptLimits small;
  small.page_ms = 250;
  small.stated_seconds = 1;
  EXPECT_NE(wrapped_script(true, "1", "1", small).find("stopped after 1s without finishing"), std::string::npos);
  EXPECT_NE(wrapped_script(true, "1", "1", small).find("')), 250))])"), std::string::npos);
}

// The __MAX__ placeholder must be fully replaced, and the 30000-character cap must appear exactly
// twice in the converter's text.
TEST(ScriptText, ConverterCarriesTheCapTwice) {
  std::string js = value_converter_script();
  EXPECT_EQ(js.find("__MAX__"), std::string::npos);
  auto first = js.find("30000");
  ASSERT_NE(first, std::string::npos);
  auto second = js.find("30000", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(js.find("30000", second + 1), std::string::npos);
  EXPECT_TRUE(js.starts_with("function () {"));
}

// Only the first line of an exception description is kept, split at \n or \r\n. A description that
// starts with a newline therefore gives "". Without a description, a string value, a null shown as
// "None", a number, or an unserializableValue is used, then the details text, then "script threw".
TEST(ScriptText, ExceptionLine) {
  struct Case { const char* reply; std::optional<std::string> line; };
  const Case cases[] = {
      {R"({"result":{"type":"number","value":1}})", std::nullopt},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"TypeError: x is not a function\n    at <anonymous>:1:1"}}})",
       "TypeError: x is not a function"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: a\r\nb"}}})", "Error: a"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"type":"string","value":"plain words"}}})", "plain words"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"type":"object","value":null}}})", "None"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"type":"number","value":7}}})", "7"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"type":"number","unserializableValue":"NaN"}}})", "NaN"},
      {R"({"exceptionDetails":{"text":"Uncaught SyntaxError"}})", "Uncaught SyntaxError"},
      {R"({"exceptionDetails":{}})", "script threw"},
      {R"({"exceptionDetails":{"exception":{"description":"\nsecond line"}}})", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(describe_script_exception(an::parse_json(k.reply)), k.line) << k.reply;
}

// A plain value is passed through, and a string unserializableValue such as NaN or 12n comes back
// as a string. Undefined, a non-string unserializableValue, or no result at all gives null.
TEST(ScriptText, ResultValue) {
  struct Case { const char* reply; const char* value; };
  const Case cases[] = {
      {R"({"result":{"type":"string","value":"t"}})", R"("t")"},
      {R"({"result":{"type":"object","subtype":"null","value":null}})", "null"},
      {R"({"result":{"type":"undefined"}})", "null"},
      {R"({"result":{"type":"number","unserializableValue":"NaN"}})", R"("NaN")"},
      {R"({"result":{"type":"bigint","unserializableValue":"12n"}})", R"("12n")"},
      {R"({"result":{"type":"number","unserializableValue":5}})", "null"},
      {R"({})", "null"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(an::to_json_text(script_result_value(an::parse_json(k.reply))), k.value) << k.reply;
}

// The cap is 30000 characters, counted by code point: 30001 two-byte characters keep 60000 bytes
// and drop 1. A page cut marker reports __cut − 30000 as dropped: 45000 drops 15000, while 10
// drops nothing. A one-string array serialises to 29999 + 4 = 30003 characters, so it is cut to
// 30000 characters with 3 dropped.
TEST(ScriptText, SizeCapCountsScalarValuesAndHonoursThePageCut) {
  struct Case { Json in; Json out; std::uint64_t dropped; };
  std::string e_acute;
  for (int i = 0; i < 30001; ++i) e_acute += "\xC3\xA9";
  const Case cases[] = {
      {std::string(45000, 'a'), std::string(30000, 'a'), 15000},
      {std::string(30000, 'a'), std::string(30000, 'a'), 0},
      {e_acute, e_acute.substr(0, 60000), 1},                                  // counted in characters, not bytes
      {Json{{"__cut", 45000}, {"text", "head"}}, "head", 15000},               // cut in the page
      {Json{{"__cut", 10}, {"text", "head"}}, "head", 0},
      {Json{{"__cut", -1}, {"text", "head"}}, Json{{"__cut", -1}, {"text", "head"}}, 0},  // not a marker
      {Json{{"a", 1}}, Json{{"a", 1}}, 0},                                     // the value itself stays
      {nullptr, nullptr, 0},
      {Json::array({std::string(29999, 'b')}), ("[\"" + std::string(29998, 'b')), 3},  // JSON text cut
  };
  for (const auto& k : cases) {
    CappedValue got = cap_script_value(k.in);
    EXPECT_EQ(got.value, k.out) << an::to_json_text(k.in).substr(0, 40);
    EXPECT_EQ(got.dropped, k.dropped) << an::to_json_text(k.in).substr(0, 40);
  }
}

// Only a null result adds the nothing-returned hint, so false and strings do not. A non-zero
// dropped count adds the cut note with that count.
TEST(ScriptText, Messages) {
  EXPECT_EQ(script_success_message(2, {Json("x"), 0}), "ran in tab [2]");
  EXPECT_EQ(script_success_message(1, {Json(false), 0}), "ran in tab [1]");
  EXPECT_EQ(script_success_message(1, {nullptr, 0}),
            "ran in tab [1] - result is null: nothing matched, or, in code with statements, nothing was returned "
            "(`return` hands a value back)");
  EXPECT_EQ(script_success_message(3, {Json("x"), 15000}),
            "ran in tab [3] - result cut at 30000 characters (15000 more dropped): return less - pick fields, slice "
            "text, or page through it");
  EXPECT_EQ(script_error_message(2, "Error: boom"), "script error in tab [2]: Error: boom");
  EXPECT_EQ(endless_loop_message(), "stopped after 10s without finishing - an endless loop");
}
