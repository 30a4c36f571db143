#include "llm_provider/openai/service.hpp"

#include <fmt/format.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {
constexpr const char* kLabel = "OpenAI API request failed";
constexpr const char* kChatUrl = "https://api.openai.com/v1/chat/completions";
constexpr const char* kResponsesUrl = "https://api.openai.com/v1/responses";

ProviderResult send_openai_responses(const CommonClient& client, const Json& messages, const std::string& api_model,
                                     const std::optional<std::string>& screenshot, const Json& model_info) {
  Json effort = build_openai_reasoning_effort(api_model, model_info);
  std::optional<std::string> known;
  if (const std::string* e = string_member(effort, "reasoning_effort")) known = *e;
  Json store_off = Json::object();
  store_off["store"] = false;  // nothing of the exchange is kept on OpenAI's side
  return send_responses_request(ResponsesRequest{
      .url = resolve_endpoint_url(kResponsesUrl),
      .reasoning_fields = reasoning_effort_fields(known),
      .extra_fields = std::move(store_off),
      .api_key = client.api_key,
      .error_label = kLabel,
      .model = api_model,
      .messages = messages,
      .tools = *client.tools,
      .screenshot = screenshot,
      .provider_name = std::nullopt,
      .cli_agent = client.cli_agent,
  });
}

}  // namespace

ProviderResult send_openai_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                   const std::optional<std::string>& screenshot, const Json& model_info) {
  if (takes_responses_route(client.tools, model_info))
    return send_openai_responses(client, messages, api_model, screenshot, model_info);

  Json copy = messages;
  attach_openai_screenshot(copy, screenshot, client.cli_agent);
  Json body = Json::object();
  body["model"] = api_model;
  body["messages"] = std::move(copy);
  body["max_completion_tokens"] = kOpenAIMaxCompletionTokens;
  body["verbosity"] = kOpenAIVerbosity;
  append_members(body, build_openai_reasoning_effort(api_model, model_info));
  if (client.tools) {
    body["tools"] = *client.tools;
    body["tool_choice"] = "required";
  }

  auto posted = post_json(resolve_endpoint_url(kChatUrl), bearer_json_headers(client.api_key), body);
  if (!posted) return std::unexpected(fmt::format("{}: {}", kLabel, posted.error()));
  if (posted->status > 399)
    return std::unexpected(fmt::format("{}: HTTP {}: {}", kLabel, posted->status, posted->body));
  auto answer = parse_answer_body(kLabel, posted->body);
  if (!answer) return answer;
  return parse_openai_chat_answer(*answer, client.tools.has_value());
}

}  // namespace an::llm
