/*
 * Builds an AnthropicClient and cleans each tool's input_schema once, at construction, so every
 * later request sends tools without the schema keywords Anthropic refuses.
 */
#include <string_view>

#include "llm_provider/provider_client.hpp"

namespace an::llm {

namespace {

// Anthropic refuses these schema keywords, at whatever depth they stand.
void remove_schema_keywords(Json& v) {
  if (v.is_object()) {
    for (std::string_view k : {"maxItems", "minItems", "strict"}) v.erase(std::string(k));
    // Recursion reaches nested objects and arrays, such as item and property schemas.
    for (auto& [key, member] : v.items()) remove_schema_keywords(member);
  } else if (v.is_array()) {
    for (auto& e : v) remove_schema_keywords(e);
  }
}

}  // namespace

AnthropicClient new_anthropic_client(std::string api_key, bool cli_agent, std::optional<Json> tools) {
  // Tools that are not an array, and tool entries without an input_schema, are kept as given.
  if (tools && tools->is_array())
    for (auto& tool : *tools)
      if (tool.is_object() && tool.contains("input_schema")) remove_schema_keywords(tool["input_schema"]);
  AnthropicClient c;
  c.api_key = std::move(api_key);
  c.tools = std::move(tools);
  c.cli_agent = cli_agent;
  return c;
}

}  // namespace an::llm
