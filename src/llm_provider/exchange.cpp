/*
 * Holds what every provider exchange shares: the endpoint override read from the environment, a
 * POST result turned into parsed JSON or a typed RequestFailure, the NormalizedResponse shape,
 * per-model setting lookup and the writing of a request body's text. read_json_answer goes through
 * the labelled parse_answer_body, which refuses over-deep text before parsing and strips the
 * reader's internal code from its description. last_message_with_screenshot yields the altered
 * last message that body_text_with_messages can take as `last`, so the conversation itself is
 * never copied or changed.
 */
#include "llm_provider/exchange.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/unicode.hpp"

namespace an::llm {

namespace {

// The reader's description without the library's internal error code.
std::string parse_failure_text(const std::exception& e) {
  std::string_view w = e.what();
  // Only a text opening with this marker is cut, and only when "] " follows it. For example,
  // "[json.exception.x.1] bad token" becomes "bad token", while a text without "] " is kept whole.
  if (w.starts_with("[json.exception.")) {
    auto close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return std::string(w);
}

}  // namespace

std::optional<std::string> endpoint_override() {
  const char* v = std::getenv("CORVANE_LLM_API_URL");
  // An unset variable, or a value that is not valid UTF-8, gives nothing, so the provider's
  // default URL applies.
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::expected<Json, std::string> parse_answer_body(const std::string& body) {
  // The depth test runs on the raw text, so a body over the limit is never handed to Json::parse.
  // The limit is quoted in the text.
  if (json_too_deep(body)) return std::unexpected(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(parse_failure_text(e));
  }
}

std::expected<Json, std::string> parse_answer_body(std::string_view label, const std::string& body) {
  auto parsed = parse_answer_body(body);
  // With the label "Groq" and the reader's text "x", the error is "Groq: x". A success passes
  // through unchanged.
  if (!parsed) return std::unexpected(fmt::format("{}: {}", label, parsed.error()));
  return parsed;
}

std::expected<Json, RequestFailure> read_json_answer(const PostResult& posted, std::string_view label,
                                                     HttpErrorStyle style) {
  // A transport or stop failure keeps its kind, reason and status, and only its message gains the
  // label.
  if (!posted) return std::unexpected(labelled(posted.error(), label));
  // Any status of 400 or above becomes HttpStatus with the status kept, and its body is quoted but
  // never parsed.
  if (posted->status >= 400) {
    if (style == HttpErrorStyle::OneLine)
      return std::unexpected(
          http_status_failure(posted->status, fmt::format("{}: HTTP {}: {}", label, posted->status, posted->body)));
    return std::unexpected(http_status_failure(
        posted->status, fmt::format("{}: HTTP {}\nResponse Body: {}", label, posted->status, posted->body)));
  }
  auto parsed = parse_answer_body(label, posted->body);
  // A body that cannot be read as JSON is a BadAnswer, already labelled by the parse above.
  if (!parsed) return std::unexpected(bad_answer(std::move(parsed.error())));
  return std::move(*parsed);
}

Json normalized_response(Json message, Json usage) {
  Json choice = Json::object();
  choice["message"] = std::move(message);
  Json out = Json::object();
  out["choices"] = Json::array({std::move(choice)});
  out["usage"] = std::move(usage);
  return out;
}

std::optional<std::string> model_setting(const Json& catalog, std::string_view api_model, const Json& model_info,
                                         std::string_view key) {
  // The model's own record wins, and the catalog is consulted only when that record has no text
  // under `key`.
  if (const std::string* own = string_member(model_info, key)) return *own;
  if (!catalog.is_object()) return std::nullopt;
  for (const auto& [id, entry] : catalog.items()) {
    const std::string* name = string_member(entry, "api_name");
    // An entry whose api_name is missing, not a text, or different is skipped, and the search goes
    // on in catalog order.
    if (!name || *name != api_model) continue;
    if (const std::string* value = string_member(entry, key)) return *value;
  }
  return std::nullopt;
}

void append_members(Json& body, const Json& fields) {
  if (!fields.is_object()) return;
  // Assignment by key, so a member the body already holds keeps its position and takes the new
  // value.
  for (const auto& [k, v] : fields.items()) body[k] = v;
}

std::string body_text_with_messages(const Json& body, const Json& messages, const Json* last) {
  // A body that is not an object is written as it is, and `messages` and `last` are not used at
  // all.
  if (!body.is_object()) return to_json_text(body);
  std::string out = "{";
  bool first = true;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, it.key());
    out.push_back(':');
    if (it.key() != "messages") {
      append_json_text(out, it.value());
    } else if (!messages.is_array()) {
      // A conversation that is not an array is written whole, and `last` is ignored.
      append_json_text(out, messages);
    } else {
      out.push_back('[');
      const std::size_t n = messages.size();
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        // With three messages and `last` given, entries 0 and 1 come from `messages` and entry 2
        // from `*last`. With `last` null, all three come from `messages`.
        append_json_text(out, last && i + 1 == n ? *last : messages[i]);
      }
      out.push_back(']');
    }
  }
  out.push_back('}');
  return out;
}

std::optional<Json> last_message_with_screenshot(const Json& messages, const std::optional<std::string>& screenshot,
                                                 bool cli_agent, ScreenshotAttach attach) {
  // A list shorter than two messages gets no altered copy.
  if (!messages.is_array() || messages.size() < 2) return std::nullopt;
  // The attach rules read the list's length and its last message alone, so
  // a stand-in of two entries takes the same decision on the copy.
  Json pair = Json::array({nullptr, messages.back()});
  attach(pair, screenshot, cli_agent);
  return std::move(pair[1]);
}

}  // namespace an::llm
