/*
 * Checks the text forms the an helpers give JSON values. These are the compact and pretty JSON
 * text, the float formatting, a display form with Python-style None/True/False, the truth test,
 * and a parser that refuses nesting past an::kMaxJsonDepth. Each test builds Json values directly
 * and compares exact strings or booleans.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lib/json.hpp"

using an::Json;

TEST(JsonText, FloatForms) {
  struct Case { double value; const char* text; };
  // Integral values keep a trailing ".0" up to 1e15, and 1e16 switches to exponent form. Small
  // values stay decimal down to 0.00001, and 1e-6 is already exponent form. Exponents carry no
  // leading zeros, and positive ones carry "+". Digits are the shortest that round-trip: 0.1+0.2
  // prints as 0.30000000000000004, and 1234567890123456.7 prints as the nearest double, ...6.8.
  const Case cases[] = {
      {0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {3.0, "3.0"}, {100.0, "100.0"},
      {0.1, "0.1"}, {0.5, "0.5"}, {3.25, "3.25"}, {-2.5, "-2.5"},
      {0.00001, "0.00001"}, {1e-6, "1e-6"}, {1.5e-7, "1.5e-7"}, {2.5e-10, "2.5e-10"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1e100, "1e+100"},
      {123456789.125, "123456789.125"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"},
      {1234567890123456.7, "1234567890123456.8"}, {12345678901234567.0, "1.2345678901234568e+16"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::format_float_text(c.value), c.text) << c.text;
}

TEST(JsonText, NonFiniteIsNull) {
  // Infinity and NaN have no JSON form, so both come out as the literal null instead of failing.
  EXPECT_EQ(an::to_json_text(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(an::to_json_text(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonText, IntegerEdges) {
  EXPECT_EQ(an::to_json_text(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(an::to_json_text(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonText, StringEscapes) {
  const std::string s = std::string("q\"b\\s/\b\t\n\f\r") + '\x01' + '\x1f' + "\x7f" + "\xc3\xa9";
  EXPECT_EQ(an::to_json_text(Json(s)), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
  // display_value gives a string's raw text, with no quotes or escapes.
  EXPECT_EQ(an::display_value(Json("say \"hi\"\n")), "say \"hi\"\n");
}

TEST(JsonText, OrderAndCompactness) {
  Json o = Json::object();
  o["b"] = 1;
  o["a"] = Json::array({true, nullptr, 2.0, "x"});
  o["c"] = Json::object();
  // Keys keep insertion order ("b" before "a"), and the compact form has no spaces at all.
  EXPECT_EQ(an::to_json_text(o), R"({"b":1,"a":[true,null,2.0,"x"],"c":{}})");
  // Pretty output indents two spaces per level and puts ": " after keys. Empty containers stay on
  // one line as {} or [].
  EXPECT_EQ(an::pretty_json_text(o),
            "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    2.0,\n    \"x\"\n  ],\n  \"c\": {}\n}");
  EXPECT_EQ(an::pretty_json_text(Json::array()), "[]");
}

TEST(JsonText, DisplayValue) {
  EXPECT_EQ(an::display_value(Json()), "None");
  EXPECT_EQ(an::display_value(Json(true)), "True");
  EXPECT_EQ(an::display_value(Json(false)), "False");
  EXPECT_EQ(an::display_value(Json(3.0)), "3.0");
  EXPECT_EQ(an::display_value(Json(-7)), "-7");
  EXPECT_EQ(an::display_value(Json("")), "");
  EXPECT_EQ(an::display_value(Json::array()), "[]");
  EXPECT_EQ(an::display_value(Json::object()), "{}");
  // Containers display as compact JSON text, with their strings quoted.
  EXPECT_EQ(an::display_value(Json::array({1, "a"})), "[1,\"a\"]");
}

TEST(JsonText, Truthiness) {
  // Zero counts as false in every numeric kind, as do the empty string, array and object. A single
  // space or a container holding a falsy element is still true.
  const Json falsy[] = {Json(), Json(false), Json(0), Json(0u), Json(0.0), Json(""), Json::array(), Json::object()};
  const Json truthy[] = {Json(true), Json(-1), Json(2u), Json(0.5), Json(" "), Json::array({0}), Json::object({{"a", 0}})};
  for (const auto& v : falsy) EXPECT_FALSE(an::is_truthy(v)) << an::to_json_text(v);
  for (const auto& v : truthy) EXPECT_TRUE(an::is_truthy(v)) << an::to_json_text(v);
}

TEST(JsonText, ParseRefusesDeepNesting) {
  // Brackets inside the string value must not upset the depth check, so the result equals a plain
  // Json::parse.
  EXPECT_EQ(an::parse_json(R"({"a":[1,{"b":"]]}}"}]})"), Json::parse(R"({"a":[1,{"b":"]]}}"}]})"));
  EXPECT_TRUE(an::parse_json("{not json").is_discarded());
  std::string deep(an::kMaxJsonDepth, '[');
  deep += std::string(an::kMaxJsonDepth, ']');
  // Exactly kMaxJsonDepth nested arrays is accepted, and one more level below is refused as
  // discarded.
  EXPECT_FALSE(an::parse_json(deep).is_discarded());
  std::string deeper = "[" + deep + "]";
  EXPECT_TRUE(an::parse_json(deeper).is_discarded());
  std::string bomb(200000, '[');
  EXPECT_TRUE(an::parse_json(bomb).is_discarded());
  // Brackets inside strings, escaped quotes included, do not count.
  std::string quoted = "[\"" + std::string(5000, '[') + "\\\"" + "\"]";
  EXPECT_FALSE(an::parse_json(quoted).is_discarded());
}
