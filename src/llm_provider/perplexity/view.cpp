// The pieces of Perplexity's own requests and answers; pure.
#include <fmt/format.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/perplexity/service.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {

// True only when the item has a string `type` equal to the one asked for; a missing or non-string
// `type` gives false.
bool is_type(const Json& item, std::string_view type) {
  const std::string* t = string_member(item, "type");
  return t && *t == type;
}

// An id worth keeping: present, and its text neither empty nor "None".
std::optional<std::string> usable_id(const Json& item, std::string_view key) {
  // The value is turned into text whatever its JSON type, so a non-string id is kept in its
  // rendered form, while a null one, rendered as "None", is refused.
  const Json* v = member(item, key);
  if (!v) return std::nullopt;
  std::string text = display_value(*v);
  if (text.empty() || text == "None") return std::nullopt;
  return text;
}

}  // namespace

// The effort is looked up with model_setting over the Perplexity catalog. When none is found the
// result is an empty object, so the body gets no `reasoning` key.
Json build_perplexity_reasoning(const std::string& api_model, const Json& model_info) {
  return reasoning_effort_fields(model_setting(perplexity_catalog(), api_model, model_info, "effort"));
}

Json build_perplexity_body(const Json& messages, const std::string& api_model,
                           const std::optional<std::string>& screenshot, const Json& model_info,
                           const std::optional<Json>& tools, bool cli_agent) {
  // Messages are converted in the Perplexity dialect with typed message items. Calls carry no
  // `async` flag, kept Responses output is not replayed, and system text is read the agent's way.
  auto [instructions, input] =
      messages_to_responses_input(messages, screenshot, cli_agent, InputDialect::PerplexityAgent, true);
  Json body = Json::object();
  body["model"] = api_model;
  body["input"] = std::move(input);
  body["max_output_tokens"] = kPerplexityMaxOutputTokens;
  append_members(body, build_perplexity_reasoning(api_model, model_info));
  // An empty or absent system text leaves `instructions` out of the body.
  if (instructions && !instructions->empty()) body["instructions"] = *instructions;
  if (tools) {
    body["tools"] = *tools;
    // Any tools given force a call; with no tools, neither key is sent.
    body["tool_choice"] = "required";
  }
  return body;
}

Json parse_perplexity_output(const Json& answer, bool with_tools) {
  static const Json kNone = Json::array();
  const Json* found = member(answer, "output");
  // A missing or non-array `output` reads as an empty list, giving empty text and, with tools, an
  // empty call list.
  const Json& output = found && found->is_array() ? *found : kNone;

  std::string text;
  Json calls = Json::array();
  for (const auto& item : output) {
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    // Calls are taken whatever their `status`, and all are dropped when the request had no tools.
    // The id falls back from `call_id` to `id` to "call_N", where N is the number of calls
    // gathered so far: a first call with no usable id becomes "call_0".
    if (*type == "function_call" && with_tools) {
      std::string id = usable_id(item, "call_id")
                           .or_else([&] { return usable_id(item, "id"); })
                           .value_or(fmt::format("call_{}", calls.size()));
      calls.push_back(output_tool_call(item, std::move(id)));
    } else if (*type == "message") {
      // Only the first `output_text` part with non-empty text is kept. An empty one lets a later
      // part, even in a later message, take its place.
      if (const Json* parts = member(item, "content"); parts && parts->is_array())
        for (const auto& part : *parts)
          if (text.empty() && is_type(part, "output_text")) {
            const std::string* t = string_member(part, "text");
            text = t ? *t : std::string();
          }
    }
  }

  Json message = Json::object();
  message["content"] = std::move(text);
  // Without tools the message has no `tool_calls` key at all. Usage passes through as given, or as
  // an empty object.
  if (with_tools) message["tool_calls"] = std::move(calls);
  const Json* usage = member(answer, "usage");
  return normalized_response(std::move(message), usage ? *usage : Json::object());
}

}  // namespace an::llm
