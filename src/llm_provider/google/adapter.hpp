// Gemini's generateContent, reached directly with an API key or through
// Vertex AI with a gcloud access token: the chat-format history as Gemini
// contents, the request body and endpoint, and the answer as a
// NormalizedResponse.
//
// Two things of a model turn travel to later requests in the answer's
// `provider_meta` ({"provider": "google", "signatures", "native_ids"}): the
// thought signature of each function call, replayed on that call, and the
// ids the provider gave its calls, sent back on the matching results.
//
// Everything but send_google_request is pure and total. send_google_request
// runs on the caller's thread: at most one gcloud run (through the token
// cache) and one HTTPS exchange; it neither retries nor prints. Its error
// texts all begin with "Google Gemini API request failed: " and never hold
// the access token that was sent.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/google/vertex_token.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

inline constexpr int kGeminiMaxOutputTokens = 10000;
inline constexpr const char* kGeminiHost = "generativelanguage.googleapis.com";
inline constexpr const char* kVertexHost = "aiplatform.googleapis.com";

// The contents and the system text (the last system message's, when the
// history has one). Consecutive tool results share one user content, as the
// calls of one model turn must be answered together.
std::pair<Json, std::optional<std::string>> messages_to_gemini_contents(const Json& messages);

// Puts the image on the last content when it is a user content.
void attach_gemini_screenshot(Json& contents, const std::optional<std::string>& screenshot, bool cli_agent);

Json build_gemini_body(const GoogleClient& client, const Json& messages, const std::string& api_model,
                       const std::optional<std::string>& screenshot);

// CORVANE_LLM_API_URL + "/" + model + ":generateContent" when set, else the
// Vertex (global or regional host) or the Gemini API URL of the model.
std::string gemini_endpoint_url(const GoogleClient& client, const std::string& api_model);

// An answer as a NormalizedResponse (with tools: made-up ids "call_" + part
// index, provider_meta only when there are signatures or provider ids). The
// output tokens include the thinking tokens; the total is the provider's.
Json parse_gemini_answer(const Json& answer, bool with_tools);

ProviderResult send_google_request(const GoogleClient& client, const Json& messages, const std::string& api_model,
                                   const std::optional<std::string>& screenshot, const RequestContext& ctx,
                                   VertexTokenCache& tokens = vertex_token_cache());

}  // namespace an::llm
