// OpenAI: models with asynchronous tool calls go through the Responses
// exchange (responses.hpp) when the client has tools; every other request
// goes to chat completions, built and read here. One call is one exchange
// (two when the Responses retry applies); nothing here retries or prints.
#pragma once

#include <optional>
#include <string>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

inline constexpr int kOpenAIMaxCompletionTokens = 4000;
inline constexpr const char* kOpenAIVerbosity = "medium";

ProviderResult send_openai_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                   const std::optional<std::string>& screenshot, const Json& model_info,
                                   const RequestContext& ctx);

// {"reasoning_effort": E} from the model's record, else from the first OpenAI
// catalog entry of that api name that has one; else {}.
Json build_openai_reasoning_effort(const std::string& api_model, const Json& model_info);

// The chat route's screenshot: the last message's content becomes a text part
// (a list of parts reduced to the text of its first text part) and the image.
void attach_openai_screenshot(Json& messages, const std::optional<std::string>& screenshot, bool cli_agent);

// A chat-completions answer as a NormalizedResponse whose usage carries the
// system's names (input_tokens, output_tokens, total_tokens) and nothing else.
Json parse_openai_chat_answer(const Json& answer, bool with_tools);

}  // namespace an::llm
