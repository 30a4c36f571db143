// The pure pieces of the Responses exchange and of the OpenAI, OpenRouter and
// Perplexity adapters: input items, answer judging, output parsing, history
// rewrites, settings looked up in the catalogs. The exchanges themselves run
// against the scripted provider server (tests/python/test_responses_providers.py).
#include <gtest/gtest.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/openai/service.hpp"
#include "llm_provider/openrouter/service.hpp"
#include "llm_provider/perplexity/service.hpp"
#include "llm_provider/responses.hpp"

using an::Json;
using namespace an::llm;

namespace {

// J turns each raw-string fixture into a Json value, and T renders a value back as compact text.
// Every expected result is compared as a string, so member order and exact spelling both count.
Json J(const char* text) { return Json::parse(text); }
std::string T(const Json& v) { return an::to_json_text(v); }

// A history with irregular entries: a call whose id is a number, calls with missing or null
// arguments, a call whose function is a bare string, a tool result made of parts, an unknown role
// and an entry that is not an object. HistoryBecomesItems shows that the system text becomes the
// instructions, the unknown role and the non-object are dropped, and each odd call still yields an
// item.
const char* kHistory = R"([
  {"role":"system","content":"rules"},
  {"role":"user","content":"task"},
  {"role":"assistant","content":"looking","tool_calls":[
    {"id":"c1","type":"function","function":{"name":"click","arguments":{"id":3}}},
    {"id":7,"function":{"name":"done"}},
    {"id":"c3","function":{"name":"exit","arguments":null}},
    {"id":"c4","function":"odd"}]},
  {"role":"tool","tool_call_id":"c1","content":[{"type":"image"},{"type":"text","text":"clicked"}]},
  {"role":"critic","content":"skipped"},
  "not a message",
  {"role":"user","content":"next"}])";

// Collects everything the code under test prints through its callback, so a test can compare the
// exact text. The lambda captures this, so the Printed must outlive the callback it hands out;
// each loop iteration keeps both in one scope.
struct Printed {
  std::string out;
  std::function<void(std::string_view)> fn() {
    return [this](std::string_view s) { out += s; };
  }
};

}  // namespace

TEST(ResponsesInput, HistoryBecomesItems) {
  // screenshot is the base64 text placed in a jpeg data URL; instructions is the expected system
  // text, or nullopt when none is returned; items is the expected item list as text.
  struct Case {
    const char* name;
    const char* messages;
    std::optional<std::string> screenshot;
    bool cli_agent;
    InputDialect dialect;
    std::optional<std::string> instructions;
    const char* items;
  };
  // In the Responses dialect every function_call carries "async":true except those named done or
  // exit. The unnamed call made from the bare-string function is flagged too. A numeric id becomes
  // an empty call_id, missing or null arguments become "{}", and object arguments are written out
  // as text.
  const std::string calls_async =
      R"({"type":"function_call","call_id":"c1","name":"click","arguments":"{\"id\":3}","async":true},)"
      R"({"type":"function_call","call_id":"","name":"done","arguments":"{}"},)"
      R"({"type":"function_call","call_id":"c3","name":"exit","arguments":"{}"},)"
      R"({"type":"function_call","call_id":"c4","name":"","arguments":"{}","async":true},)";
  // The same calls without any async flag, which is the form the Perplexity dialect produces.
  const std::string calls_plain =
      R"({"type":"function_call","call_id":"c1","name":"click","arguments":"{\"id\":3}"},)"
      R"({"type":"function_call","call_id":"","name":"done","arguments":"{}"},)"
      R"({"type":"function_call","call_id":"c3","name":"exit","arguments":"{}"},)"
      R"({"type":"function_call","call_id":"c4","name":"","arguments":"{}"},)";
  // The system message yields no item. User text becomes an input_text part and assistant text an
  // output_text part, and these items carry no "type" member unless typed messages are asked for.
  const std::string head = R"([{"role":"user","content":[{"type":"input_text","text":"task"}]},)"
                           R"({"role":"assistant","content":[{"type":"output_text","text":"looking"}]},)";
  // A tool message becomes a function_call_output keyed by its tool_call_id. Only the text parts
  // survive, so the image part is dropped and "clicked" remains.
  const std::string tool = R"({"type":"function_call_output","call_id":"c1","output":"clicked"},)";
  // The screenshot is appended as an input_image part to the last item, and only when that item
  // comes from a user message.
  const std::string last_with_image =
      R"({"role":"user","content":[{"type":"input_text","text":"next"},)"
      R"({"type":"input_image","image_url":"data:image/jpeg;base64,SU1H"}]}])";
  const std::string last_plain = R"({"role":"user","content":[{"type":"input_text","text":"next"}]}])";
  const std::string with_image = head + calls_async + tool + last_with_image;
  const std::string without_image = head + calls_async + tool + last_plain;
  const std::string agent_items = head + calls_plain + tool + last_with_image;
  // Beyond kHistory, the cases show that a trailing tool result blocks the image. A numeric
  // tool_call_id or null content becomes an empty string. Text made only of white space, including
  // U+3000, yields no message item while its calls stay. Argument text such as "{bad" is passed on
  // unparsed. In the Responses dialect a provider_meta.responses_output list replaces the
  // message's own text and calls, and an empty list removes the message entirely; the Perplexity
  // dialect ignores it.
  const Case cases[] = {
      {"full history, image on the last user item", kHistory, "SU1H", false, InputDialect::Responses, "rules",
       with_image.c_str()},
      {"command-line agents never send the image", kHistory, "SU1H", true, InputDialect::Responses, "rules",
       without_image.c_str()},
      {"Perplexity's own items carry no async flags", kHistory, "SU1H", false, InputDialect::PerplexityAgent, "rules",
       agent_items.c_str()},
      {"one user message suffices for the image", R"([{"role":"user","content":"x"}])", "QQ", false,
       InputDialect::Responses, std::nullopt,
       R"([{"role":"user","content":[{"type":"input_text","text":"x"},{"type":"input_image","image_url":"data:image/jpeg;base64,QQ"}]}])"},
      {"no image after a tool result",
       R"([{"role":"user","content":"x"},{"role":"tool","tool_call_id":5,"content":null}])", "QQ", false,
       InputDialect::Responses, std::nullopt,
       R"([{"role":"user","content":[{"type":"input_text","text":"x"}]},{"type":"function_call_output","call_id":"","output":""}])"},
      {"white-space text is left out, calls kept",
       R"([{"role":"assistant","content":" \u3000\n","tool_calls":[{"id":"a","function":{"name":"scroll","arguments":"{bad"}}]}])",
       std::nullopt, false, InputDialect::Responses, std::nullopt,
       R"([{"type":"function_call","call_id":"a","name":"scroll","arguments":"{bad","async":true}])"},
      {"kept output replaces text and calls",
       R"([{"role":"assistant","content":"t","tool_calls":[{"id":"x"}],"provider_meta":{"provider":"openrouter","responses_output":[{"type":"reasoning","encrypted_content":"E"},{"type":"function_call","call_id":"k"}]}}])",
       std::nullopt, false, InputDialect::Responses, std::nullopt,
       R"([{"type":"reasoning","encrypted_content":"E"},{"type":"function_call","call_id":"k"}])"},
      {"empty kept output sends nothing of the message",
       R"([{"role":"assistant","content":"t","provider_meta":{"responses_output":[]}},{"role":"user","content":"u"}])",
       std::nullopt, false, InputDialect::Responses, std::nullopt,
       R"([{"role":"user","content":[{"type":"input_text","text":"u"}]}])"},
      {"Perplexity ignores kept output",
       R"([{"role":"assistant","content":"t","provider_meta":{"responses_output":[]}}])", std::nullopt, false,
       InputDialect::PerplexityAgent, std::nullopt,
       R"([{"role":"assistant","content":[{"type":"output_text","text":"t"}]}])"},
      {"the last system message wins", R"([{"role":"system","content":"a"},{"role":"system","content":"b"}])",
       std::nullopt, false, InputDialect::Responses, "b", "[]"},
      {"system parts without text: their JSON", R"([{"role":"system","content":[{"type":"image"}]}])", std::nullopt,
       false, InputDialect::Responses, R"([{"type":"image"}])", "[]"},
      {"Perplexity system parts without text: empty", R"([{"role":"system","content":[{"type":"image"}]}])",
       std::nullopt, false, InputDialect::PerplexityAgent, "", "[]"},
      {"Perplexity system null reads None", R"([{"role":"system","content":null}])", std::nullopt, false,
       InputDialect::PerplexityAgent, "None", "[]"},
      {"Perplexity system without content", R"([{"role":"system"}])", std::nullopt, false,
       InputDialect::PerplexityAgent, "", "[]"},
      {"Perplexity system first text part",
       R"([{"role":"system","content":[{"type":"text","text":7},{"type":"text","text":"b"}]}])", std::nullopt, false,
       InputDialect::PerplexityAgent, "", "[]"},
      {"not a list", R"({"role":"user"})", "QQ", false, InputDialect::Responses, std::nullopt, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system cases show that the last system message wins. For a part list without text, the
    // Responses dialect returns the list's JSON text while Perplexity returns "". Perplexity turns
    // null into "None" and missing content into "". It reads only the first text part, so a number
    // there gives "" even when a later part holds "b". A non-list input gives no instructions and
    // no items.
    auto [instructions, items] = messages_to_responses_input(J(c.messages), c.screenshot, c.cli_agent, c.dialect);
    EXPECT_EQ(instructions, c.instructions);
    EXPECT_EQ(T(items), c.items);
  }
}

// With the fifth argument set to true, every message item gains "type":"message" in both dialects.
// Call and result items are unchanged, and the async flag still depends only on the dialect, so
// even a call named reasoning is flagged under Responses.
TEST(ResponsesInput, TypedMessagesMarkEveryMessageItemOnBothDialects) {
  const char* step = R"([{"role":"user","content":"task"},
    {"role":"assistant","content":"looking","tool_calls":[{"id":"a","function":{"name":"reasoning","arguments":"{}"}},
                                                          {"id":"b","function":{"name":"click","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"a","content":"ok"},{"role":"tool","tool_call_id":"b","content":"clicked"},
    {"role":"user","content":"page"}])";
  const std::string messages = R"({"type":"message","role":"user","content":[{"type":"input_text","text":"task"}]},)"
                               R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"looking"}]},)";
  const std::string results = R"({"type":"function_call_output","call_id":"a","output":"ok"},)"
                              R"({"type":"function_call_output","call_id":"b","output":"clicked"},)"
                              R"({"type":"message","role":"user","content":[{"type":"input_text","text":"page"},)"
                              R"({"type":"input_image","image_url":"data:image/jpeg;base64,QQ"}]}])";
  struct Case {
    InputDialect dialect;
    std::string items;
  };
  const Case cases[] = {
      {InputDialect::Responses, "[" + messages +
                                    R"({"type":"function_call","call_id":"a","name":"reasoning","arguments":"{}","async":true},)"
                                    R"({"type":"function_call","call_id":"b","name":"click","arguments":"{}","async":true},)" +
                                    results},
      {InputDialect::PerplexityAgent, "[" + messages +
                                          R"({"type":"function_call","call_id":"a","name":"reasoning","arguments":"{}"},)"
                                          R"({"type":"function_call","call_id":"b","name":"click","arguments":"{}"},)" +
                                          results},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect == InputDialect::Responses ? "Responses" : "Perplexity");
    // The instructions half of the pair is ignored here, since the step has no system message.
    EXPECT_EQ(T(messages_to_responses_input(J(step), "QQ", false, c.dialect, true).second), c.items);
  }
}

TEST(ResponsesAnswer, JudgedInOrder) {
  const std::string label = "L";
  // Wraps a status and body as a successful post, so HTTP errors reach the judge as answers rather
  // than as transport failures.
  auto ok = [](std::uint16_t status, std::string body) { return PostResult(HttpAnswer{std::move(body), status}); };
  // An answer cut short by max_output_tokens: reasoning, a finished call, an unfinished call, then
  // a message. The judge keeps the two items up to and including the last complete call, drops the
  // two after it, rewrites the status to completed and prints a note.
  const std::string four =
      R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[)"
      R"({"type":"reasoning"},{"type":"function_call","call_id":"a"},{"type":"function_call","status":"in_progress"},)"
      R"({"type":"message"}],"usage":{}})";
  struct Case {
    const char* name;
    PostResult posted;
    const char* ok;      // the answer to read, or null
    const char* error;   // the error text, or null
    const char* printed;
  };
  // The checks run in order: transport failure, then HTTP status with the body appended, then JSON
  // parsing. A body that is not an object is passed on unchecked, and then a non-null error member
  // is reported. Status is checked last, and a status that is not text is accepted. An incomplete
  // answer is salvaged only for max_output_tokens with at least one complete call; any other
  // reason, or no complete call, is an error citing incomplete_details, or null when that member
  // is absent. requires_action is accepted as it stands.
  const Case cases[] = {
      {"transport", std::unexpected(transport_failure(TransportReason::ConnectionFailed, "connect failed")), nullptr, "L: connect failed", ""},
      {"status before the body", ok(400, R"({"error":null})"), nullptr, "L: HTTP 400\nResponse Body: {\"error\":null}", ""},
      {"not JSON", ok(200, "<html>"), nullptr, nullptr, ""},
      {"not an object is passed on", ok(200, "[1]"), "[1]", nullptr, ""},
      {"error member", ok(200, R"({"error":{"code":"x"},"status":"failed"})"), nullptr,
       R"(L: Responses error: {"code":"x"})", ""},
      {"null error, completed", ok(200, R"({"error":null,"status":"completed"})"), R"({"error":null,"status":"completed"})",
       nullptr, ""},
      {"status not a text", ok(200, R"({"status":3})"), R"({"status":3})", nullptr, ""},
      {"cut short after its last complete call", ok(200, four),
       R"({"status":"completed","incomplete_details":{"reason":"max_output_tokens"},"output":[)"
       R"({"type":"reasoning"},{"type":"function_call","call_id":"a"}],"usage":{}})",
       nullptr, "   Responses status incomplete after 2 complete call(s): accepted, 2 trailing item(s) dropped\n"},
      {"another reason", ok(200, R"({"status":"incomplete","incomplete_details":{"reason":"content_filter"},"output":[{"type":"function_call"}]})"),
       nullptr, R"(L: Responses status incomplete: {"reason":"content_filter"})", ""},
      {"no complete call", ok(200, R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[{"type":"function_call","status":"incomplete"},{"type":"message"}]})"),
       nullptr, R"(L: Responses status incomplete: {"reason":"max_output_tokens"})", ""},
      {"no details", ok(200, R"({"status":"queued"})"), nullptr, "L: Responses status queued: null", ""},
      {"calls waiting for their results are an answer",
       ok(200, R"({"status":"requires_action","output":[{"type":"function_call","call_id":"a","status":"requires_action"}]})"),
       R"({"status":"requires_action","output":[{"type":"function_call","call_id":"a","status":"requires_action"}]})",
       nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Printed p;
    // Each case gets a fresh Printed, so printed text from one case cannot leak into the next.
    auto r = judge_responses_answer(c.posted, label, p.fn());
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(T(*r), c.ok);
    } else if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_FALSE(r);
      // The parse error's wording beyond its prefix and position is not fixed by the test.
      EXPECT_TRUE(r.error().message.starts_with("L: ")) << r.error().message;
      EXPECT_NE(r.error().message.find("line 1, column 1"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(p.out, c.printed);
  }
}

TEST(ResponsesAnswer, OutputReshaped) {
  // Printed once when the output holds a call that would want the async flag, meaning any call not
  // named done or exit, including an unnamed one, and no call carries the flag.
  const std::string warning =
      "⚠️ Responses route returned no async function_call: the async tool flags were dropped upstream, expect one "
      "call per turn\n";
  struct Case {
    const char* name;
    const char* answer;
    std::optional<std::string> provider;
    const char* normalized;
    bool warned;
  };
  // The output becomes one chat-style choice. Each message offers only its first output_text part,
  // and the first non-empty one wins, which is why "late" loses to "first". A call id comes from
  // call_id, then from id, then from "call_" plus its position among the kept calls; in the first
  // case, wait is second after the unfinished scroll is skipped. Argument text is parsed and
  // objects are kept. Non-object items are ignored. input_tokens_details.cached_tokens is copied
  // into prompt_tokens_details, overwriting any value already there.
  const Case cases[] = {
      {"first non-empty text, ids, unfinished calls skipped",
       R"({"output":[{"type":"message","content":[{"type":"refusal"},{"type":"output_text","text":""},{"type":"output_text","text":"late"}]},
          {"type":"message","content":[{"type":"output_text","text":"first"}]},
          {"type":"message","content":[{"type":"output_text","text":"second"}]},
          {"type":"function_call","call_id":null,"id":"fc_1","name":"click","arguments":"{\"id\":2}","async":true},
          {"type":"function_call","status":"in_progress","call_id":"x","name":"scroll"},
          {"type":"function_call","call_id":"","name":"wait","arguments":{"value":"1"}},
          {"type":"reasoning","summary":[]}, 5, {"type":4}],
          "usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":1024},"output_tokens":3,"total_tokens":13}})",
       std::nullopt,
       R"({"choices":[{"message":{"content":"first","tool_calls":[{"id":"fc_1","name":"click","arguments":{"id":2}},)"
       R"({"id":"call_1","name":"wait","arguments":{"value":"1"}}]}}],)"
       R"("usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":1024},"output_tokens":3,"total_tokens":13,"prompt_tokens_details":{"cached_tokens":1024}}})",
       false},
      {"no async flag on a click warns", R"({"output":[{"type":"function_call","call_id":"a","name":"click"}]})",
       std::nullopt, R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"click","arguments":{}}]}}],"usage":{}})",
       true},
      {"a call without a name counts as async-worthy", R"({"output":[{"type":"function_call","status":"failed"}]})",
       std::nullopt, R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})", true},
      {"done and exit never warn",
       R"({"output":[{"type":"function_call","name":"done"},{"type":"function_call","name":"exit"}]})", std::nullopt,
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"call_0","name":"done","arguments":{}},{"id":"call_1","name":"exit","arguments":{}}]}}],"usage":{}})",
       false},
      {"kept output for the named provider",
       R"({"output":[{"type":"reasoning","encrypted_content":"E"},{"type":"reasoning","encrypted_content":""},{"type":"reasoning"},
          {"type":"function_call","call_id":"a","name":"done","status":"completed"},{"type":"function_call","name":"done","status":"incomplete"},
          {"type":"message","content":[]},"odd"],"usage":{"prompt_tokens_details":{"cached_tokens":1},"input_tokens_details":{"cached_tokens":9}}})",
       "openrouter",
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"done","arguments":{}}],)"
       R"("provider_meta":{"provider":"openrouter","responses_output":[{"type":"reasoning","encrypted_content":"E"},)"
       R"({"type":"function_call","call_id":"a","name":"done","status":"completed"},{"type":"message","content":[]},"odd"]}}}],)"
       R"("usage":{"prompt_tokens_details":{"cached_tokens":9},"input_tokens_details":{"cached_tokens":9}}})",
       false},
      {"nothing worth keeping: no provider_meta",
       R"({"output":[{"type":"function_call","name":"done","status":"in_progress"}]})", "openrouter",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})", false},
      {"calls that wait for their results are run; unfinished ones are not",
       R"({"status":"requires_action","output":[{"type":"function_call","call_id":"a","name":"reasoning","status":"requires_action","async":true},
          {"type":"function_call","call_id":"b","name":"click","status":"completed","async":true},
          {"type":"function_call","call_id":"c","name":"scroll","status":"in_progress","async":true}]})",
       std::nullopt,
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"reasoning","arguments":{}},{"id":"b","name":"click","arguments":{}}]}}],"usage":{}})",
       false},
      {"not an object", "[]", "openrouter", R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})",
       false},
  };
  // With a provider named, provider_meta.responses_output keeps reasoning items that have
  // non-empty encrypted_content, calls whose status is completed, and every other entry, even the
  // string "odd". When nothing qualifies, no provider_meta is added. Calls marked requires_action
  // run, while in_progress ones do not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Printed p;
    EXPECT_EQ(T(parse_responses_output(J(c.answer), c.provider, p.fn())), c.normalized);
    EXPECT_EQ(p.out, c.warned ? warning : "");
  }
}

// The catalog entries test the fallback: "a" has no effort, "b" is not an object, "c" holds a
// number, and "d" is the first whose effort is text, so "e" is never reached.
TEST(ProviderSettings, FirstCatalogEntryThatMeetsEveryCondition) {
  const Json catalog = J(R"({"a":{"api_name":"m"},"b":"odd","c":{"api_name":"m","effort":5},
                             "d":{"api_name":"m","effort":"high"},"e":{"api_name":"m","effort":"low"}})");
  struct Case {
    const char* name;
    const char* api_model;
    Json info;
    std::optional<std::string> effort;
  };
  const Case cases[] = {
      {"the model's own text wins", "m", J(R"({"effort":"minimal"})"), "minimal"},
      {"null falls back to the catalog", "m", J(R"({"effort":null})"), "high"},
      {"a record that is no object", "m", J("[1]"), "high"},
      {"names compare exactly", "M", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A text value in the model's own record wins. A null value, or a record that is not an
    // object, falls back to the first catalog entry whose api_name matches case-sensitively and
    // whose key holds text. With no match the result is nullopt.
    EXPECT_EQ(model_setting(catalog, c.api_model, c.info, "effort"), c.effort);
  }
  // The three adapters, each on its own catalog and key.
  EXPECT_EQ(T(build_openai_reasoning_effort("gpt-6-astra", J(R"({"reasoning_effort":null})"))),
            R"({"reasoning_effort":"low"})");
  // A text value passed in overrides the catalog's "low".
  EXPECT_EQ(T(build_openai_reasoning_effort("gpt-6-astra", J(R"({"reasoning_effort":"high"})"))),
            R"({"reasoning_effort":"high"})");
  // A model found in neither its record nor the catalog adds no member at all.
  EXPECT_EQ(T(build_openai_reasoning_effort("gpt-9", Json::object())), "{}");
  EXPECT_EQ(T(build_openrouter_reasoning("google/gemini-3.6-flash", Json::object())),
            R"({"reasoning":{"effort":"minimal"}})");
  // A model missing from the catalog still uses the effort from its own record, wrapped under
  // reasoning.
  EXPECT_EQ(T(build_openrouter_reasoning("x/y", J(R"({"effort":"low"})"))), R"({"reasoning":{"effort":"low"}})");
  // The same model name reads "low" here but "minimal" for OpenRouter, because each adapter
  // consults its own catalog.
  EXPECT_EQ(T(build_perplexity_reasoning("google/gemini-3.6-flash", Json::object())),
            R"({"reasoning":{"effort":"low"}})");
  EXPECT_EQ(T(build_perplexity_reasoning("x/y", Json::object())), "{}");
}

TEST(OpenAIChat, ScreenshotAndAnswer) {
  struct Shot {
    const char* name;
    const char* messages;
    bool cli_agent;
    const char* sent;
  };
  const char* img = R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QQ"}})";
  const std::string parts_text = std::string(R"([{"role":"system"},{"role":"user","content":[{"type":"text","text":"b"},)") + img + "]}]";
  const std::string no_text = std::string(R"([{"role":"system"},{"role":"user","content":[{"type":"text","text":""},)") + img + "]}]";
  const std::string null_content = std::string(R"([{"role":"system"},{"role":"tool","content":[{"type":"text","text":null},)") + img + "]}]";
  const std::string null_message = std::string(R"([{"role":"system"},{"content":[{"type":"text","text":null},)") + img + "]}]";
  // The screenshot goes onto the last message when the history has at least two messages, whatever
  // its role. Its content becomes the first text part's text, or the whole text content, followed
  // by the image part; cache_control members and later parts are dropped. No text gives "" and no
  // content gives null. A null last message becomes an object holding only content. A single
  // message, or a command-line agent, leaves the history untouched.
  const Shot shots[] = {
      {"parts reduced to the first text part",
       R"([{"role":"system"},{"role":"user","content":[{"type":"image_url","cache_control":1},{"type":"text","text":"b","cache_control":{}},{"type":"text","text":"c"}]}])",
       false, parts_text.c_str()},
      {"parts without text", R"([{"role":"system"},{"role":"user","content":[{"type":"image_url"}]}])", false, no_text.c_str()},
      {"no content", R"([{"role":"system"},{"role":"tool"}])", false, null_content.c_str()},
      {"a null last message", R"([{"role":"system"},null])", false, null_message.c_str()},
      {"one message only", R"([{"role":"user","content":"a"}])", false, R"([{"role":"user","content":"a"}])"},
      {"command-line agent", R"([{"role":"system"},{"role":"user","content":"a"}])", true,
       R"([{"role":"system"},{"role":"user","content":"a"}])"},
  };
  for (const auto& s : shots) {
    SCOPED_TRACE(s.name);
    Json m = J(s.messages);
    attach_openai_screenshot(m, std::string("QQ"), s.cli_agent);
    EXPECT_EQ(T(m), s.sent);
  }

  struct Answer {
    const char* answer;
    bool with_tools;
    const char* normalized;
  };
  // Null content becomes "". Each call is flattened to id, name and parsed arguments, and a
  // missing id becomes "call_" plus its index. Usage is renamed to input_tokens, output_tokens and
  // total_tokens, with values copied as they are, such as the text "7". A missing count is 0, and
  // prompt_tokens_details is dropped. Non-object usage such as "text" gives three zeros, while
  // null usage or a non-object answer gives {}. Without tools, no tool_calls member is written.
  const Answer answers[] = {
      {R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"a","function":{"name":"click","arguments":"{}"}},{"function":{"name":"done"}}]}}],
          "usage":{"prompt_tokens":120,"completion_tokens":80,"total_tokens":200,"prompt_tokens_details":{"cached_tokens":64}}})",
       true,
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"click","arguments":{}},{"id":"call_1","name":"done","arguments":{}}]}}],)"
       R"("usage":{"input_tokens":120,"output_tokens":80,"total_tokens":200}})"},
      {R"({"choices":[{"message":{"content":"hi","tool_calls":[{"id":"a"}]}}],"usage":{"prompt_tokens":"7","completion_tokens":1}})",
       false, R"({"choices":[{"message":{"content":"hi"}}],"usage":{"input_tokens":"7","output_tokens":1,"total_tokens":0}})"},
      {R"({"choices":[],"usage":"text"})", true,
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0}})"},
      {R"({"usage":null})", false, R"({"choices":[{"message":{"content":""}}],"usage":{}})"},
      {"3", false, R"({"choices":[{"message":{"content":""}}],"usage":{}})"},
  };
  for (const auto& a : answers) EXPECT_EQ(T(parse_openai_chat_answer(J(a.answer), a.with_tools)), a.normalized) << a.answer;
}

TEST(OpenRouterChat, HistoryRewrite) {
  struct Case {
    const char* name;
    const char* message;
    bool gemini;
    const char* sent;
  };
  // Tool content parts are filtered to string text parts and joined with a blank line. For
  // Gemini-family models they are joined with a single newline and then wrapped as the JSON text
  // of a tool_response object; null or absent content wraps as "" and a number wraps as its text.
  // User content lists are untouched. On assistant messages an openrouter provider_meta hands its
  // non-empty reasoning_details back, appended last or written over an existing member in place.
  // Any other non-null provider_meta is removed, and a null one stays.
  const Case cases[] = {
      {"parts joined", R"({"role":"tool","tool_call_id":"a","content":[{"type":"text","text":"A"},{"type":"image"},{"type":"text","text":5},{"type":"text","text":"B"}]})",
       false, R"({"role":"tool","tool_call_id":"a","content":"A\n\nB"})"},
      {"parts joined, then wrapped", R"({"role":"tool","content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]})", true,
       R"({"role":"tool","content":"{\"tool_response\":\"A\\nB\"}"})"},
      {"null wraps as empty", R"({"role":"tool","content":null})", true, R"({"role":"tool","content":"{\"tool_response\":\"\"}"})"},
      {"absent wraps as empty", R"({"role":"tool"})", true, R"({"role":"tool","content":"{\"tool_response\":\"\"}"})"},
      {"a number wraps as its text", R"({"role":"tool","content":3})", true, R"({"role":"tool","content":"{\"tool_response\":\"3\"}"})"},
      {"a user list is left alone", R"({"role":"user","content":[{"type":"text","text":"A"}]})", true,
       R"({"role":"user","content":[{"type":"text","text":"A"}]})"},
      {"reasoning details handed back last",
       R"({"role":"assistant","provider_meta":{"provider":"openrouter","reasoning_details":[{"type":"r"}]},"content":"c","tool_calls":[]})",
       false, R"({"role":"assistant","content":"c","tool_calls":[],"reasoning_details":[{"type":"r"}]})"},
      {"an existing member keeps its place",
       R"({"role":"assistant","reasoning_details":0,"provider_meta":{"provider":"openrouter","reasoning_details":[1]},"content":"c"})",
       false, R"({"role":"assistant","reasoning_details":[1],"content":"c"})"},
      {"on a user message only stripped",
       R"({"role":"user","provider_meta":{"provider":"openrouter","reasoning_details":[1]},"content":"c"})", false,
       R"({"role":"user","content":"c"})"},
      {"another provider's meta is stripped",
       R"({"role":"assistant","content":"c","provider_meta":{"provider":"google","reasoning_details":[1]}})", false,
       R"({"role":"assistant","content":"c"})"},
      {"empty details add nothing",
       R"({"role":"assistant","content":"c","provider_meta":{"provider":"openrouter","reasoning_details":[]}})", false,
       R"({"role":"assistant","content":"c"})"},
      {"null meta stays", R"({"role":"assistant","provider_meta":null})", false,
       R"({"role":"assistant","provider_meta":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rewrite works on the whole history, so each single message is wrapped in an array, and
    // the size check shows nothing is added or removed.
    Json out = rewrite_openrouter_history(Json::array({J(c.message)}), c.gemini);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(T(out[0]), c.sent);
  }
  // The check ignores case: a google/ prefix or a name containing gemini, as in vendor/Gemini-Pro,
  // counts, but "google" without the slash does not.
  for (auto [name, gemini] : {std::pair{"google/x", true}, {"GOOGLE/x", true}, {"vendor/Gemini-Pro", true},
                              {"anthropic/claude-opus-5", false}, {"google", false}})
    EXPECT_EQ(is_gemini_family(name), gemini) << name;

  // Non-empty reasoning_details move from the message into provider_meta tagged openrouter, and
  // empty tool_calls and usage members are filled in.
  EXPECT_EQ(T(reshape_openrouter_answer(J(R"({"choices":[{"message":{"content":"x","reasoning_details":[{"a":1},{"b":2}]}}]})"))),
            R"({"choices":[{"message":{"content":"x","tool_calls":[],"provider_meta":{"provider":"openrouter","reasoning_details":[{"a":1},{"b":2}]}}}],"usage":{}})");
  // Empty details are dropped without adding any provider_meta.
  EXPECT_EQ(T(reshape_openrouter_answer(J(R"({"choices":[{"message":{"content":"x","reasoning_details":[]}}]})"))),
            R"({"choices":[{"message":{"content":"x","tool_calls":[]}}],"usage":{}})");
}

TEST(PerplexityAgent, OutputParsed) {
  struct Case {
    const char* answer;
    bool with_tools;
    const char* normalized;
  };
  // Unlike the Responses parser, the first non-empty output_text part anywhere wins, even inside
  // the same message, so "a" follows "". A call_id of "None" or "" falls back to id, with 42
  // written as "42". A call_id of true becomes "True". With neither, the id is "call_" plus the
  // call's position. Unfinished calls are kept, a missing name becomes "", and non-text arguments
  // become {}. Usage is copied as is, even null, while status and error are ignored. Without tools
  // no tool_calls member is written, and an output that is not a list yields no calls.
  const Case cases[] = {
      {R"({"output":[{"type":"message","content":[{"type":"output_text","text":""},{"type":"output_text","text":"a"},{"type":"output_text","text":"b"}]},
          {"type":"message","content":[{"type":"output_text","text":"c"}]},
          {"type":"function_call","call_id":"None","id":42,"name":"click","arguments":"{\"id\":1}","status":"in_progress"},
          {"type":"function_call","call_id":"","id":null,"arguments":7},
          {"type":"function_call","call_id":true,"name":"done"}],"usage":{"input_tokens":3},"status":"failed","error":{"x":1}})",
       true,
       R"({"choices":[{"message":{"content":"a","tool_calls":[{"id":"42","name":"click","arguments":{"id":1}},)"
       R"({"id":"call_1","name":"","arguments":{}},{"id":"True","name":"done","arguments":{}}]}}],"usage":{"input_tokens":3}})"},
      {R"({"output":[{"type":"function_call","name":"click"},{"type":"message","content":[{"type":"output_text","text":"t"}]}]})", false,
       R"({"choices":[{"message":{"content":"t"}}],"usage":{}})"},
      {R"({"status":"requires_action","output":[{"type":"function_call","call_id":"a","name":"reasoning","arguments":"{}","status":"requires_action"},
          {"type":"function_call","call_id":"b","name":"click","arguments":"{\"id\":4}","status":"requires_action"}]})",
       true,
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"reasoning","arguments":{}},{"id":"b","name":"click","arguments":{"id":4}}]}}],"usage":{}})"},
      {R"({"output":{"type":"message"},"usage":null})", true, R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(T(parse_perplexity_output(J(c.answer), c.with_tools)), c.normalized) << c.answer;
}

TEST(ProviderAnswers, KeyBlankedAndBodiesRead) {
  // Every occurrence of the key is replaced with ***, but the two-character key is left in place,
  // so keys below some length are never blanked.
  EXPECT_EQ(without_secret("bad sk-live-1234 and sk-live-1234", "sk-live-1234"), "bad *** and ***");
  EXPECT_EQ(without_secret("a short key k1 stays", "k1"), "a short key k1 stays");
  EXPECT_EQ(T(*parse_answer_body("L", R"({"a":[1]})")), R"({"a":[1]})");
  // Two thousand opening brackets exceed the nesting limit, so the body is refused with the
  // label-prefixed message.
  auto deep = parse_answer_body("L", std::string(2000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "L: JSON nested deeper than 1024 levels");
}
