/*
 * Tests the tool registries, their rewrites into several chat-API tool formats, the lenient
 * readers of model replies (integers, content, tool-call arguments), the model catalogs with their
 * lookup, and api-key resolution. Most tests are tables of cases compared as serialized JSON text,
 * so key order counts as much as values. Registries and catalogs are shared objects returned by
 * reference: one test compares addresses, and another changes a returned record to show that it is
 * a copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "llm_provider/llm_manager.hpp"

using an::Json;
namespace llm = an::llm;

namespace {

// at throws on an entry without "name", and get throws if the name is not a string, so either
// fails the test.
std::vector<std::string> names_of(const Json& registry) {
  std::vector<std::string> out;
  for (const auto& t : registry) out.push_back(t.at("name").get<std::string>());
  return out;
}

// Parses test literals; malformed text throws and fails the test.
Json J(const char* text) { return Json::parse(text); }

}  // namespace

// Each registry is its note tool, "reasoning" for quality and "memory" for fast, followed by the
// sixteen action tools in a fixed order; single-tab mode drops the three tab tools (17 to 14).
// Only "fast" in lower case selects the fast set: "FAST" and "" both get the quality registry.
TEST(ToolRegistry, VariantsAndNameSets) {
  const std::vector<std::string> actions = {"new_tab", "switch_tab", "close_tab", "update_tab", "navigate_tab",
                                            "click", "hold_click", "input", "keyboard", "run_script", "scroll",
                                            "wait", "scratchpad", "todo_list", "update_todo", "done"};
  auto with_note = [&](const char* note, bool single_tab) {
    std::vector<std::string> v{note};
    for (const auto& a : actions)
      if (!single_tab || (a != "new_tab" && a != "switch_tab" && a != "close_tab")) v.push_back(a);
    return v;
  };
  struct Case { const char* speed; bool single_tab; const char* note; size_t size; };
  const Case cases[] = {{"quality", false, "reasoning", 17}, {"fast", false, "memory", 17},
                        {"quality", true, "reasoning", 14}, {"fast", true, "memory", 14},
                        {"FAST", false, "reasoning", 17}, {"", true, "reasoning", 14}};
  for (const auto& c : cases) {
    const Json& r = llm::tool_registry_for(c.speed, c.single_tab);
    EXPECT_EQ(r.size(), c.size) << c.speed;
    EXPECT_EQ(names_of(r), with_note(c.note, c.single_tab)) << c.speed << c.single_tab;
  }
  // The name sets come from the full registries: tab tools pass in single-tab mode too.
  for (const auto* set : {&llm::quality_tool_names(), &llm::fast_tool_names()}) {
    EXPECT_EQ(set->size(), 17u);
    for (const char* tab : {"new_tab", "switch_tab", "close_tab"}) EXPECT_TRUE(set->count(tab));
  }
  EXPECT_TRUE(llm::quality_tool_names().count("reasoning"));
  EXPECT_FALSE(llm::quality_tool_names().count("memory"));
  EXPECT_TRUE(llm::fast_tool_names().count("memory"));
  // Shared, not rebuilt.
  EXPECT_EQ(&llm::quality_tool_registry(), &llm::tool_registry_for("quality", false));
}

// Note fields come first with their descriptions, then the parameters in order, and every one is
// required unless it is the optional name given last; an optional name that matches nothing
// removes nothing.
TEST(ToolRegistry, MakeToolDefinitionUsesEveryParameter) {
  const Json s = J(R"({"type":"string"})");
  const llm::NoteFields notes{{"n1", "first"}, {"n2", "second"}};
  const std::vector<std::pair<std::string, Json>> four{{"a", s}, {"b", s}, {"c", s}, {"d", s}};
  Json t = llm::make_tool_definition("t", "desc", notes, four, "nothing-by-this-name");
  EXPECT_EQ(an::to_json_text(t),
            R"({"name":"t","parameters":{"type":"object","properties":{"n1":{"type":"string","description":"first"},)"
            R"("n2":{"type":"string","description":"second"},"a":{"type":"string"},"b":{"type":"string"},)"
            R"("c":{"type":"string"},"d":{"type":"string"}},"required":["n1","n2","a","b","c","d"]},"description":"desc"})");
  // A parameter named like a note field replaces it in place; the optional
  // field leaves `required`.
  Json u = llm::make_tool_definition("u", "", notes, {{"n1", J(R"({"type":"integer"})")}}, "n2");
  EXPECT_EQ(an::to_json_text(u.at("parameters")),
            R"({"type":"object","properties":{"n1":{"type":"integer"},"n2":{"type":"string","description":"second"}},"required":["n1"]})");
}

// Only objects whose name is exactly a tab tool name are removed; letter case counts ("Close_tab"
// stays), and a non-string name, an object without a name or a bare string stays.
TEST(ToolRegistry, WithoutTabToolsKeepsOddElements) {
  Json in = J(R"([1, {"name": 5}, {"name": "new_tab"}, {"x": 1}, {"name": "Close_tab"}, {"name": "close_tab"}, "switch_tab"])");
  EXPECT_EQ(an::to_json_text(llm::without_tab_tools(in)),
            R"([1,{"name":5},{"x":1},{"name":"Close_tab"},"switch_tab"])");
}

// Eighteen entries: the sixteen action tools plus the "reasoning" and "memory" note tools. Strings
// default to "", ids to 0 and flags to false, with some fixed values such as "down" and "reload".
TEST(ToolRegistry, ArgumentDefaults) {
  const Json& d = llm::tool_argument_defaults();
  EXPECT_EQ(d.size(), 18u);
  EXPECT_EQ(an::to_json_text(d.at("reasoning")), R"({"thinking":"","memory":"","next_goal":""})");
  EXPECT_EQ(an::to_json_text(d.at("input")), R"({"id":0,"value":"","enter":false})");
  EXPECT_EQ(an::to_json_text(d.at("scroll")), R"({"id":0,"direction":"down"})");
  EXPECT_EQ(an::to_json_text(d.at("navigate_tab")), R"({"value":"reload"})");
  EXPECT_TRUE(d.at("hold_click").at("time").is_number_integer());
  // Every registry tool has an entry with exactly its parameters, in order.
  for (const auto* reg : {&llm::quality_tool_registry(), &llm::fast_tool_registry()})
    for (const auto& tool : *reg) {
      std::vector<std::string> params, fields;
      // The comparison relies on the Json type keeping insertion order, so property order and
      // default order must match key for key.
      for (const auto& el : tool.at("parameters").at("properties").items()) params.push_back(el.key());
      for (const auto& el : d.at(tool.at("name").get<std::string>()).items()) fields.push_back(el.key());
      EXPECT_EQ(params, fields) << tool.at("name");
    }
}

// Each tool is wrapped as a strict function. Every property becomes required, keeping the old
// required order and appending the rest in property order; a property type that is not already a
// list gains "null", and a property without a type is left alone. additionalProperties is set
// false in place, or appended when absent; a non-object tool keeps only strict, and null input
// gives [].
TEST(ToolDialects, StrictRewrite) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      // Old required order kept, newly required appended in property order.
      {R"([{"name":"t","parameters":{"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"},"c":{"type":"string"}},"required":["c"]}}])",
       R"([{"type":"function","function":{"name":"t","parameters":{"type":"object","properties":{"a":{"type":["string","null"]},"b":{"type":["integer","null"]},"c":{"type":"string"}},"required":["c","a","b"],"additionalProperties":false},"strict":true}}])"},
      // No required key: added after additionalProperties.
      {R"([{"parameters":{"properties":{"a":{"type":"string"}}}}])",
       R"([{"type":"function","function":{"parameters":{"properties":{"a":{"type":["string","null"]}},"additionalProperties":false,"required":["a"]},"strict":true}}])"},
      // Numbers-only required counts as none; an array type gets no second null;
      // nested schemas and an existing additionalProperties stay in place.
      {R"([{"parameters":{"additionalProperties":true,"required":[1],"properties":{"a":{"type":["integer","null"]},"b":{"description":"x"},"o":{"type":"object","properties":{"x":{"type":"string"}},"required":[]}}}}])",
       R"([{"type":"function","function":{"parameters":{"additionalProperties":false,"required":["a","b","o"],"properties":{"a":{"type":["integer","null"]},"b":{"description":"x"},"o":{"type":["object","null"],"properties":{"x":{"type":"string"}},"required":[]}}},"strict":true}}])"},
      {R"([7, {"name":"p","parameters":"x"}])",
       R"([{"type":"function","function":{"strict":true}},{"type":"function","function":{"name":"p","parameters":"x","strict":true}}])"},
      {"[]", "[]"},
      {"null", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::to_json_text(llm::to_strict_openai_tools(J(c.in))), c.out) << c.in;
}

// Each rewrite keeps name, the schema (as parameters or input_schema) and a description only when
// it is a non-empty string; extra keys are dropped, and a missing name or schema becomes null,
// even for an element that is not an object.
TEST(ToolDialects, PlainRewrites) {
  const Json in = J(R"([{"name":"a","parameters":{"type":"object"},"description":"d","extra":1},
                        {"name":"b","description":""}, {"description":0}, 3])");
  EXPECT_EQ(an::to_json_text(llm::tool_to_function_object(in)),
            R"([{"name":"a","parameters":{"type":"object"},"description":"d"},{"name":"b","parameters":null},)"
            R"({"name":null,"parameters":null},{"name":null,"parameters":null}])");
  EXPECT_EQ(an::to_json_text(llm::tool_to_anthropic_tool(in)),
            R"([{"name":"a","input_schema":{"type":"object"},"description":"d"},{"name":"b","input_schema":null},)"
            R"({"name":null,"input_schema":null},{"name":null,"input_schema":null}])");
  EXPECT_EQ(an::to_json_text(llm::tool_to_flat_function(in)),
            R"([{"type":"function","name":"a","parameters":{"type":"object"},"description":"d"},)"
            R"({"type":"function","name":"b","parameters":null},{"type":"function","name":null,"parameters":null},)"
            R"({"type":"function","name":null,"parameters":null}])");
  // wrap_chat_tools wraps any element unchanged, even a number.
  EXPECT_EQ(an::to_json_text(llm::wrap_chat_tools(J("[3]"))), R"([{"type":"function","function":3}])");
  // An empty list stays empty under every rewrite.
  for (auto f : {llm::wrap_chat_tools, llm::tool_to_function_object, llm::tool_to_anthropic_tool,
                 llm::tool_to_flat_function, llm::to_responses_tools})
    EXPECT_EQ(f(Json::array()), Json::array());
  // The registry itself is untouched and the wrapped form holds it exactly.
  const Json& reg = llm::quality_tool_registry();
  // Each wrapped entry's function member must serialize exactly as the registry entry it came
  // from.
  Json wrapped = llm::wrap_chat_tools(reg);
  ASSERT_EQ(wrapped.size(), reg.size());
  for (size_t i = 0; i < reg.size(); ++i)
    EXPECT_EQ(an::to_json_text(wrapped[i].at("function")), an::to_json_text(reg[i]));
}

// Wrapped and flat tools both become flat functions with description defaulting to "" and
// parameters to {}; a malformed element gets an empty name. As expected here, "async":true appears
// for the strict click tool and for the two malformed entries, but not for done or exit.
TEST(ToolDialects, ResponsesFlattening) {
  const Json in = J(R"([{"type":"function","function":{"name":"click","parameters":{"p":1},"description":"c","strict":true}},
                        {"name":"done","description":"d","parameters":{}},
                        {"type":"function","function":{"name":"exit"}},
                        {"name":5}, "x"])");
  EXPECT_EQ(an::to_json_text(llm::to_responses_tools(in)),
            R"([{"type":"function","name":"click","description":"c","parameters":{"p":1},"async":true},)"
            R"({"type":"function","name":"done","description":"d","parameters":{}},)"
            R"({"type":"function","name":"exit","description":"","parameters":{}},)"
            R"({"type":"function","name":"","description":"","parameters":{},"async":true},)"
            R"({"type":"function","name":"","description":"","parameters":{},"async":true}])");
}

// Strings are trimmed of Unicode spaces (no-break, ideographic and em space among them), take one
// optional sign and leading zeros, and must be whole ASCII integers in range; decimals, exponents,
// other digits or a second number give no value. Doubles truncate toward zero and saturate at the
// range ends, NaN gives 0, booleans give 1 or 0, the largest unsigned value saturates, and null,
// arrays and objects give no value.
TEST(ToolCalls, ParseLenientI64) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case { Json in; std::optional<std::int64_t> out; };
  const Case cases[] = {
      {"  42 ", 42}, {"-7", -7}, {"+7", 7}, {"\u00a0\u30003\u2003", 3}, {"007", 7},
      {"9223372036854775807", kMax}, {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"4.5", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"+", std::nullopt}, {"+-5", std::nullopt}, {"1 2", std::nullopt}, {"\u0663", std::nullopt},
      {3.9, 3}, {-3.9, -3}, {1e300, kMax}, {-1e300, kMin}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {true, 1}, {false, 0}, {std::uint64_t{18446744073709551615ull}, kMax}, {std::int64_t{-5}, -5},
      {nullptr, std::nullopt}, {Json::array({1}), std::nullopt}, {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::parse_lenient_i64(c.in), c.out) << an::to_json_text(c.in);
}

// Null gives "", a string is returned as is, true becomes "True", and other values are serialized.
// For a list, the first part of type "text" decides: its string text, or "" when that text is not
// a string; a list with no text part is serialized whole.
TEST(ChatReply, ContentToText) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"null", ""}, {R"("hi")", "hi"}, {"[]", "[]"}, {"3", "3"}, {"true", "True"}, {"2.5", "2.5"},
      {R"({"a":1})", R"({"a":1})"},
      {R"([{"type":"image_url","image_url":{}},{"type":"text","text":"second"}])", "second"},
      {R"([{"type":"image_url","image_url":{"url":"u"}}])", R"([{"type":"image_url","image_url":{"url":"u"}}])"},
      {R"([{"type":"text","text":5},{"type":"text","text":"later"}])", ""},
      {R"(["text",{"type":"text","text":"a"},{"type":"text","text":"b"}])", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::content_to_text(J(c.in)), c.out) << c.in;
}

TEST(ChatReply, ArgumentsAndToolCalls) {
  struct Case { const char* in; const char* out; };
  // An object is kept as is in its own key order; a string is parsed after trimming only when it
  // is exactly one JSON object; anything else, including arrays, "null", broken text or trailing
  // words, gives {}.
  const Case args[] = {
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"}, {R"(" {\"x\": [1]} ")", R"({"x":[1]})"}, {R"("[1,2]")", "{}"},
      {R"("null")", "{}"}, {R"("{oops")", "{}"}, {R"("")", "{}"}, {"null", "{}"}, {"5", "{}"}, {"[]", "{}"},
      {R"("{\"a\":1} trailing")", "{}"},
  };
  for (const auto& c : args) EXPECT_EQ(an::to_json_text(llm::arguments_to_object(J(c.in))), c.out) << c.in;

  // Ids that are null, "None" or "" become "call_" plus the element's index; a numeric id becomes
  // its text ("7"); a real id stays. A non-string name, a function that is not an object, or an
  // element that is not an object gives name "" and arguments {}.
  const Json message = J(R"({"tool_calls":[
      {"id":null,"function":{"name":"click","arguments":"{\"id\":3}"}},
      {"id":"None","function":{"name":"wait","arguments":{"value":"1"}}},
      {"id":"","function":{"name":7}},
      {"id":7},
      {"id":"call_x","function":"oops"},
      5]})");
  EXPECT_EQ(an::to_json_text(llm::parse_chat_tool_calls(message)),
            R"([{"id":"call_0","name":"click","arguments":{"id":3}},{"id":"call_1","name":"wait","arguments":{"value":"1"}},)"
            R"({"id":"call_2","name":"","arguments":{}},{"id":"7","name":"","arguments":{}},)"
            R"({"id":"call_x","name":"","arguments":{}},{"id":"call_5","name":"","arguments":{}}])");
  // A message that is not an object, or tool_calls that is not a list, gives an empty list.
  for (const char* odd : {"null", "[]", R"({"content":"x"})", R"({"tool_calls":{}})"})
    EXPECT_EQ(llm::parse_chat_tool_calls(J(odd)), Json::array()) << odd;
}

// Ids must come in catalog order, and each record must start with api_name, then vision set to
// true, then display_name.
TEST(ModelCatalogs, IdsInOrder) {
  struct Case { const Json& (*catalog)(); std::vector<std::string> ids; };
  const Case cases[] = {
      {llm::openrouter_catalog,
       {"gemini-3.1-pro", "gemini-3.6-flash", "gemini-3.8-flash", "gpt-6-astra", "gpt-6-astra-medium",
        "claude-opus-5", "claude-sonnet-5", "grok-4.7", "mimo-v2.6-pro-ultraspeed", "deepseek-v4.1-flash",
        "muse-spark-1.3", "kimi-k3", "claude-opus-5-fast", "mistral-medium-3.5", "qwen3.8-max-0902",
        "qwen3.8-flash"}},
      {llm::perplexity_catalog,
       {"gpt-6-astra", "gpt-6-astra-medium", "claude-opus-5", "claude-sonnet-5", "gemini-3.1-pro",
        "gemini-3.6-flash", "grok-4.5", "grok-4.3", "kimi-k3"}},
      {llm::google_catalog,
       {"gemini-3.1-pro", "gemini-3.6-flash", "gemini-3.8-flash", "gemini-3.1-pro-vertex",
        "gemini-3.6-flash-vertex", "gemini-3.8-flash-vertex"}},
      {llm::openai_catalog, {"gpt-6-astra", "gpt-6-astra-medium"}},
      {llm::anthropic_catalog, {"claude-haiku-4.5", "claude-opus-5", "claude-sonnet-5"}},
      {llm::together_catalog, {"inkling", "muse-glimmer-30b", "minimax-m3"}},
      {llm::cerebras_catalog, {"qwen-3.8-27b"}},
      {llm::groq_catalog, {"qwen3.8-27b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& el : c.catalog().items()) {
      ids.push_back(el.key());
      auto it = el.value().begin();
      // Checked before walking, so the two increments below stay within the record.
      ASSERT_GE(el.value().size(), 3u);
      EXPECT_EQ(it.key(), "api_name");
      EXPECT_EQ((++it).key(), "vision");
      EXPECT_EQ(it.value(), Json(true)) << el.key();
      EXPECT_EQ((++it).key(), "display_name");
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// Records carry provider-specific fields such as effort, sampling or thinking_level. An unknown
// id, a different letter case in the model or the provider, or an unknown provider gets the
// default record: the id as api_name and display_name with vision true, plus json_mode only for
// "openai" in lower case.
TEST(ModelCatalogs, Lookup) {
  struct Case { const char* provider; const char* model; const char* record; };
  const Case cases[] = {
      {"anthropic", "claude-opus-5",
       R"({"api_name":"claude-opus-5","vision":true,"display_name":"Claude Opus 5","sampling":false,"effort":"low"})"},
      {"anthropic", "claude-haiku-4.5",
       R"({"api_name":"claude-haiku-4-5-20251001","vision":true,"display_name":"Claude Haiku 4.5","sampling":true})"},
      {"openrouter", "claude-opus-5",
       R"({"api_name":"anthropic/claude-opus-5","vision":true,"display_name":"Claude Opus 5","effort":"medium"})"},
      {"perplexity", "claude-opus-5",
       R"({"api_name":"anthropic/claude-opus-5","vision":true,"display_name":"Claude Opus 5","effort":"low"})"},
      {"openrouter", "gpt-6-astra-medium",
       R"~({"api_name":"openai/gpt-6-astra","vision":true,"display_name":"GPT-6 Astra (medium)","effort":"medium","async_tools":true})~"},
      {"openrouter", "qwen3.8-max-0902",
       R"~({"api_name":"qwen/qwen3.8-max-0902","vision":true,"display_name":"Qwen3.8 Max (0902)","effort":"low","tool_choice":"auto"})~"},
      {"openrouter", "mistral-medium-3.5",
       R"({"api_name":"mistralai/mistral-medium-3-5","vision":true,"display_name":"Mistral Medium 3.5","effort":"none"})"},
      {"openai", "gpt-6-astra-medium",
       R"~({"api_name":"gpt-6-astra","vision":true,"display_name":"GPT-6 Astra (medium)","json_mode":true,"reasoning_effort":"medium","async_tools":true})~"},
      {"google", "gemini-3.6-flash-vertex",
       R"~({"api_name":"gemini-3.6-flash","vision":true,"display_name":"Gemini 3.6 Flash (Vertex)","vertex":true,"thinking_level":"low"})~"},
      {"google", "gemini-3.6-flash",
       R"({"api_name":"gemini-3.6-flash","vision":true,"display_name":"Gemini 3.6 Flash","vertex":false,"thinking_level":"low"})"},
      {"together", "minimax-m3", R"({"api_name":"MiniMaxAI/MiniMax-M3","vision":true,"display_name":"MiniMax M3"})"},
      {"groq", "qwen3.8-27b", R"({"api_name":"qwen/qwen3.8-27b","vision":true,"display_name":"Qwen3.8 27B"})"},
      {"cerebras", "qwen-3.8-27b", R"({"api_name":"qwen-3.8-27b","vision":true,"display_name":"Qwen 3.8 27B"})"},
      // Unknown ids, other letter case and unknown providers get the default record.
      {"openai", "x", R"({"api_name":"x","vision":true,"display_name":"x","json_mode":true})"},
      {"groq", "x", R"({"api_name":"x","vision":true,"display_name":"x"})"},
      {"google", "made-up-vertex", R"({"api_name":"made-up-vertex","vision":true,"display_name":"made-up-vertex"})"},
      {"anthropic", "CLAUDE-OPUS-5", R"({"api_name":"CLAUDE-OPUS-5","vision":true,"display_name":"CLAUDE-OPUS-5"})"},
      {"OpenAI", "gpt-6-astra", R"({"api_name":"gpt-6-astra","vision":true,"display_name":"gpt-6-astra"})"},
      {"mistral", "m", R"({"api_name":"m","vision":true,"display_name":"m"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(an::to_json_text(llm::lookup_model_info(c.provider, c.model)), c.record) << c.provider << " " << c.model;
  EXPECT_EQ(llm::google_model_info("gemini-3.1-pro-vertex").at("vertex"), Json(true));
  // Records are copies: changing one leaves the catalog alone.
  Json r = llm::lookup_model_info("openai", "gpt-6-astra");
  r["api_name"] = "changed";
  EXPECT_EQ(llm::openai_catalog().at("gpt-6-astra").at("api_name"), "gpt-6-astra");
}

// A non-empty argument wins, even if it is only spaces; otherwise the environment value is used as
// is, untrimmed. An empty or unset variable, or a value whose bytes are not valid UTF-8, gives a
// Value error naming the provider.
TEST(ApiKeys, Resolve) {
  const char* var = "AN_UNIT_TEST_ONLY_API_KEY";
  struct Case { std::optional<std::string> arg; const char* env; std::optional<std::string> out; };
  const Case cases[] = {
      {"from-arg", "from-env", "from-arg"},
      {"  ", "from-env", "  "},
      {"", "from-env", "from-env"},
      {std::nullopt, " padded ", " padded "},
      {"", "", std::nullopt},
      {std::nullopt, nullptr, std::nullopt},
      {std::nullopt, "sk-secret-\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case sets or clears the variable first, so no value is left over from the previous
    // case.
    if (c.env) setenv(var, c.env, 1);
    else unsetenv(var);
    auto r = llm::resolve_api_key(c.arg, var, "OpenAI");
    if (c.out) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, an::ErrorKind::Value);
      EXPECT_EQ(r.error().message, "OpenAI API key not provided and not found in .env file");
    }
  }
  // Cleared at the end so later tests do not see the last case's value.
  unsetenv(var);
}
