/*
 * Sends Cerebras requests through the shared chat-completions path, adding fixed Cerebras sampling
 * and token settings to every body.
 */
#include "llm_provider/dispatch.hpp"

namespace an::llm {

namespace {
Json cerebras_tail(const CommonClient& client) {
  Json t = Json::object();
  t["temperature"] = 1;  // the integer: it goes out as 1, not 1.0
  t["top_p"] = 0.95;
  t["seed"] = 42;
  t["max_completion_tokens"] = 32768;
  // The CLI agent gets high reasoning effort; every other caller gets low.
  t["reasoning_effort"] = client.cli_agent ? "high" : "low";
  return t;
}
// send_chat_completions merges this tail into the body and posts to this URL unless the endpoint
// override is set.
constexpr ChatService kCerebras{"Cerebras", "https://api.cerebras.ai/v1/chat/completions", false, &cerebras_tail};
}  // namespace

ProviderResult send_cerebras_chat(CommonClient& client, const Json& messages, const std::string& api_model,
                                  const std::optional<std::string>& screenshot, const Json&,
                                  const RequestContext& ctx) {
  return send_chat_completions(kCerebras, client, messages, api_model, screenshot, ctx);
}

}  // namespace an::llm
