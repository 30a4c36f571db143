/*
 * Routes a Groq chat request to send_chat_completions, together with a constant naming the
 * service, its OpenAI-style endpoint and groq_tail.
 */
#include "llm_provider/dispatch.hpp"

namespace an::llm {

namespace {
// Returns the same settings on every call: a temperature of 0.2 and 4000 max tokens.
Json groq_tail(const CommonClient&) {
  Json t = Json::object();
  t["temperature"] = 0.2;
  t["max_tokens"] = 4000;
  return t;
}
constexpr ChatService kGroq{"Groq", "https://api.groq.com/openai/v1/chat/completions", false, &groq_tail};
}  // namespace

ProviderResult send_groq_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                              const std::optional<std::string>& screenshot, const Json&,
                              const RequestContext& ctx) {
  return send_chat_completions(kGroq, client, messages, api_model, screenshot, ctx);
}

}  // namespace an::llm
