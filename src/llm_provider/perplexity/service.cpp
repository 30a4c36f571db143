#include "llm_provider/perplexity/service.hpp"

#include <fmt/format.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {
constexpr const char* kLabel = "Perplexity API request failed";
constexpr const char* kAgentUrl = "https://api.perplexity.ai/v1/agent";
}  // namespace

ProviderResult send_perplexity_request(const CommonClient& client, const Json& messages, const std::string& api_model,
                                       const std::optional<std::string>& screenshot, const Json& model_info) {
  const std::string url = resolve_endpoint_url(kAgentUrl);
  if (takes_responses_route(client.tools, model_info))
    return send_responses_request(ResponsesRequest{
        .url = url,
        .reasoning_fields = build_perplexity_reasoning(api_model, model_info),
        .extra_fields = Json::object(),
        .api_key = client.api_key,
        .error_label = kLabel,
        .model = api_model,
        .messages = messages,
        .tools = *client.tools,
        .screenshot = screenshot,
        .provider_name = std::nullopt,
        .cli_agent = client.cli_agent,
    });

  Json body = build_perplexity_body(messages, api_model, screenshot, model_info, client.tools, client.cli_agent);
  auto posted = post_json(url, bearer_json_headers(client.api_key), body);
  if (!posted) return std::unexpected(fmt::format("{}: {}", kLabel, posted.error()));
  if (posted->status > 399)
    return std::unexpected(fmt::format("{}: HTTP {}\nResponse Body: {}", kLabel, posted->status, posted->body));
  auto answer = parse_answer_body(kLabel, posted->body);
  if (!answer) return answer;
  return parse_perplexity_output(*answer, client.tools.has_value());
}

}  // namespace an::llm
