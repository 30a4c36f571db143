#include <fmt/format.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/google/adapter.hpp"

namespace an::llm {

namespace {

std::unexpected<RequestFailure> failure(RequestFailure f, std::string_view token = {}) {
  // A service may quote the bearer token back in its error answer.
  std::string text = without_secret(fmt::format("Google Gemini API request failed: {}", f.message), token);
  return std::unexpected(reworded(std::move(f), std::move(text)));
}

}  // namespace

ProviderResult send_google_request(const GoogleClient& client, const Json& messages, const std::string& api_model,
                                   const std::optional<std::string>& screenshot, const RequestContext& ctx,
                                   VertexTokenCache& tokens) {
  Json body = build_gemini_body(client, messages, api_model, screenshot);
  std::string url = gemini_endpoint_url(client, api_model);

  HeaderList headers;
  std::string token;
  if (client.vertex) {
    // Without a project the path would read "/projects//": refused before a
    // token is fetched for it.
    if (!endpoint_override() && client.project.value_or("").empty())
      return failure(unsent_failure("no Vertex AI project is set (VERTEX_PROJECT_ID, or the host's key file)"));
    auto fetched = tokens.token();
    if (!fetched) return failure(unsent_failure(std::move(fetched.error())));
    token = std::move(*fetched);
    headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  } else {
    headers = {{"x-goog-api-key", client.api_key.value_or("")}, {"Content-Type", "application/json"}};
  }

  auto r = post_json(url, headers, body, ctx);
  if (!r) return failure(std::move(r.error()), token);
  if (r->status > 399) {
    // A token the service refused is not offered again for the rest of its age.
    if (client.vertex && r->status == 401) tokens.forget(token);
    return failure(http_status_failure(r->status, fmt::format("HTTP {}: {}", r->status, r->body)), token);
  }
  auto answer = parse_answer_body(r->body);
  if (!answer) return failure(bad_answer(std::move(answer.error())), token);
  return parse_gemini_answer(*answer, client.tools.has_value());
}

}  // namespace an::llm
