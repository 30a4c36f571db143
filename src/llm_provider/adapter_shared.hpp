// What the adapters do the same way: find the endpoint override, read an
// answer text as JSON, and keep a secret the provider quotes back out of
// error texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace an::llm {

// A NormalizedResponse: {"choices": [{"message": message}], "usage": usage}.
Json normalized_response(Json message, Json usage);

// CORVANE_LLM_API_URL, read at every request, when it is set and valid
// UTF-8 (an empty value included).
std::optional<std::string> endpoint_override();

// The parsed answer, or the JSON reader's description of why it is not one
// (without the library's internal error code in front of it). Answers
// nested deeper than kMaxJsonDepth are refused before parsing.
std::expected<Json, std::string> parse_answer_body(const std::string& body);

// `text` with every occurrence of `secret` replaced by "***". Secrets shorter
// than eight bytes are no real keys or tokens and are left alone: blanking
// them would only mangle ordinary words of the text.
std::string without_secret(std::string text, std::string_view secret);

}  // namespace an::llm
