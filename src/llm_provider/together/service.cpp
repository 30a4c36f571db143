/*
 * Sends a chat request to Together's chat-completions endpoint through the shared chat-completions
 * sender, adding a fixed temperature and token limit to each request body.
 */
#include "llm_provider/dispatch.hpp"

namespace an::llm {

namespace {
// Fixed extra request fields: temperature 0.2 and a 10000-token limit, whatever the client's
// settings.
Json together_tail(const CommonClient&) {
  Json t = Json::object();
  t["temperature"] = 0.2;
  t["max_tokens"] = 10000;
  return t;
}
constexpr ChatService kTogether{"Together", "https://api.together.xyz/v1/chat/completions", true, &together_tail};
}  // namespace

ProviderResult send_together_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                                  const std::optional<std::string>& screenshot, const Json&,
                                  const RequestContext& ctx) {
  return send_chat_completions(kTogether, client, messages, api_model, screenshot, ctx);
}

}  // namespace an::llm
