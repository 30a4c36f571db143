// The Anthropic Messages API: the chat-format history as Messages API
// messages, the request body, and the answer as a NormalizedResponse.
//
// Everything but send_anthropic_request is pure and total: odd history
// entries and odd answers degrade as the comments say, never fail.
// send_anthropic_request is one HTTPS exchange on the caller's thread; it
// neither retries nor prints. Its error texts all begin with
// "Anthropic API request failed: ".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

inline constexpr int kAnthropicMaxTokens = 4000;
inline constexpr const char* kAnthropicVersion = "2023-06-01";
inline constexpr const char* kAnthropicUrl = "https://api.anthropic.com/v1/messages";

// The system value (the last system message's content; none without one)
// and the converted messages: tool results gathered into user messages of
// `tool_result` blocks, assistant tool calls as `tool_use` blocks.
std::pair<std::optional<Json>, Json> to_anthropic_messages(const Json& messages);

// Rebuilds the last converted message as a text block and the image, when
// it is a plain user message; otherwise the screenshot is not sent at all.
void attach_anthropic_screenshot(Json& converted, const std::optional<std::string>& screenshot, bool cli_agent);

// Every non-empty text part of a content, joined with "\n".
std::string join_content_text(const Json& content);

// The whole request body, keys in the order the API documents them.
Json build_anthropic_body(const AnthropicClient& client, const Json& messages, const std::string& api_model,
                          const std::optional<std::string>& screenshot);

// An answer as a NormalizedResponse: texts joined with "\n", tool_use blocks
// as tool calls (made-up ids "call_" + block index), usage as sent.
Json parse_anthropic_answer(const Json& answer, bool with_tools);

ProviderResult send_anthropic_request(const AnthropicClient& client, const Json& messages,
                                      const std::string& api_model, const std::optional<std::string>& screenshot,
                                      const RequestContext& ctx);

}  // namespace an::llm
