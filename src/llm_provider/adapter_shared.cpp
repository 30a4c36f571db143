/*
 * Helpers shared by the provider adapters: they wrap a message and its usage into the normalized
 * answer shape, read the endpoint override from the environment, parse an answer body into JSON
 * behind a depth guard, and blank a secret out of error texts.
 */
#include "llm_provider/adapter_shared.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/unicode.hpp"

namespace an::llm {

namespace {
constexpr std::size_t kMinSecretLength = 8;
}  // namespace

Json normalized_response(Json message, Json usage) {
  Json choice = Json::object();
  choice["message"] = std::move(message);
  Json out = Json::object();
  out["choices"] = Json::array({std::move(choice)});
  out["usage"] = std::move(usage);
  return out;
}

std::optional<std::string> endpoint_override() {
  const char* v = std::getenv("CORVANE_LLM_API_URL");
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::expected<Json, std::string> parse_answer_body(const std::string& body) {
  if (json_too_deep(body)) return std::unexpected(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    std::string_view w = e.what();
    // A library message such as "[json.exception.parse_error.101] parse error at ..." keeps only
    // the text after the first "] ".
    if (w.starts_with("[json.exception.")) {
      auto close = w.find("] ");
      if (close != std::string_view::npos) w.remove_prefix(close + 2);
    }
    return std::unexpected(std::string(w));
  }
}

std::string without_secret(std::string text, std::string_view secret) {
  if (secret.size() < kMinSecretLength) return text;
  // Searching resumes after the inserted "***", so the replacement is never scanned again.
  for (std::size_t p = 0; (p = text.find(secret, p)) != std::string::npos; p += 3) text.replace(p, secret.size(), "***");
  return text;
}

}  // namespace an::llm
