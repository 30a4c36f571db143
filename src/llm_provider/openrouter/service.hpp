// OpenRouter: models with asynchronous tool calls go through the Responses
// exchange (responses.hpp), with replayable output kept under the provider
// name "openrouter"; every other request goes to chat completions with
// OpenRouter's routing options, after the history is adapted (see
// rewrite_openrouter_history). Reasoning details of a chat answer travel to
// the next turn in the message's `provider_meta`. One call is one exchange
// (two when the Responses retry applies); nothing here retries or prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

ProviderResult send_openrouter_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                       const std::optional<std::string>& screenshot, const Json& model_info,
                                       const RequestContext& ctx);

// {"reasoning": {"effort": E}} from the model's record, else from the first
// OpenRouter catalog entry of that api name that has an effort; else {}.
Json build_openrouter_reasoning(const std::string& api_model, const Json& model_info);

// Gemini-family models ("google/..." or any name holding "gemini", in any
// letter case) want tool results wrapped as JSON.
bool is_gemini_family(std::string_view api_model);

// The chat route's history: tool results given as parts joined into one text
// (and wrapped as {"tool_response": ...} for Gemini-family models), every
// `provider_meta` removed, and OpenRouter's own reasoning details handed back
// on the assistant message that produced them.
Json rewrite_openrouter_history(const Json& messages, bool gemini_family);

// A chat answer reshaped, with `provider_meta` {"provider": "openrouter",
// "reasoning_details": [...]} when the message carries reasoning details.
Json reshape_openrouter_answer(const Json& answer);

}  // namespace an::llm
