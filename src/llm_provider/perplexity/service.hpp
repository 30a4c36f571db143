// Perplexity's agent API, one endpoint for both routes: models with
// asynchronous tool calls go through the Responses exchange (responses.hpp)
// when the client has tools; every other request takes Perplexity's own,
// plainer form built and read here (no async flags, no replayed output, no
// judging of `status` or `error`). Nothing is kept for the next turn. One
// call is one exchange (two when the Responses retry applies); nothing here
// retries or prints.
#pragma once

#include <optional>
#include <string>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

inline constexpr int kPerplexityMaxOutputTokens = 10000;

ProviderResult send_perplexity_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                       const std::optional<std::string>& screenshot, const Json& model_info,
                                       const RequestContext& ctx);

// {"reasoning": {"effort": E}} from the model's record, else from the first
// Perplexity catalog entry of that api name that has an effort; else {}.
Json build_perplexity_reasoning(const std::string& api_model, const Json& model_info);

// The own route's body, keys in Perplexity's order.
Json build_perplexity_body(const Json& messages, const std::string& api_model,
                           const std::optional<std::string>& screenshot, const Json& model_info,
                           const std::optional<Json>& tools, bool cli_agent);

// The own route's answer as a NormalizedResponse; `tool_calls` only when the
// request carried tools.
Json parse_perplexity_output(const Json& answer, bool with_tools);

}  // namespace an::llm
