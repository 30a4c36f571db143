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

// The compact JSON text of `body` with the conversation `messages` written
// under its "messages" key (where `body` holds a placeholder), `last`, when
// given, standing in for the conversation's last message. It is byte for
// byte the text of the body built whole; but a resumed conversation can be
// many times the size of its history file, and this writes it from where
// it lies instead of copying it into the body first.
std::string body_text_with_messages(const Json& body, const Json& messages, const Json* last);

// The conversation's last message as `attach` leaves it when it puts the
// screenshot beside it (only that message is copied), or none when the
// list is too short to take one.
using ScreenshotAttach = void (*)(Json& messages, const std::optional<std::string>& screenshot, bool cli_agent);
std::optional<Json> last_message_with_screenshot(const Json& messages, const std::optional<std::string>& screenshot,
                                                 bool cli_agent, ScreenshotAttach attach);

}  // namespace an::llm
