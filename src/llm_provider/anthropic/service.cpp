/*
 * Performs one Anthropic Messages exchange. The body comes from build_anthropic_body and goes out
 * with Anthropic's own key and version headers, and parse_anthropic_answer reads the answer. A
 * transport failure, an HTTP status above 399 or an unparsable body each becomes a RequestFailure
 * labelled with kLabel.
 */
#include <fmt/format.h>

#include "llm_provider/anthropic/adapter.hpp"
#include "llm_provider/exchange.hpp"

namespace an::llm {

namespace {
constexpr std::string_view kLabel = "Anthropic API request failed";
std::unexpected<RequestFailure> failure(RequestFailure f) { return std::unexpected(labelled(std::move(f), kLabel)); }
}  // namespace

ProviderResult send_anthropic_request(const AnthropicClient& client, const Json& messages,
                                      const std::string& api_model, const std::optional<std::string>& screenshot,
                                      const RequestContext& ctx) {
  Json body = build_anthropic_body(client, messages, api_model, screenshot);
  // The key goes in its own header; Anthropic takes no Authorization header.
  HeaderList headers = {{"x-api-key", client.api_key},
                        {"anthropic-version", kAnthropicVersion},
                        {"content-type", "application/json"}};
  auto r = post_json(resolve_endpoint_url(kAnthropicUrl), headers, body, ctx);
  if (!r) return failure(std::move(r.error()));
  // Only statuses above 399 fail here; any lower status goes on to parsing.
  if (r->status > 399)
    return failure(http_status_failure(r->status, fmt::format("HTTP {}\nResponse Body: {}", r->status, r->body)));
  auto answer = parse_answer_body(r->body);
  if (!answer) return failure(bad_answer(std::move(answer.error())));
  // Whether the client has tools decides how the answer is read.
  return parse_anthropic_answer(*answer, client.tools.has_value());
}

}  // namespace an::llm
