/*
 * Sends one request to Perplexity's agent endpoint. Models that take the Responses route go
 * through the Responses exchange with typed messages and Perplexity's reasoning fields. All others
 * get a body from build_perplexity_body, and the JSON answer is turned into a result by
 * parse_perplexity_output. HTTP failures are reported with the response body under kLabel.
 */
#include "llm_provider/perplexity/service.hpp"

#include "llm_provider/exchange.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {
constexpr const char* kLabel = "Perplexity API request failed";
constexpr const char* kAgentUrl = "https://api.perplexity.ai/v1/agent";
}  // namespace

ProviderResult send_perplexity_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                       const std::optional<std::string>& screenshot, const Json& model_info,
                                       const RequestContext& ctx) {
  // One resolved URL serves both routes; only the request shape differs.
  std::string url = resolve_endpoint_url(kAgentUrl);
  if (takes_responses_route(client.tools, model_info))
    return send_client_responses(client, messages, api_model, screenshot,
                                 ResponsesRoute{.url = std::move(url),
                                                .reasoning_fields = build_perplexity_reasoning(api_model, model_info),
                                                .error_label = kLabel,
                                                .typed_messages = true},
                                 ctx);

  // The body builder receives the tools and the cli_agent flag along with the screenshot, so it
  // decides by itself whether and how to attach the image.
  Json body = build_perplexity_body(messages, api_model, screenshot, model_info, client.tools, client.cli_agent);
  auto answer = read_json_answer(post_json(url, bearer_json_headers(client.api_key), body, ctx), kLabel,
                                 HttpErrorStyle::ResponseBody);
  // A failed exchange is returned unchanged; otherwise the answer is parsed, with tool calls when
  // the client has tools.
  if (!answer) return answer;
  return parse_perplexity_output(*answer, client.tools.has_value());
}

}  // namespace an::llm
