// The pure halves of the Anthropic and Google adapters: history rewriting,
// the screenshot rules, the body groups, endpoints and answer reading, as
// tables of JSON texts in and out.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "llm_provider/anthropic/adapter.hpp"
#include "llm_provider/google/adapter.hpp"

using an::Json;
using an::to_json_text;
using namespace an::llm;

namespace {

// One table row: a label that SCOPED_TRACE shows (in the body-key test, the model name), the input
// JSON text and the expected output text.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

// Parses a JSON literal. Outputs are compared as to_json_text strings, so key order and spacing
// must match exactly.
Json J(const char* text) { return Json::parse(text); }

}  // namespace

// Each case prints [system text or null, converted messages]. Consecutive tool results merge into
// one user message of tool_result blocks: a missing id becomes an empty string, a truthy is_error
// becomes true and a false one is dropped, and a cache mark moves from the text part onto the
// block. Any later system message replaces the system text, so a final one without content leaves
// none.
TEST(AnthropicView, HistoryRewrite) {
  const Case cases[] = {
      {"tool results share one user message; a plain user message starts a new one",
       R"([{"role":"user","content":"u"},{"role":"tool","tool_call_id":"a","content":"r1"},
           {"role":"tool","content":[{"type":"text","text":"r2","cache_control":{"type":"ephemeral"}}],"is_error":1},
           {"role":"user","content":"v"},{"role":"tool","tool_call_id":"b","content":"r3","is_error":false}])",
       R"([null,[{"role":"user","content":"u"},{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"r1"},{"type":"tool_result","tool_use_id":"","content":"r2","is_error":true,"cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"v"},{"role":"user","content":[{"type":"tool_result","tool_use_id":"b","content":"r3"}]}]])"},
      {"assistant calls: blank text dropped, arguments read, odd calls degrade",
       R"([{"role":"assistant","content":"  ","tool_calls":[{"id":"c1","function":{"name":"click","arguments":"{\"id\":3}"}},
           {"id":7,"function":"x"},{"function":{"name":"n","arguments":"not json"}}],"provider_meta":{"p":1}}])",
       R"([null,[{"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"click","input":{"id":3}},{"type":"tool_use","id":"","name":"","input":{}},{"type":"tool_use","id":"","name":"n","input":{}}]}]])"},
      {"assistant text kept untrimmed; empty tool_calls pass as role and content",
       R"([{"role":"assistant","content":[{"type":"text","text":" Clicking"},{"type":"text","text":""},{"type":"text","text":"now"}],"tool_calls":[{"id":"c","function":{"name":"done"}}]},
           {"role":"assistant","content":"plain","tool_calls":[]},{"role":"other"},7])",
       R"([null,[{"role":"assistant","content":[{"type":"text","text":" Clicking\nnow"},{"type":"tool_use","id":"c","name":"done","input":{}}]},{"role":"assistant","content":"plain"},{"role":"other","content":null},{"role":"","content":null}]])"},
      {"the last system message wins, even without content",
       R"([{"role":"system","content":"one"},{"role":"system","content":"two"}])", R"(["two",[]])"},
      {"a system message without content leaves none", R"([{"role":"system","content":"one"},{"role":"system"}])",
       R"([null,[]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also in the cases: blank assistant text is dropped while other text parts join with a
    // newline, untrimmed; string arguments are parsed, and unparsable or missing ones give {}; a
    // non-string id or a non-object function gives empty fields; an unknown role, or a non-object
    // entry, keeps a role with null content.
    auto [system, converted] = to_anthropic_messages(J(c.in));
    // value_or(nullptr) puts a JSON null in the first slot when no system text was set.
    EXPECT_EQ(to_json_text(Json::array({system.value_or(nullptr), converted})), c.out);
  }
}

// The image is added only when the last converted message is a plain user message. Tool results,
// although sent under the user role, get none, and neither does a list that ends with an assistant
// message.
TEST(AnthropicView, ScreenshotOnlyOnALastPlainUserMessage) {
  // The block expected for the data passed below; it replaces the IMG marker in the expected text.
  const char* image = R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"SU1H"}})";
  const Case cases[] = {
      {"plain text", R"([{"role":"user","content":"look"}])",
       R"([{"role":"user","content":[{"type":"text","text":"look"},IMG]}])"},
      {"parts: the first text part, without its cache mark",
       R"([{"role":"user","content":[{"type":"image"},{"type":"text","text":"a","cache_control":{"type":"ephemeral"}},{"type":"text","text":"b"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"a"},IMG]}])"},
      {"no content", R"([{"role":"user"}])", R"([{"role":"user","content":[{"type":"text","text":null},IMG]}])"},
      {"tool results get none", R"([{"role":"tool","content":"r"}])",
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"","content":"r"}]}])"},
      {"an assistant message gets none", R"([{"role":"user","content":"u"},{"role":"assistant","content":"a"}])",
       R"([{"role":"user","content":"u"},{"role":"assistant","content":"a"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = to_anthropic_messages(J(c.in)).second;
    // A copy taken before attaching, for the calls that must change nothing.
    Json unchanged = converted;
    // For a plain user message the content becomes the first text part without its cache mark, or
    // a null text when there is none, followed by the image; other parts are dropped.
    attach_anthropic_screenshot(converted, "SU1H", false);
    std::string want = c.out;
    // Only the first IMG is replaced; cases without the marker expect no image.
    if (auto p = want.find("IMG"); p != std::string::npos) want.replace(p, 3, image);
    EXPECT_EQ(to_json_text(converted), want);
    // With the third argument true, or with no data, the messages must stay equal to the untouched
    // copy.
    Json for_cli = unchanged;
    attach_anthropic_screenshot(for_cli, "SU1H", true);
    attach_anthropic_screenshot(unchanged, std::nullopt, false);
    EXPECT_EQ(for_cli, unchanged);
  }
}

// Text blocks join with newlines, and empty ones and thinking blocks are skipped. A tool_use
// without a usable string id, the literal None included, gets call_ plus its index among all
// content blocks: the click at index 2 becomes call_2 and the block at index 6 becomes call_6. The
// numeric id 12 becomes the string 12. Input that is not an object becomes {}, a missing name
// becomes an empty string, and usage is passed through.
TEST(AnthropicView, AnswerReading) {
  const Case cases[] = {
      {"texts joined, thinking skipped, made-up ids count every block",
       R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"T1"},{"type":"tool_use","name":"click","input":{"id":2}},
           {"type":"text","text":""},{"type":"text","text":"T2"},{"type":"tool_use","id":"toolu_9","name":"done","input":"x"},
           {"type":"tool_use","id":"None"},{"type":"tool_use","id":12,"input":null}],"usage":{"input_tokens":5,"cache_read_input_tokens":2}})",
       R"({"choices":[{"message":{"content":"T1\nT2","tool_calls":[{"id":"call_2","name":"click","arguments":{"id":2}},{"id":"toolu_9","name":"done","arguments":{}},{"id":"call_6","name":"","arguments":{}},{"id":"12","name":"","arguments":{}}]}}],"usage":{"input_tokens":5,"cache_read_input_tokens":2}})"},
      {"an answer of no known shape", R"([1])",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(parse_anthropic_answer(J(c.in), true)), c.out);
  }
  // With the second argument false, tool_calls are left out, and the expected content is a alone:
  // the later text b is not added.
  EXPECT_EQ(to_json_text(parse_anthropic_answer(J(R"({"content":[{"type":"tool_use"},{"type":"text","text":"a"},{"type":"text","text":"b"}]})"), false)),
            R"({"choices":[{"message":{"content":"a"}}],"usage":{}})");
}

// Checks both the schema cleaning done when the client is made and which top-level keys a body
// gets for each model.
TEST(AnthropicView, BodyGroupsFollowTheCatalog) {
  // Keywords such as maxItems, minItems and strict are removed at every depth, and so is a
  // property named strict; the non-object tool entry 5 is kept unchanged.
  AnthropicClient client = new_anthropic_client("k", false, J(R"([{"name":"t","input_schema":{"type":"array","maxItems":3,
      "items":{"type":"string","minItems":1},"strict":true,"properties":{"strict":{"type":"boolean"}}}}, 5])"));
  EXPECT_EQ(to_json_text(*client.tools),
            R"([{"name":"t","input_schema":{"type":"array","items":{"type":"string"},"properties":{}}},5])");
  // Here the name field holds the model and out lists the body's keys in order: the haiku model
  // gets top_p and top_k, the opus model gets thinking and output_config, and an unknown model
  // gets neither.
  const Case cases[] = {
      {"claude-haiku-4-5-20251001", "", R"(["model","messages","max_tokens","top_p","top_k","system","tools","tool_choice"])"},
      {"claude-opus-5", "", R"(["model","messages","max_tokens","thinking","output_config","system","tools","tool_choice"])"},
      {"unknown-model", "", R"(["model","messages","max_tokens","system","tools","tool_choice"])"},
  };
  const Json messages = J(R"([{"role":"system","content":"be brief"},{"role":"user","content":"hi"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = build_anthropic_body(client, messages, c.name, std::nullopt);
    Json keys = Json::array();
    // The body's key order is part of what is checked, so the keys are collected as the Json
    // yields them.
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(to_json_text(keys), c.out);
  }
  Json opus = build_anthropic_body(client, messages, "claude-opus-5", std::nullopt);
  EXPECT_EQ(to_json_text(opus["output_config"]), R"({"effort":"low"})");
  // The system message leaves the message list and becomes one text block carrying an ephemeral
  // cache mark.
  EXPECT_EQ(to_json_text(opus["system"]), R"([{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}])");
  // An empty system text is no system block.
  Json quiet = build_anthropic_body(client, J(R"([{"role":"system","content":""}])"), "x", std::nullopt);
  EXPECT_FALSE(quiet.contains("system"));
}

// With tools the body forces a tool through tool_choice any, and for the opus model thinking is
// then disabled. Without tools there is no tool_choice, and the opus body uses adaptive thinking.
// In these rows the haiku model gets no thinking field at all.
TEST(AnthropicView, ThinkingIsOffWhereAToolIsForced) {
  AnthropicClient with_tools = new_anthropic_client("k", false, J(R"([{"name":"t","input_schema":{"type":"object"}}])"));
  AnthropicClient text_only = new_anthropic_client("k", false, std::nullopt);
  struct Row {
    const char* model;
    const AnthropicClient* client;
    const char* thinking;     // the body's thinking, or null for none
    const char* tool_choice;  // the body's tool_choice, or null for none
  };
  const Row rows[] = {
      {"claude-opus-5", &with_tools, R"({"type":"disabled"})", R"({"type":"any"})"},
      {"claude-opus-5", &text_only, R"({"type":"adaptive"})", nullptr},
      {"claude-haiku-4-5-20251001", &with_tools, nullptr, R"({"type":"any"})"},
      {"claude-haiku-4-5-20251001", &text_only, nullptr, nullptr},
  };
  const Json messages = J(R"([{"role":"user","content":"hi"}])");
  for (const auto& r : rows) {
    // The rows repeat model names, so the trace also says whether the client holds tools.
    SCOPED_TRACE(fmt::format("{} {}", r.model, r.client->tools ? "with tools" : "without tools"));
    Json body = build_anthropic_body(*r.client, messages, r.model, std::nullopt);
    // An absent field is compared as the word none, which is also what a null expectation maps to.
    EXPECT_EQ(body.contains("thinking") ? to_json_text(body["thinking"]) : "none", r.thinking ? r.thinking : "none");
    EXPECT_EQ(body.contains("tool_choice") ? to_json_text(body["tool_choice"]) : "none",
              r.tool_choice ? r.tool_choice : "none");
  }
}

// Each case prints [contents, system]. A result's name comes from an earlier assistant call with
// the same tool_call_id; otherwise it is the result's own name, or tool, so the result before any
// model turn is named tool. An id goes into functionResponse only when a google provider_meta
// lists it in native_ids, and a thoughtSignature is attached only when it is non-empty. Non-string
// output becomes text (7 gives 7), missing content gives an empty string, and an unknown role such
// as critic is dropped.
TEST(GoogleView, HistoryRewrite) {
  const Case cases[] = {
      {"names and provider ids flow forward only",
       R"([{"role":"tool","tool_call_id":"n1","content":"early"},
           {"role":"system","content":[{"type":"text","text":"sys"}]},{"role":"user","content":"u"},
           {"role":"assistant","content":"Clicking","tool_calls":[{"id":"n1","function":{"name":"click","arguments":"{\"id\":1}"}},{"id":"call_1","function":{"name":"done"}}],
            "provider_meta":{"provider":"google","signatures":{"n1":"sig-1","call_1":""},"native_ids":["n1",5]}},
           {"role":"tool","tool_call_id":"n1","content":"r1"},{"role":"tool","tool_call_id":"call_1","content":[{"type":"text","text":"r2"}]},
           {"role":"tool","tool_call_id":"zz","name":"own","content":7},{"role":"tool","tool_call_id":"zz"},{"role":"critic"}])",
       R"([[{"role":"user","parts":[{"functionResponse":{"name":"tool","response":{"output":"early"}}}]},{"role":"user","parts":[{"text":"u"}]},{"role":"model","parts":[{"text":"Clicking"},{"functionCall":{"name":"click","args":{"id":1}},"thoughtSignature":"sig-1"},{"functionCall":{"name":"done","args":{}}}]},{"role":"user","parts":[{"functionResponse":{"id":"n1","name":"click","response":{"output":"r1"}}},{"functionResponse":{"name":"done","response":{"output":"r2"}}},{"functionResponse":{"name":"own","response":{"output":"7"}}},{"functionResponse":{"name":"tool","response":{"output":""}}}]}],"sys"])"},
      {"the results of one turn share a content in call order; a user message or a model turn ends it",
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"a","function":{"name":"reasoning"}},{"id":"b","function":{"name":"click"}}]},
           {"role":"tool","tool_call_id":"a","content":"ok"},{"role":"system","content":"s"},{"role":"tool","tool_call_id":"b","content":"clicked"},
           {"role":"user","content":"page"},{"role":"tool","tool_call_id":"a","content":"late"},
           {"role":"assistant","content":"x"},{"role":"tool","tool_call_id":"b","content":"again"}])",
       R"([[{"role":"model","parts":[{"functionCall":{"name":"reasoning","args":{}}},{"functionCall":{"name":"click","args":{}}}]},{"role":"user","parts":[{"functionResponse":{"name":"reasoning","response":{"output":"ok"}}},{"functionResponse":{"name":"click","response":{"output":"clicked"}}}]},{"role":"user","parts":[{"text":"page"}]},{"role":"user","parts":[{"functionResponse":{"name":"reasoning","response":{"output":"late"}}}]},{"role":"model","parts":[{"text":"x"}]},{"role":"user","parts":[{"functionResponse":{"name":"click","response":{"output":"again"}}}]}],"s"])"},
      {"another provider's meta is ignored; a blank turn keeps its one text part",
       R"([{"role":"assistant","content":"x","tool_calls":[{"id":"a","function":{"name":"f"}}],"provider_meta":{"provider":"openrouter","signatures":{"a":"s"},"native_ids":["a"]}},
           {"role":"tool","tool_call_id":"a","content":"r"},{"role":"assistant","content":"  "},{"role":"assistant","content":"  ","tool_calls":[{"id":"b","function":{"name":"g"}}]},
           {"role":"system","content":""}])",
       R"([[{"role":"model","parts":[{"text":"x"},{"functionCall":{"name":"f","args":{}}}]},{"role":"user","parts":[{"functionResponse":{"name":"f","response":{"output":"r"}}}]},{"role":"model","parts":[{"text":"  "}]},{"role":"model","parts":[{"functionCall":{"name":"g","args":{}}}]}],""])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Results of one model turn share a user content in call order, and a system message in
    // between does not split them, but a user message or a model turn does. A blank assistant text
    // is kept as its one part when there are no calls and is dropped beside calls. Another
    // provider's meta gives no ids or signatures.
    auto [contents, system] = messages_to_gemini_contents(J(c.in));
    // A missing system text shows as null.
    EXPECT_EQ(to_json_text(Json::array({contents, system ? Json(*system) : Json(nullptr)})), c.out);
  }
}

// In these cases the maxOutputTokens is 10000 for every model, and only the gemini model name gets
// a thinkingConfig of LOW.
TEST(GoogleView, ScreenshotAndBody) {
  GoogleClient tools = new_google_client("k", false, false, std::nullopt, std::nullopt,
                                         J(R"([{"name":"t","parameters":{"type":"object","properties":{"v":{"type":"string","enum":["a"]}},"required":["v"],"additionalProperties":false}}])"));
  // Making the client rewrites the tool schemas: type names become upper case, and
  // additionalProperties is removed.
  EXPECT_EQ(to_json_text(*tools.tools),
            R"([{"name":"t","parameters":{"type":"OBJECT","properties":{"v":{"type":"STRING","enum":["a"]}},"required":["v"]}}])");
  const Json last_tool = J(R"([{"role":"user","content":"u"},{"role":"tool","tool_call_id":"x","content":"r"}])");
  // The screenshot goes after the tool result as inlineData in the last user content, and the
  // tools are declared under functionDeclarations with the calling mode ANY.
  EXPECT_EQ(to_json_text(build_gemini_body(tools, last_tool, "gemini-3.6-flash", "SU1H")),
            R"({"contents":[{"role":"user","parts":[{"text":"u"}]},{"role":"user","parts":[{"functionResponse":{"name":"tool","response":{"output":"r"}}},{"inlineData":{"mimeType":"image/jpeg","data":"SU1H"}}]}],)"
            R"("tools":[{"functionDeclarations":[{"name":"t","parameters":{"type":"OBJECT","properties":{"v":{"type":"STRING","enum":["a"]}},"required":["v"]}}]}],)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"ANY"}},"generationConfig":{"maxOutputTokens":10000,"thinkingConfig":{"thinking_level":"LOW"}}})");

  GoogleClient plain = new_google_client("k", false, false, std::nullopt, std::nullopt, std::nullopt);
  GoogleClient empty = new_google_client("k", true, false, std::nullopt, std::nullopt, Json::array());
  const Json after_model = J(R"([{"role":"user","content":"u"},{"role":"assistant","content":"a"}])");
  // A history ending in a model turn gets no image, and a client without tools sends neither tools
  // nor toolConfig.
  EXPECT_EQ(to_json_text(build_gemini_body(plain, after_model, "other", "SU1H")),
            R"({"contents":[{"role":"user","parts":[{"text":"u"}]},{"role":"model","parts":[{"text":"a"}]}],"generationConfig":{"maxOutputTokens":10000}})");
  // With the second constructor argument true and an empty tool list, the body has no image, keeps
  // the empty system text as a systemInstruction, and still sends an empty functionDeclarations
  // list with mode ANY.
  EXPECT_EQ(to_json_text(build_gemini_body(empty, J(R"([{"role":"system","content":""},{"role":"user","content":"u"}])"), "other", "SU1H")),
            R"({"contents":[{"role":"user","parts":[{"text":"u"}]}],"systemInstruction":{"parts":[{"text":""}],"role":"user"},)"
            R"("tools":[{"functionDeclarations":[]}],"toolConfig":{"functionCallingConfig":{"mode":"ANY"}},"generationConfig":{"maxOutputTokens":10000}})");
  // An empty history gives empty contents and no image.
  EXPECT_EQ(to_json_text(build_gemini_body(plain, J("[]"), "other", "SU1H")),
            R"({"contents":[],"generationConfig":{"maxOutputTokens":10000}})");
}

// The endpoint depends on the client's mode and on the API URL environment variable, which is
// cleared first so the process environment cannot affect the result, and cleared again at the end
// so later tests are not affected.
TEST(GoogleView, EndpointUrls) {
  ::unsetenv("CORVANE_LLM_API_URL");
  GoogleClient direct = new_google_client("k", false, false, std::nullopt, std::nullopt, std::nullopt);
  // With the third argument true the client uses a project path: without a region it takes the
  // global location on the shared host, and with a region both the host and the path carry it.
  GoogleClient global = new_google_client(std::nullopt, false, true, "proj-1", std::nullopt, std::nullopt);
  GoogleClient regional = new_google_client(std::nullopt, false, true, "proj-1", "europe-west4", std::nullopt);
  EXPECT_EQ(gemini_endpoint_url(direct, "gemini-3.6-flash"),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.6-flash:generateContent");
  EXPECT_EQ(gemini_endpoint_url(global, "m"),
            "https://aiplatform.googleapis.com/v1/projects/proj-1/locations/global/publishers/google/models/m:generateContent");
  EXPECT_EQ(gemini_endpoint_url(regional, "m"),
            "https://europe-west4-aiplatform.googleapis.com/v1/projects/proj-1/locations/europe-west4/publishers/google/models/m:generateContent");
  ::setenv("CORVANE_LLM_API_URL", "http://127.0.0.1:9/base", 1);
  // Once the variable is set, it replaces the base in every mode, and only the model and
  // :generateContent are appended to it.
  EXPECT_EQ(gemini_endpoint_url(direct, "m"), "http://127.0.0.1:9/base/m:generateContent");
  EXPECT_EQ(gemini_endpoint_url(regional, "m"), "http://127.0.0.1:9/base/m:generateContent");
  ::unsetenv("CORVANE_LLM_API_URL");
}

// Thought parts and non-object parts are skipped, and texts join with newlines. A functionCall
// without an id gets call_ plus its index among all parts, so the click at index 2 becomes call_2.
// Given ids and non-empty signatures go into a google provider_meta. Output tokens are candidates
// plus thoughts, so 61 + 200 gives 261, and total_tokens is copied from the answer. A count that
// is not a number, or a sum past the 64-bit limit, leaves the candidates count as sent. Once
// usageMetadata is present, even as a non-object, the missing counts become 0.
TEST(GoogleView, AnswerReading) {
  const Case cases[] = {
      {"thoughts skipped, made-up ids count every part, signatures kept",
       R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":"Clicking"},{"functionCall":{"name":"click","args":{"id":1}}},
           {"functionCall":{"id":"fc-9","name":"done","args":"x"},"thoughtSignature":"sig-9"},{"text":"more"},"odd"]}}],"usageMetadata":{"promptTokenCount":12}})",
       R"({"choices":[{"message":{"content":"Clicking\nmore","tool_calls":[{"id":"call_2","name":"click","arguments":{"id":1}},{"id":"fc-9","name":"done","arguments":{}}],"provider_meta":{"provider":"google","signatures":{"fc-9":"sig-9"},"native_ids":["fc-9"]}}}],"usage":{"input_tokens":12,"output_tokens":0}})"},
      {"a signature on a made-up id; no provider ids",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"a"},"thoughtSignature":"s0"}]}}],"usageMetadata":7})",
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"call_0","name":"a","arguments":{}}],"provider_meta":{"provider":"google","signatures":{"call_0":"s0"},"native_ids":[]}}}],"usage":{"input_tokens":0,"output_tokens":0}})"},
      {"thinking is output, and the total is the provider's",
       R"({"candidates":[],"usageMetadata":{"promptTokenCount":1520,"candidatesTokenCount":61,"thoughtsTokenCount":200,"totalTokenCount":1781}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"input_tokens":1520,"output_tokens":261,"total_tokens":1781}})"},
      {"thinking alone; a total that holds the tool-use prompt too",
       R"({"usageMetadata":{"promptTokenCount":10,"thoughtsTokenCount":5,"toolUsePromptTokenCount":4,"totalTokenCount":19}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"input_tokens":10,"output_tokens":5,"total_tokens":19}})"},
      {"counts that cannot be summed stay as sent",
       R"({"usageMetadata":{"candidatesTokenCount":"6","thoughtsTokenCount":2}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"input_tokens":0,"output_tokens":"6"}})"},
      {"a sum past 64 bits keeps the answer's count",
       R"({"usageMetadata":{"candidatesTokenCount":9223372036854775807,"thoughtsTokenCount":1}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"input_tokens":0,"output_tokens":9223372036854775807}})"},
      {"no candidates, no usage", R"({"promptFeedback":{}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(parse_gemini_answer(J(c.in), true)), c.out);
  }
  // With false, tool_calls and provider_meta are left out, and texts join without a separator: a
  // and b give ab, and the thought c is skipped. The counts are copied as sent, the string 3
  // included.
  EXPECT_EQ(to_json_text(parse_gemini_answer(J(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f"}},{"text":"b"},{"text":"c","thought":true}]}}],"usageMetadata":{"promptTokenCount":"3","candidatesTokenCount":4}})"), false)),
            R"({"choices":[{"message":{"content":"ab"}}],"usage":{"input_tokens":"3","output_tokens":4}})");
}
