// What every provider exchange shares: the endpoint override, reading the
// answer body as JSON, keeping the API key or token out of texts that reach
// the console, and writing console lines.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "llm_provider/https_client.hpp"

namespace an::llm {

// CORVANE_LLM_API_URL, read at every request, when it is set and valid
// UTF-8 (an empty value included).
std::optional<std::string> endpoint_override();

// The parsed answer, or the JSON reader's description of why it is not one
// (without the library's internal error code in front of it). Answers
// nested deeper than kMaxJsonDepth are refused before parsing.
std::expected<Json, std::string> parse_answer_body(const std::string& body);

// The answer body as JSON, or `label` + ": " + the JSON reader's description
// of what is wrong with it (a body nested deeper than kMaxJsonDepth is
// refused before it is parsed).
std::expected<Json, std::string> parse_answer_body(std::string_view label, const std::string& body);

// How an answer with a status of 400 or above is worded after the label.
enum class HttpErrorStyle {
  OneLine,       // ": HTTP 401: <body>"
  ResponseBody,  // ": HTTP 400\nResponse Body: <body>"
};

// The JSON answer of a POST, or its failure worded `label` + ": " + the
// transport error, the status and body as `style` words them (HttpStatus),
// or the JSON reader's description (BadAnswer).
std::expected<Json, RequestFailure> read_json_answer(const PostResult& posted, std::string_view label,
                                                  HttpErrorStyle style);

// A NormalizedResponse: {"choices": [{"message": message}], "usage": usage}.
Json normalized_response(Json message, Json usage);

// The text member `key` of the model's record; else that member of the first
// entry of `catalog`, in catalog order, whose `api_name` is exactly
// `api_model` and whose `key` is a text (entries that match the name only
// are passed over); else nothing.
std::optional<std::string> model_setting(const Json& catalog, std::string_view api_model, const Json& model_info,
                                         std::string_view key);

// Adds every member of the object `fields` to `body`, in order (a key the
// body has already keeps its place and takes the new value).
void append_members(Json& body, const Json& fields);

}  // namespace an::llm
