// One model turn to one provider: the dispatch on the provider kind, the
// rules the adapters share, and the chat-completions services of Groq,
// Together and Cerebras. Nothing here retries, sleeps or prints.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "llm_provider/https_client.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

// A NormalizedResponse (or, for a chat-completions request without tools,
// the provider's parsed answer as it came), or the failure with its kind
// and error text.
using ProviderResult = std::expected<Json, RequestFailure>;

// `ctx` (the caller's stop and deadline) goes with the request to the
// HTTPS client; every adapter below takes it the same way.
ProviderResult send_provider_request(ProviderClient& client, const Json& messages, const std::string& api_model,
                                     const std::optional<std::string>& screenshot, const Json& model_info,
                                     const RequestContext& ctx);

ProviderResult send_groq_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                              const std::optional<std::string>& screenshot, const Json& model_info,
                              const RequestContext& ctx);
ProviderResult send_together_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                                  const std::optional<std::string>& screenshot, const Json& model_info,
                                  const RequestContext& ctx);
ProviderResult send_cerebras_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                                  const std::optional<std::string>& screenshot, const Json& model_info,
                                  const RequestContext& ctx);

// CORVANE_LLM_API_URL, read at every request, else the provider's default.
std::string resolve_endpoint_url(const std::string& default_url);
// Authorization (bearer) and Content-Type, in that order.
HeaderList bearer_json_headers(const std::string& api_key);
// Puts the screenshot beside the last message's content (see the .cpp).
void attach_screenshot_parts(Json& messages, const std::optional<std::string>& screenshot, bool cli_agent);
// A chat-completions answer as a NormalizedResponse.
Json reshape_chat_answer(const Json& answer);

// What tells the three chat-completions services apart.
struct ChatService {
  const char* name;         // "Groq": the start of every error text
  const char* default_url;  // on the provider's public API host
  bool together = false;    // the tool_choice "required" -> "auto" resend
  Json (*body_tail)(const CommonClient&);  // sampling keys after `messages`
};

// The body of a chat-completions answer with a status below 400: with
// `tools`, a NormalizedResponse; without, the answer as it came.
ProviderResult read_chat_answer(const char* service_name, const std::string& body, bool tools);

ProviderResult send_chat_completions(const ChatService& service, CommonClient& client, const Json& messages,
                                     const std::string& api_model, const std::optional<std::string>& screenshot,
                                     const RequestContext& ctx);

}  // namespace an::llm
