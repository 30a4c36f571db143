/*
 * Sends one request to OpenRouter. Models that take the Responses route get OpenRouter's reasoning
 * fields and provider sorting, and their output is kept under the name "openrouter". All other
 * requests build a chat-completions body from a rewritten copy of the history with the screenshot
 * attached. That body also carries fixed sampling limits, fallback routing, throughput sorting and
 * the optional tools. With tools, the answer is reshaped so that reasoning details ride along in
 * `provider_meta`.
 */
#include "llm_provider/openrouter/service.hpp"

#include "llm_provider/exchange.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {
constexpr const char* kLabel = "OpenRouter API request failed";
constexpr const char* kChatUrl = "https://openrouter.ai/api/v1/chat/completions";
constexpr const char* kResponsesUrl = "https://openrouter.ai/api/v1/responses";

// Among the providers serving a model, the fastest first.
Json by_throughput() { return Json{{"sort", "throughput"}}; }

// Returns the model record's tool_choice when it is a string, else "required".
std::string tool_choice_of(const Json& model_info) {
  const std::string* choice = string_member(model_info, "tool_choice");
  return choice ? *choice : std::string("required");
}

}  // namespace

ProviderResult send_openrouter_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                       const std::optional<std::string>& screenshot, const Json& model_info,
                                       const RequestContext& ctx) {
  if (takes_responses_route(client.tools, model_info)) {
    Json extra = Json::object();
    extra["provider"] = by_throughput();
    return send_client_responses(client, messages, api_model, screenshot,
                                 ResponsesRoute{.url = resolve_endpoint_url(kResponsesUrl),
                                                .reasoning_fields = build_openrouter_reasoning(api_model, model_info),
                                                .extra_fields = std::move(extra),
                                                .error_label = kLabel,
                                                .provider_name = "openrouter"},
                                 ctx);
  }

  // The rewrite works on a copy, and the screenshot is attached to that copy, so the caller's
  // messages stay untouched.
  Json history = rewrite_openrouter_history(messages, is_gemini_family(api_model));
  attach_screenshot_parts(history, screenshot, client.cli_agent);
  Json body = Json::object();
  body["model"] = api_model;
  body["messages"] = std::move(history);
  body["temperature"] = 0.2;
  body["max_tokens"] = 10000;
  // With "fallback" routing and throughput sorting, OpenRouter chooses among the providers of the
  // model.
  body["route"] = "fallback";
  body["provider"] = by_throughput();
  append_members(body, build_openrouter_reasoning(api_model, model_info));
  if (client.tools) {
    body["tools"] = *client.tools;
    body["tool_choice"] = tool_choice_of(model_info);
  }

  auto answer = read_json_answer(post_json(resolve_endpoint_url(kChatUrl), bearer_json_headers(client.api_key), body, ctx),
                                 kLabel, HttpErrorStyle::ResponseBody);
  // Without tools the raw answer is returned as read; a failed exchange is returned unchanged.
  if (!answer || !client.tools) return answer;
  return reshape_openrouter_answer(*answer);
}

}  // namespace an::llm
