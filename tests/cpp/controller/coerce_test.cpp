// Element lookup and argument coercion: what the model's loosely typed
// arguments turn into, and the texts that send it back to the latest tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/coerce.hpp"
#include "lib/number_text.hpp"

using namespace an;
using namespace an::controller;

namespace {

// The bounds that out-of-range numbers saturate to; NaN and infinity exercise the float paths.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Elements [1] to [40], each with a box.
Json forty_elements() {
  // Keys are decimal texts, as in a scanned mapping, and each entry has the four-number rect that
  // element_rect needs.
  Json m = Json::object();
  for (int i = 1; i <= 40; ++i)
    m[std::to_string(i)] = Json{{"index", i}, {"tag", "div"}, {"role", "generic"}, {"name", ""}, {"rect", {0, 0, 10, 10}}};
  return m;
}

}  // namespace

// Numbers saturate at the int64 bounds and floats truncate toward zero. A text is read only as an
// optionally signed decimal integer: text past the range, with a point or with an exponent is
// refused. NaN, null, arrays and objects are refused too.
TEST(Coerce, JsonAsIntReadsLooseIntegers) {
  struct Case {
    const char* name;
    Json value;
    std::optional<std::int64_t> want;
  };
  // Surrounding Unicode blanks such as U+00A0 and U+3000 are trimmed like ASCII spaces.
  const Case cases[] = {
      {"integer", 12, 12},
      {"text", "12", 12},
      {"text with a sign and blanks", " +12 ", 12},
      {"text with Unicode blanks", "\u00a0-7\u3000", -7},
      {"float", 12.0, 12},
      {"float truncated toward zero", 12.9, 12},
      {"negative float truncated toward zero", -12.9, -12},
      {"true", true, 1},
      {"false", false, 0},
      {"unsigned past the signed range", std::numeric_limits<std::uint64_t>::max(), kMax},
      {"float past the range", 1e300, kMax},
      {"infinity", kInf, kMax},
      {"minus infinity", -kInf, kMin},
      {"not a number", kNan, std::nullopt},
      {"most negative text", "-9223372036854775808", kMin},
      {"text past the range", "9223372036854775808", std::nullopt},
      {"decimal text", "7.0", std::nullopt},
      {"exponent text", "1e3", std::nullopt},
      {"empty text", "", std::nullopt},
      {"lone sign", "-", std::nullopt},
      {"word", "twelve", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"array", Json::array({12}), std::nullopt},
      {"object", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_as_int(c.value), c.want);
  }
}

TEST(Coerce, LookupAcceptsIdsOfTheLatestTreeOnly) {
  const Json m = forty_elements();
  // Every form that json_as_int reads as 12 finds [12]; true reads as 1, which the mapping also
  // holds.
  for (const Json& id : {Json("12"), Json(12), Json(12.0), Json(12.9), Json(" +12 ")}) {
    SCOPED_TRACE(id.dump());
    auto n = lookup_element(m, id);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 12);
  }
  EXPECT_EQ(lookup_element(m, true).value(), 1);

  struct Refusal {
    Json id;
    const char* text;
  };
  // The refused value is quoted as Python prints it (None, [12]); an absent id lists the lowest
  // and highest id of the tree.
  const Refusal refusals[] = {
      {"twelve", "'twelve' is not a valid element id"},
      {nullptr, "'None' is not a valid element id"},
      {Json::array({12}), "'[12]' is not a valid element id"},
      {99,
       "no element [99] in the current element_tree (available ids: 1-40). Ids are re-assigned on every scan — "
       "re-read the latest tree and use an id from it."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.id.dump());
    auto n = lookup_element(m, r.id);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, r.text);
  }

  // Keys that are not element numbers give no range.
  auto odd = lookup_element(Json{{"x", 1}, {"-3", 1}, {"99999999999999999999", 1}}, 2);
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().message.find("(available ids: none)"), std::string::npos);
  auto single = lookup_element(Json{{"5", 1}}, 6);
  EXPECT_NE(single.error().message.find("(available ids: 5-5)"), std::string::npos);
}

// An empty mapping means no scan yet, so lookup passes any id through, while element_rect still
// refuses because there is no entry to read.
TEST(Coerce, BeforeTheFirstScanAnyIdPassesButHasNoGeometry) {
  const Json empty = Json::object();
  EXPECT_EQ(lookup_element(empty, 7).value(), 7);
  auto box = element_rect(empty, 7);
  ASSERT_FALSE(box);
  EXPECT_EQ(box.error().message, "element [7] has no geometry in the current scan — rescan before acting on it");
}

TEST(Coerce, ElementRectNeedsFourNumbers) {
  struct Case {
    const char* name;
    Json entry;
    bool has_box;
  };
  // The rect must be an array of exactly four JSON numbers. A null, which stands where a
  // non-finite value was, a text inside it or a wrong length all give no box.
  const Case cases[] = {
      {"integers", Json{{"rect", {1, 2, 3, 4}}}, true},
      {"floats", Json{{"rect", {1.5, 2.5, 3.5, 4.5}}}, true},
      {"a null for a value that was not finite", Json{{"rect", {1, nullptr, 3, 4}}}, false},
      {"three values", Json{{"rect", {1, 2, 3}}}, false},
      {"five values", Json{{"rect", {1, 2, 3, 4, 5}}}, false},
      {"a text inside", Json{{"rect", {1, "2", 3, 4}}}, false},
      {"no rect", Json{{"name", "x"}}, false},
      {"rect not an array", Json{{"rect", "1,2,3,4"}}, false},
      {"entry not an object", Json::array({1, 2, 3, 4}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto box = element_rect(Json{{"3", c.entry}}, 3);
    EXPECT_EQ(box.has_value(), c.has_box);
  }
  // The four values map in order to x, y, w and h, with integers becoming doubles.
  auto box = element_rect(Json{{"3", {{"rect", {1.5, 2, 3, 4.25}}}}}, 3).value();
  EXPECT_EQ(box.x, 1.5);
  EXPECT_EQ(box.y, 2.0);
  EXPECT_EQ(box.w, 3.0);
  EXPECT_EQ(box.h, 4.25);
}

TEST(Coerce, LabelIsTheFirstTruthyOfNameRoleTag) {
  struct Case {
    const char* name;
    Json entry;
    const char* label;
    const char* mention;
  };
  // The label takes name, then role, then tag, skipping empty texts and null, and wraps the winner
  // in parentheses; the mention puts the [id] before it, or stands alone when there is no label.
  const Case cases[] = {
      {"name first", Json{{"tag", "a"}, {"role", "link"}, {"name", "Home"}}, "(Home)", "[7] (Home)"},
      {"empty name gives the role", Json{{"tag", "button"}, {"role", "button"}, {"name", ""}}, "(button)",
       "[7] (button)"},
      {"tag last", Json{{"tag", "div"}, {"role", nullptr}, {"name", nullptr}}, "(div)", "[7] (div)"},
      {"a number is shown as Python prints it", Json{{"name", 42}}, "(42)", "[7] (42)"},
      {"nothing truthy", Json{{"tag", ""}, {"role", ""}, {"name", ""}}, "", "[7]"},
      {"not an object", Json("x"), "", "[7]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json m{{"7", c.entry}};
    EXPECT_EQ(element_label(m, 7), c.label);
    EXPECT_EQ(element_mention(m, 7), c.mention);
  }
  // An id the mapping lacks gives an empty label rather than an error.
  EXPECT_EQ(element_label(Json::object(), 7), "");
}

// Shortest round-trip digits with .0 on integral values, never in exponent form even at 1e-7 or
// 1e16, keeping the sign of -0.0 and writing non-finite values as inf, -inf and nan.
TEST(Coerce, PositionalFloatTextNeverWritesAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},       {100, "100.0"},         {0.30000000000000004, "0.30000000000000004"},
      {2.5, "2.5"},       {1e-7, "0.0000001"},    {0.000001, "0.000001"},
      {1e16, "10000000000000000.0"},             {-0.0, "-0.0"},
      {kInf, "inf"},      {-kInf, "-inf"},        {kNan, "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_positional_float(c.value), c.text);
  }
}

TEST(Coerce, FloatTextGrammar) {
  struct Case {
    const char* text;
    std::optional<double> want;  // NaN compared by kind
  };
  // Accepted: a sign, digits with an optional point on either side, an optional exponent with
  // digits, and the words inf, Infinity and NaN; 1e400 overflows to inf and 1e-400 to zero.
  // Blanks, hex, underscores, a doubled sign and trailing text are refused.
  const Case cases[] = {
      {"3", 3.0},        {"+2.5", 2.5},     {"-4", -4.0},    {".5", 0.5},      {"5.", 5.0},
      {"1e3", 1000.0},   {"1E-2", 0.01},    {"inf", kInf},   {"-Infinity", -kInf}, {"NaN", kNan},
      {"1e400", kInf},   {"1e-400", 0.0},   {" 3 ", std::nullopt}, {"2s", std::nullopt},
      {"e5", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt}, {"", std::nullopt},
      {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"--1", std::nullopt}, {"infinit", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_float_text(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    // NaN never equals itself, so a NaN expectation is checked by kind.
    if (std::isnan(*c.want))
      EXPECT_TRUE(std::isnan(*got));
    else
      EXPECT_EQ(*got, *c.want);
  }
}

TEST(Coerce, RefusalTexts) {
  EXPECT_EQ(page_id_refusal("click"),
            "[1] is the page itself, not an element — `click` needs a real [id] from <element_tree>. Use [1] with "
            "`scroll` only.");
  EXPECT_EQ(no_history_id_error(), "history entry has no id");
  // get_arg returns the argument as given, and null when the key is missing or the arguments are
  // not an object.
  EXPECT_EQ(get_arg(Json{{"id", {1, 2}}}, "id"), Json::array({1, 2}));
  EXPECT_TRUE(get_arg(Json{{"id", 1}}, "times").is_null());
  EXPECT_TRUE(get_arg(Json("id"), "id").is_null());
  // Falsy values such as 0 give an empty text; other values print as Python prints them, true as
  // True and an array as [1].
  EXPECT_EQ(json_text_if_truthy(Json(0)), "");
  EXPECT_EQ(json_text_if_truthy(Json(true)), "True");
  EXPECT_EQ(json_text_if_truthy(Json::array({1})), "[1]");
}
