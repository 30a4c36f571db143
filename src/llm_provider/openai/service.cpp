/*
 * Sends one request to OpenAI. When takes_responses_route agrees, the request goes to the
 * Responses exchange with storage turned off and the model's reasoning effort. Otherwise a
 * chat-completions body is built with fixed token and verbosity limits, the effort fields, and any
 * tools forced with tool_choice "required". That body is posted with the screenshot spliced into
 * the last message, and its JSON answer is normalised by parse_openai_chat_answer. HTTP failures
 * are reported in the one-line style under kLabel.
 */
#include "llm_provider/openai/service.hpp"

#include "llm_provider/exchange.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {
constexpr const char* kLabel = "OpenAI API request failed";
constexpr const char* kChatUrl = "https://api.openai.com/v1/chat/completions";
constexpr const char* kResponsesUrl = "https://api.openai.com/v1/responses";

// The effort is pulled back out of the chat-style fields: {"reasoning_effort":"low"} gives "low",
// and {} gives no effort, which reasoning_effort_fields turns into the Responses form.
ResponsesRoute responses_route(const std::string& api_model, const Json& model_info) {
  const Json fields = build_openai_reasoning_effort(api_model, model_info);
  std::optional<std::string> effort;
  if (const std::string* e = string_member(fields, "reasoning_effort")) effort = *e;
  Json store_off = Json::object();
  store_off["store"] = false;  // nothing of the exchange is kept on OpenAI's side
  return ResponsesRoute{.url = resolve_endpoint_url(kResponsesUrl),
                        .reasoning_fields = reasoning_effort_fields(effort),
                        .extra_fields = std::move(store_off),
                        .error_label = kLabel};
}

}  // namespace

ProviderResult send_openai_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                   const std::optional<std::string>& screenshot, const Json& model_info,
                                   const RequestContext& ctx) {
  // This route decision comes first, so the screenshot handling below applies to chat completions
  // only.
  if (takes_responses_route(client.tools, model_info))
    return send_client_responses(client, messages, api_model, screenshot, responses_route(api_model, model_info),
                                 ctx);

  // The screenshot is attached to the last message only when attach_openai_screenshot's conditions
  // hold; with no result, nullptr tells body_text_with_messages to write the messages unchanged.
  const std::optional<Json> last =
      last_message_with_screenshot(messages, screenshot, client.cli_agent, &attach_openai_screenshot);
  Json body = Json::object();
  body["model"] = api_model;
  body["messages"] = nullptr;  // the conversation is written from where it lies
  body["max_completion_tokens"] = kOpenAIMaxCompletionTokens;
  body["verbosity"] = kOpenAIVerbosity;
  append_members(body, build_openai_reasoning_effort(api_model, model_info));
  // With tools, the model must answer with a tool call.
  if (client.tools) {
    body["tools"] = *client.tools;
    body["tool_choice"] = "required";
  }

  auto answer = read_json_answer(post_json_text(resolve_endpoint_url(kChatUrl), bearer_json_headers(client.api_key),
                                                body_text_with_messages(body, messages, last ? &*last : nullptr), ctx),
                                 kLabel, HttpErrorStyle::OneLine);
  // A failed exchange is passed up unchanged.
  if (!answer) return answer;
  return parse_openai_chat_answer(*answer, client.tools.has_value());
}

}  // namespace an::llm
