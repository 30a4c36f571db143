// The model-facing tables and pure helpers of the LLM manager: the tool
// registries and their provider dialects, the validation of the model's tool
// calls into action steps, the readers of chat-completions replies, the model
// catalogs and the API keys. Everything here is pure (no I/O beyond reading
// the environment) and safe to call from any thread; the shared values are
// built once per process on first use and never change afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::llm {

// ---------------------------------------------------------------------------
// Tools

// One text field of a note tool; it becomes a string property whose
// `description` is `description`.
struct NoteField {
  std::string name;
  std::string description;
};
using NoteFields = std::vector<NoteField>;

// Tool names for membership tests. Iterating it yields the names sorted by
// byte order, which is the order in which they are shown to the model.
using ToolNameSet = std::set<std::string>;

// A ToolDefinition is a JSON object {"name", "parameters", "description"} in
// that key order; a registry is a JSON array of them, the note tool first.

// Builds one tool definition: one string property per note field, then every
// parameter (name, schema) in order; `required` lists the property names in
// order less `optional_field`.
Json make_tool_definition(std::string_view name, std::string_view description,
                          const NoteFields& note_fields,
                          const std::vector<std::pair<std::string, Json>>& parameters,
                          std::optional<std::string_view> optional_field);

// The note tool (when given) followed by the sixteen action tools.
Json build_tool_registry(const Json* note_tool);

// A copy of the registry without `new_tab`, `switch_tab` and `close_tab`.
Json without_tab_tools(const Json& registry);

// Process-wide values, built once on first use.
const NoteFields& reasoning_note_fields();  // thinking, memory, next_goal
const NoteFields& memory_note_fields();     // next_goal
const Json& reasoning_tool();
const Json& memory_tool();
const Json& quality_tool_registry();       // "reasoning" + 16 action tools
const Json& fast_tool_registry();          // "memory" + 16 action tools
const Json& quality_single_tab_registry(); // without the tab tools (14)
const Json& fast_single_tab_registry();
const ToolNameSet& quality_tool_names();   // from the full registries, so
const ToolNameSet& fast_tool_names();      // the tab tools are in both
// Tool name -> ordered {field: default}; the default's JSON kind decides how
// a call's value is read.
const Json& tool_argument_defaults();

// Selection by speed: exactly "fast" picks the fast values, anything else
// the quality ones.
bool is_fast_speed(std::string_view speed);
const Json& tool_registry_for(std::string_view speed, bool single_tab);
const NoteFields& note_fields_for(std::string_view speed);
const ToolNameSet& tool_names_for(std::string_view speed);

// ---------------------------------------------------------------------------
// Provider dialects. Each takes a list of tools (a JSON array; anything else
// counts as an empty list) and returns a new array of the same length.

Json wrap_chat_tools(const Json& tools);          // {"type":"function","function":tool}
Json to_strict_openai_tools(const Json& tools);   // wrapped, strict, every property required
Json tool_to_function_object(const Json& tools);  // {"name","parameters","description"}
Json tool_to_anthropic_tool(const Json& tools);   // {"name","input_schema","description"}
Json tool_to_flat_function(const Json& tools);    // {"type":"function","name","parameters","description"}
// The flat Responses form: {"type":"function","name","description",
// "parameters"} plus "async": true unless the name is "done" or "exit".
// A wrapped element contributes its `function` object.
Json to_responses_tools(const Json& tools);

// ---------------------------------------------------------------------------
// Tool-call validation

struct ParsedToolCalls {
  Json steps = Json::array();     // {"type": name, field: value, ...} per valid call
  Json accepted = Json::array();  // {"id","name","arguments"}, one per step
  Json rejected = Json::array();  // {"id","name","arguments","error"}
  // One (field, text) per note field passed in, in order; empty when no call
  // supplied a usable value.
  std::vector<std::pair<std::string, std::string>> notes;
};

// Splits a turn's normalised tool calls (any JSON value; a non-array yields
// no calls) into steps, accepted and rejected calls and the note texts.
// Never fails.
ParsedToolCalls tool_calls_to_steps(const Json& calls, const NoteFields& note_fields,
                                    const ToolNameSet& tool_names);

// A tolerant integer reader: integers as they are (unsigned saturating),
// floats truncated toward zero and saturated (NaN 0), booleans 1/0, strings
// of an optional sign and ASCII digits after trimming; otherwise nullopt.
std::optional<std::int64_t> parse_lenient_i64(const Json& v);

// ---------------------------------------------------------------------------
// Chat reply helpers (total: odd input degrades, never fails)

// A message's content as plain text (null "", the first text part of an
// array, display text of scalars).
std::string content_to_text(const Json& content);
// `tool_calls` of a chat-completions message as flat ToolCall objects
// {"id","name","arguments"}; ids default to "call_<i>".
Json parse_chat_tool_calls(const Json& message);
// Tool-call arguments as an object: objects copied, JSON text parsed, any
// other form an empty object. Pass null for absent arguments.
Json arguments_to_object(const Json& arguments);

// ---------------------------------------------------------------------------
// Model catalogs and keys

// The ModelInfo of a model: a copy of the catalog entry of the (lower-case)
// provider with exactly that id, else the default record {"api_name",
// "vision", "display_name"} (plus "json_mode" for "openai"). Never fails.
Json lookup_model_info(std::string_view provider, std::string_view model);
// The Google catalog entry of the id, else the three-key default record.
Json google_model_info(std::string_view model);

// The catalogs: model id -> ModelInfo, in catalog order, built once.
const Json& openrouter_catalog();
const Json& perplexity_catalog();
const Json& groq_catalog();
const Json& google_catalog();
const Json& openai_catalog();
const Json& cerebras_catalog();
const Json& together_catalog();
const Json& anthropic_catalog();

// The key argument when given and not empty, else the environment variable
// when set, valid UTF-8 and not empty; else a ValueError "<provider> API key
// not provided and not found in .env file". Nothing is trimmed, and the key
// itself never appears in any error text.
Result<std::string> resolve_api_key(const std::optional<std::string>& api_key,
                                    std::string_view env_var, std::string_view provider_name);

}  // namespace an::llm
