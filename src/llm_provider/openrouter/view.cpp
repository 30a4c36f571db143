// The pieces of OpenRouter requests and answers; pure.
#include "lib/unicode.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/openrouter/service.hpp"
#include "llm_provider/responses.hpp"

namespace an::llm {

namespace {

// True only for a string that equals `text` exactly; missing or non-string values give false.
bool is_text(const Json* v, std::string_view text) { return v && v->is_string() && v->get_ref<const std::string&>() == text; }

// Parts whose type is not "text" are skipped:
// [{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}] gives "a\nb". A text
// part with no string text still adds the separator.
std::string joined_text_parts(const Json& parts) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!is_text(member(part, "type"), "text")) continue;
    if (!first) out += '\n';
    first = false;
    if (const std::string* t = string_member(part, "text")) out += *t;
  }
  return out;
}

void rewrite_tool_result(Json& message, bool gemini_family) {
  // List content is joined for every model; only Gemini-family models get the wrapping below.
  if (auto c = message.find("content"); c != message.end() && c->is_array()) *c = joined_text_parts(*c);
  if (!gemini_family) return;
  const Json* content = member(message, "content");
  // Missing or null content wraps as "", string content as itself, and anything else as
  // display_value's text; "ok" becomes the JSON text of {"tool_response":"ok"}.
  std::string text = !content || content->is_null() ? std::string()
                     : content->is_string()         ? content->get<std::string>()
                                                    : display_value(*content);
  message["content"] = to_json_text(Json{{"tool_response", std::move(text)}});
}

}  // namespace

Json build_openrouter_reasoning(const std::string& api_model, const Json& model_info) {
  return reasoning_effort_fields(model_setting(openrouter_catalog(), api_model, model_info, "effort"));
}

bool is_gemini_family(std::string_view api_model) {
  // The check is made on the lower-cased name, so "Google/Gemma" and "x/GEMINI-pro" both match.
  std::string lower = unicode_lower(api_model);
  return lower.starts_with("google/") || lower.find("gemini") != std::string::npos;
}

Json rewrite_openrouter_history(const Json& messages, bool gemini_family) {
  Json out = Json::array();
  // Input that is not an array yields an empty history.
  if (!messages.is_array()) return out;
  for (const auto& original : messages) {
    Json message = original;
    if (is_text(member(message, "role"), "tool")) rewrite_tool_result(message, gemini_family);
    // `provider_meta` is removed from every message. Its reasoning_details are put back only on an
    // assistant message whose meta names "openrouter" and whose details are truthy, so details
    // from another provider are dropped.
    if (const Json* meta = member(message, "provider_meta"); meta && !meta->is_null()) {
      Json removed = *meta;
      message.erase("provider_meta");
      const Json* details = member(removed, "reasoning_details");
      if (is_text(member(removed, "provider"), "openrouter") && is_text(member(message, "role"), "assistant") &&
          details && is_truthy(*details))
        message["reasoning_details"] = *details;
    }
    out.push_back(std::move(message));
  }
  return out;
}

Json reshape_openrouter_answer(const Json& answer) {
  // The reshaped chat answer comes first; provider_meta is added to its first choice only when the
  // original message has a non-empty reasoning_details array.
  Json out = reshape_chat_answer(answer);
  if (const Json* choices = member(answer, "choices"); choices && choices->is_array() && !choices->empty())
    if (const Json* message = member((*choices)[0], "message"))
      if (const Json* details = member(*message, "reasoning_details"); details && details->is_array() && !details->empty()) {
        Json meta = Json::object();
        meta["provider"] = "openrouter";
        meta["reasoning_details"] = *details;
        out["choices"][0]["message"]["provider_meta"] = std::move(meta);
      }
  return out;
}

}  // namespace an::llm
