// The history codec against every form a host may have stored, the legacy
// turn summary, and the numbered request blocks of resumed runs.
#include <gtest/gtest.h>

#include <string>

#include "agent/main_driver/view.hpp"

using namespace an;
using namespace an::agent;

namespace {

// Parses a literal in one call, keeping the cases short.
Json J(const char* text) { return Json::parse(text); }

}  // namespace

// decode_step_text never fails: text that is not a native record comes back whole as content, with
// no calls and empty provider data.
TEST(HistoryCodec, StoredTextsDecodeToTheirReadingWithoutFailing) {
  struct Case {
    const char* name;
    std::string text;
    bool native;  // decoded as a native record (else the whole text is the content)
    std::string content;
    size_t calls;
    const char* meta;
    // looks_native differs from native only for a record with calls but no content key, which
    // decodes as native but does not look native.
    bool looks_native;
  };
  // Ten thousand brackets, expected to come back as plain text rather than fail.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // A native record is an object with a tool_calls array and either a content key or at least one
  // call. Content reads as text: null and 0 as empty, true as True, numbers as digits, objects as
  // compact JSON; provider_meta is kept only when it is an object.
  const Case cases[] = {
      {"empty text", "", false, "", 0, "{}", false},
      {"not JSON", "clicked the button", false, "clicked the button", 0, "{}", false},
      {"Python None as stored text", "None", false, "None", 0, "{}", false},
      {"a number", "5", false, "5", 0, "{}", false},
      {"JSON that is not an object", "[1,2]", false, "[1,2]", 0, "{}", false},
      {"truncated record", R"({"content":"a","tool_calls":[)", false, R"({"content":"a","tool_calls":[)", 0, "{}", false},
      {"content and no calls", R"({"content":"hi","tool_calls":[]})", true, "hi", 0, "{}", true},
      {"only an empty call list is legacy", R"({"tool_calls":[]})", false, R"({"tool_calls":[]})", 0, "{}", false},
      {"only calls is native with empty content", R"({"tool_calls":[{"id":"c"}]})", true, "", 1, "{}", false},
      {"calls not an array", R"({"content":"x","tool_calls":{}})", false, R"({"content":"x","tool_calls":{}})", 0, "{}",
       false},
      {"null content", R"({"content":null,"tool_calls":[]})", true, "", 0, "{}", true},
      {"number content", R"({"content":5,"tool_calls":[]})", true, "5", 0, "{}", true},
      {"true content", R"({"content":true,"tool_calls":[]})", true, "True", 0, "{}", true},
      {"zero content reads empty", R"({"content":0,"tool_calls":[]})", true, "", 0, "{}", true},
      {"object content as compact JSON", R"({"content":{"a": 1},"tool_calls":[]})", true, R"({"a":1})", 0, "{}", true},
      {"provider data kept", R"({"content":"","tool_calls":[],"provider_meta":{"sig":"x"}})", true, "", 0,
       R"({"sig":"x"})", true},
      {"provider data not an object", R"({"content":"","tool_calls":[],"provider_meta":[1]})", true, "", 0, "{}", true},
      {"legacy header entry", "<Step_no=3 />\n{\"memory\":\"m\"}", false, "<Step_no=3 />\n{\"memory\":\"m\"}", 0, "{}",
       false},
      {"invalid UTF-8", "\xff\xfe{\"content\":1}", false, "\xff\xfe{\"content\":1}", 0, "{}", false},
      {"nesting too deep", deep, false, deep, 0, "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedStep d = decode_step_text(c.text);
    EXPECT_EQ(is_native_step(c.text), c.native);
    EXPECT_EQ(looks_native_step(c.text), c.looks_native);
    EXPECT_EQ(d.content, c.content);
    // Even non-native text yields an array for tool_calls.
    ASSERT_TRUE(d.tool_calls.is_array());
    EXPECT_EQ(d.tool_calls.size(), c.calls);
    EXPECT_EQ(to_json_text(d.meta), c.meta);
  }
}

// encode_step_text writes content, tool_calls and provider_meta in that order, and decoding
// returns what went in.
TEST(HistoryCodec, EncodedRecordsRoundTrip) {
  const Json call = J(R"({"id":"c1","type":"function","function":{"name":"input","arguments":"{\"value\":\"a\\\"b\"}"}})");
  struct Case {
    const char* name;
    std::string content;
    Json calls;
    // nullptr means no provider data is passed.
    const Json* meta;
    const char* text;  // the stored record
  };
  const Json empty_meta = Json::object();
  const Json meta = J(R"({"thought_signature":"s1"})");
  // A Json null, passed by pointer, to show that null provider data counts as none.
  const Json no_meta = nullptr;
  // Calls that are not an array are written as []; empty or null provider data is omitted; a
  // character above U+FFFF stays raw UTF-8 rather than being escaped.
  const Case cases[] = {
      {"plain", "hi", Json::array(), nullptr, R"({"content":"hi","tool_calls":[]})"},
      {"calls not an array become none", "", J(R"({"id":1})"), nullptr, R"({"content":"","tool_calls":[]})"},
      {"empty provider data is not written", "x", Json::array(), &empty_meta, R"({"content":"x","tool_calls":[]})"},
      {"null provider data is not written", "x", Json::array(), &no_meta, R"({"content":"x","tool_calls":[]})"},
      {"provider data written last", "x", Json::array({call}), &meta,
       R"({"content":"x","tool_calls":[{"id":"c1","type":"function","function":{"name":"input","arguments":"{\"value\":\"a\\\"b\"}"}}],"provider_meta":{"thought_signature":"s1"}})"},
      {"quotes, newlines and a character above U+FFFF", "say \"hi\"\nthen \xf0\x9f\x98\x80", Json::array(), nullptr,
       "{\"content\":\"say \\\"hi\\\"\\nthen \xf0\x9f\x98\x80\",\"tool_calls\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = encode_step_text(c.content, c.calls, c.meta);
    // Each encoded text must also read back as native.
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(is_native_step(text));
    DecodedStep d = decode_step_text(text);
    EXPECT_EQ(d.content, c.content);
    // Decoding gives back [] where the calls were not an array, and {} where provider data was
    // missing or not an object.
    EXPECT_EQ(d.tool_calls, c.calls.is_array() ? c.calls : Json::array());
    EXPECT_EQ(d.meta, c.meta && c.meta->is_object() ? *c.meta : Json::object());
  }
}

// Only "<Step_no=" at offset 0, at least one digit, " />" and a newline are removed; anything else
// returns the text unchanged, and invalid UTF-8 after the header is kept as it is.
TEST(HistoryCodec, StepHeaderIsStrippedOnlyAtTheVeryStart) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"<Step_no=3 />\n{\"a\":1}", "{\"a\":1}"},
      {"<Step_no=12 />\nline\nmore", "line\nmore"},
      {"<Step_no=3 />\n", ""},
      {" <Step_no=3 />\nbody", " <Step_no=3 />\nbody"},
      {"<Step_no=3 />body", "<Step_no=3 />body"},
      {"<Step_no= />\nbody", "<Step_no= />\nbody"},
      {"<Step_no=\xd9\xa3 />\nbody", "body"},  // a Unicode decimal digit counts as a digit
      {"<Step_no=3 />\n\xff tail", "\xff tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_step_header(c.text), c.want);
  }
}

// An array of objects that all have tool_call_id becomes tool messages keeping only the id, as it
// is, and the content, with null as ""; an empty text or an empty array gives no message.
TEST(HistoryCodec, SlotsBecomeToolMessagesOrOneUserMessage) {
  struct Case {
    const char* name;
    std::string slot;
    const char* messages;
  };
  // If any element lacks an id, or the slot is not such an array, it becomes one user message
  // wrapped in tool_response tags; text starting, after leading whitespace, with a request,
  // compression-note or tool_response block passes through whole.
  const Case cases[] = {
      {"empty text", "", "[]"},
      {"empty array", "[]", "[]"},
      {"tool messages", R"([{"tool_call_id":"a","content":"ok"},{"tool_call_id":7,"content":null,"x":1}])",
       R"([{"role":"tool","tool_call_id":"a","content":"ok"},{"role":"tool","tool_call_id":7,"content":""}])"},
      {"one element without an id makes the slot plain text", R"([{"tool_call_id":"a"},{"content":"b"}])",
       R"([{"role":"user","content":"<tool_response>\n[{\"tool_call_id\":\"a\"},{\"content\":\"b\"}]\n</tool_response>"}])"},
      {"plain text is wrapped", "done", R"([{"role":"user","content":"<tool_response>\ndone\n</tool_response>"}])"},
      {"resumed request passes through", "<updated_user_request no=\"2\">\nt\n</updated_user_request no=\"2\">",
       R"([{"role":"user","content":"<updated_user_request no=\"2\">\nt\n</updated_user_request no=\"2\">"}])"},
      {"compression note keeps its leading blanks", "  <history_compressed>\nx",
       R"([{"role":"user","content":"  <history_compressed>\nx"}])"},
      {"tool response block passes through", "\n<tool_response>\nr\n</tool_response>",
       R"([{"role":"user","content":"\n<tool_response>\nr\n</tool_response>"}])"},
      {"JSON object slot is plain text", R"({"tool_call_id":"a"})",
       R"([{"role":"user","content":"<tool_response>\n{\"tool_call_id\":\"a\"}\n</tool_response>"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(tool_slot_to_messages(c.slot)), c.messages);
  }
}

// Each call needs id and then name; arguments become JSON text, "{}" when absent, and a string
// argument is quoted; input that is not an array gives [].
TEST(WireCalls, ToolCallsTakeTheWireFormOrNameTheMissingKey) {
  struct Case {
    const char* name;
    const char* calls;
    const char* want;  // wire calls, or the failure text
  };
  const Case cases[] = {
      {"object arguments", R"([{"id":"c1","name":"click","arguments":{"id":3}}])",
       R"([{"id":"c1","type":"function","function":{"name":"click","arguments":"{\"id\":3}"}}])"},
      {"missing arguments", R"([{"id":"c1","name":"done"}])",
       R"([{"id":"c1","type":"function","function":{"name":"done","arguments":"{}"}}])"},
      {"empty arguments", R"([{"id":"c1","name":"done","arguments":{}}])",
       R"([{"id":"c1","type":"function","function":{"name":"done","arguments":"{}"}}])"},
      {"text arguments are quoted", R"([{"id":null,"name":5,"arguments":"x"}])",
       R"([{"id":null,"type":"function","function":{"name":5,"arguments":"\"x\""}}])"},
      {"not an array", R"({"id":"c1","name":"x"})", "[]"},
      {"no id", R"([{"name":"click"}])", "'id'"},
      {"not an object", R"([3])", "'id'"},
      {"no name", R"([{"id":"c1","name":"a"},{"id":"c2"}])", "'name'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wire = collect_wire_calls(J(c.calls));
    if (wire) {
      EXPECT_EQ(to_json_text(*wire), c.want);
    } else {
      // A missing key fails the whole list with a Key error naming it in quotes; a non-object
      // element is reported as missing 'id', so id is checked first.
      EXPECT_EQ(wire.error().kind, ErrorKind::Key);
      EXPECT_EQ(wire.error().message, c.want);
    }
  }
}

// Trimmed content becomes thinking, or "skipped" when blank; a reasoning call overrides thinking,
// memory and next_goal from its arguments, while a memory call gives only its own fields and the
// actions.
TEST(LegacySummary, TurnsReadAsTheOneFieldPerConcernForm) {
  struct Case {
    const char* name;
    const char* content;
    const char* calls;
    const char* want;
  };
  // Wire call with the arguments as raw text, so they may fail to parse.
  auto wire = [](const char* name, const char* args) {
    Json c = J(R"({"id":"c","type":"function","function":{}})");
    c["function"]["name"] = name;
    c["function"]["arguments"] = args;
    return to_json_text(c);
  };
  // The click's thinking argument is dropped from its action; the other arguments follow type in
  // their own order.
  const std::string reasoning_then_click =
      "[" + wire("reasoning", R"({"thinking":" a ","memory":"m","next_goal":"g"})") + "," +
      wire("click", R"({"id":3,"thinking":"later","times":1})") + "]";
  const std::string fast_note = "[" + wire("memory", R"({"next_goal":"go"})") + "," + wire("done", "{}") + "]";
  // Arguments that do not parse are kept as raw_arguments instead of failing.
  const std::string bad_args = "[" + wire("input", "{not json") + "]";
  const std::string type_arg = "[" + wire("scroll", R"({"id":1,"type":"other"})") + "]";
  // The first call has a function with no name and array arguments, the second has no function at
  // all; each becomes an action with an empty type.
  const std::string nameless = R"([{"id":"c","function":{"arguments":"[1]"}},{"name":"click"}])";
  const Case cases[] = {
      {"blank text and no calls", "  ", "[]",
       R"({"thinking":"skipped","memory":"","next_goal":"","action":[]})"},
      {"text and calls that are not a list", " hello ", R"({"a":1})",
       R"({"thinking":"hello","memory":"","next_goal":"","action":[]})"},
      {"note tool then an action", "", reasoning_then_click.c_str(),
       R"({"thinking":"a","memory":"m","next_goal":"g","action":[{"type":"click","id":3,"times":1}]})"},
      {"fast note tool", "text", fast_note.c_str(), R"({"next_goal":"go","action":[{"type":"done"}]})"},
      {"arguments that do not parse", "t", bad_args.c_str(),
       R"({"thinking":"t","memory":"","next_goal":"","action":[{"type":"input","raw_arguments":"{not json"}]})"},
      {"an argument named type replaces the name in place", "", type_arg.c_str(),
       R"({"thinking":"skipped","memory":"","next_goal":"","action":[{"type":"other","id":1}]})"},
      {"calls without a function object", "", nameless.c_str(),
       R"({"thinking":"skipped","memory":"","next_goal":"","action":[{"type":""},{"type":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(native_turn_to_legacy(c.content, J(c.calls))), c.want);
  }
}

// The result is the largest no="N" found or the floor, whichever is higher; only ASCII digits that
// fit in 64 bits count.
TEST(RequestNumbers, HighestNumberIsFoundAndTheNextOneSaturates) {
  struct Case {
    const char* slot;
    std::uint64_t floor;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"no blocks", 2, 2},
      {"<updated_user_request no=\"3\">\nx\n</updated_user_request no=\"3\"> <updated_user_request no=\"7\">", 1, 7},
      {"<updated_user_request no=\"9223372036854775807\">", 0, 9223372036854775807ull},
      {"<updated_user_request no=\"18446744073709551615\">", 0, UINT64_MAX},
      {"<updated_user_request no=\"18446744073709551616\">", 4, 4},  // beyond 64 bits: skipped
      {"<updated_user_request no=\"\xd9\xa3\">", 4, 4},              // not ASCII digits: skipped
      {"<updated_user_request no=\"5\">", 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(max_request_number(c.slot, c.floor), c.want);
  }
  // next_request_number adds one, stopping at UINT64_MAX.
  EXPECT_EQ(next_request_number(9223372036854775807ull), 9223372036854775808ull);
  EXPECT_EQ(next_request_number(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(format_updated_user_request(2, "task"),
            "<updated_user_request no=\"2\">\ntask\n</updated_user_request no=\"2\">");
}

// chat_messages puts the system prompt first and the new user text last; between them, for a
// non-empty history, come request block 1 with the task, then each entry's assistant message
// followed by its slot's messages.
TEST(HistoryReplay, ChatMessagesFromTheHistoryTexts) {
  // Carries provider_meta, which replay passes on in the assistant message.
  const std::string native = R"({"content":"looked","tool_calls":[{"id":"c1","type":"function","function":{"name":"click","arguments":"{}"}}],"provider_meta":{"sig":"s"}})";
  // Its body is a JSON object with an action list, which replay drops from every entry but the
  // last.
  const std::string legacy = "<Step_no=1 />\n{\"memory\":\"m\",\"action\":[{\"click\":1}]}";
  // Answers call c1, so it replays as one tool message.
  const std::string slot = R"([{"tool_call_id":"c1","content":"done"}])";
  struct Case {
    const char* name;
    HistoryTexts history;
    Json want;  // the messages between the system message and the user message
  };
  // Request 1 with the task opens the replayed history, and appears only when there is history.
  const Json header = {{"role", "user"}, {"content", format_updated_user_request(1, "the task")}};
  // Earlier legacy entries keep their header but lose action, with the rest pretty-printed; the
  // last entry stays verbatim; pending slots add nothing, and slots past the last entry are
  // dropped.
  const Case cases[] = {
      {"no history", {}, Json::array()},
      {"a native step with its calls, provider data and slot",
       {{native}, {slot}},
       Json::array({header,
                    {{"role", "assistant"},
                     {"content", "looked"},
                     {"tool_calls", J(R"([{"id":"c1","type":"function","function":{"name":"click","arguments":"{}"}}])")},
                     {"provider_meta", {{"sig", "s"}}}},
                    {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "done"}}})},
      {"an earlier legacy step loses its actions, the last stays verbatim; pending slots add nothing",
       {{legacy, legacy}, {std::nullopt, std::nullopt}},
       Json::array({header,
                    {{"role", "assistant"}, {"content", "<Step_no=1 />\n{\n  \"memory\": \"m\"\n}"}},
                    {{"role", "assistant"}, {"content", legacy}}})},
      {"a plain-text slot is wrapped; slots beyond the entries are not replayed",
       {{"not json", "x"}, {std::string("no tool called"), std::string("y"), std::string("z")}},
       Json::array({header,
                    {{"role", "assistant"}, {"content", "not json"}},
                    {{"role", "user"}, {"content", "<tool_response>\nno tool called\n</tool_response>"}},
                    {{"role", "assistant"}, {"content", "x"}},
                    {{"role", "user"}, {"content", "<tool_response>\ny\n</tool_response>"}}})},
      {"fewer slots than entries", {{"a", "b"}, {}},
       Json::array({header, {{"role", "assistant"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json messages = chat_messages("the prompt", "the task", c.history, "now");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), (Json{{"role", "system"}, {"content", "the prompt"}}));
    EXPECT_EQ(messages.back(), (Json{{"role", "user"}, {"content", "now"}}));
    Json middle = Json::array();
    // Collects everything between the system message and the final user message.
    for (size_t i = 1; i + 1 < messages.size(); ++i) middle.push_back(messages[i]);
    EXPECT_EQ(middle, c.want) << middle.dump(1);
  }
}
