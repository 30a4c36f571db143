// The response formatter: labelled lines for people and the tool list for
// the host's tool-flow display.
#include <gtest/gtest.h>

#include <string>

#include "agent/main_driver/view.hpp"

using namespace an;
using namespace an::agent;

// Thinking, Next Goal and Memory print in that fixed order whatever the key order is, and the
// Action block follows only when the second argument is true.
TEST(Formatter, TurnPrintsLabelsInTableOrderWithAndWithoutActions) {
  // Keys in an order unlike the output's; an accented letter in a string
  // stays as it is, inside the action block it becomes an escape.
  const std::string turn =
      R"({"action":[{"type":"input","id":3,"value":"caf\u00e9 \ud83d\ude00"}],"memory":{"seen":["a"],"n":1},)"
      R"("next_goal":null,"thinking":"Caf\u00e9 first"})";
  // A null field prints as None, and an object is pretty-printed with two-space indents, keeping
  // its own key order.
  const std::string without =
      "- \xf0\x9f\xa7\xa0 Thinking: Caf\xc3\xa9 first\n"
      "- \xf0\x9f\x8e\xaf Next Goal: None\n"
      "- \xf0\x9f\x92\xbe Memory: {\n"
      "  \"seen\": [\n"
      "    \"a\"\n"
      "  ],\n"
      "  \"n\": 1\n"
      "}";
  EXPECT_EQ(format_response_text(turn, false), without);
  // Unlike the labelled fields, the action block keeps id as a number and writes a character above
  // U+FFFF as a surrogate pair.
  EXPECT_EQ(format_response_text(turn, true), without +
                                                  "\n- \xe2\x9a\xa1 Action: [\n"
                                                  "  {\n"
                                                  "    \"type\": \"input\",\n"
                                                  "    \"id\": 3,\n"
                                                  "    \"value\": \"caf\\u00e9 \\ud83d\\ude00\"\n"
                                                  "  }\n"
                                                  "]");
}

TEST(Formatter, InputThatIsNotATurnObjectFollowsTheFallbackRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // Non-JSON text, numbers and null pass through unchanged; a string or array comes back verbatim
  // only when it names a field, a string by mentioning one and an array by holding one as an exact
  // element, and otherwise the result is empty, as it is for an object with none of the fields.
  // Scalars print in display form, true as True and an empty string as nothing, and missing fields
  // are left out.
  const Case cases[] = {
      {"not JSON comes back unchanged", "plain words", "plain words"},
      {"a number comes back unchanged", " 5 ", " 5 "},
      {"null comes back unchanged", "null", "null"},
      {"a string naming a field comes back with its quotes", R"("the action was")", R"("the action was")"},
      {"a string naming no field gives nothing", R"("hello")", ""},
      {"an array holding a field name", R"([1,"memory"])", R"([1,"memory"])"},
      {"an array merely mentioning one", R"(["memory bank"])", ""},
      {"an object without the fields", R"({"eval":"x"})", ""},
      {"scalars in display form", R"({"memory":true,"thinking":2.5,"next_goal":""})",
       "- \xf0\x9f\xa7\xa0 Thinking: 2.5\n- \xf0\x9f\x8e\xaf Next Goal: \n- \xf0\x9f\x92\xbe Memory: True"},
      {"empty containers", R"({"memory":{},"thinking":[]})",
       "- \xf0\x9f\xa7\xa0 Thinking: []\n- \xf0\x9f\x92\xbe Memory: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_response_text(c.text, false), c.want);
  }
}

// Each action object with a truthy type gives its type as name; of the other keys shown, only
// enter and time are copied, null values included, while id, times and value are dropped.
TEST(Formatter, ToolsComeOutInExecutionOrder) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // A single object counts as a one-action list; any other shape, or text that fails to parse,
  // gives [].
  const Case cases[] = {
      {"second action without a type is skipped",
       R"({"action":[{"type":"click","id":3,"times":2},{"id":4},{"type":"input","enter":true,"value":"x"}]})",
       R"([{"name":"click"},{"name":"input","enter":true}])"},
      {"hold time and null values are copied", R"({"action":[{"type":"hold_click","time":2.5},{"type":"input","enter":null}]})",
       R"([{"name":"hold_click","time":2.5},{"name":"input","enter":null}])"},
      {"falsy types are skipped, others copied as they are",
       R"({"action":[{"type":""},{"type":0},{"type":false},{"type":5},{"type":[1]}]})",
       R"([{"name":5},{"name":[1]}])"},
      {"a single action object", R"({"action":{"type":"done","value":"x"}})", R"([{"name":"done"}])"},
      {"actions that are not objects", R"({"action":["click",3,null]})", "[]"},
      {"action of another kind", R"({"action":"click"})", "[]"},
      {"no action", R"({"thinking":"x"})", "[]"},
      {"not an object", R"([{"type":"click"}])", "[]"},
      {"not JSON", "{\"action\":[", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(extract_tools_from_response(c.text)), c.want);
  }
}

// Every character above ASCII is escaped, in keys too; 0x7f is ASCII and stays raw, while the
// newline becomes an escape.
TEST(Formatter, AsciiPrettyJsonEscapesEveryCharacterAboveAscii) {
  Json v = Json::object();
  v["k\xc3\xa9y"] = "\x7f\xe2\x82\xac\xf0\x9f\x98\x80\n";
  EXPECT_EQ(pretty_json_ascii(v), "{\n  \"k\\u00e9y\": \"\x7f\\u20ac\\ud83d\\ude00\\n\"\n}");
}
