// The pieces of OpenAI requests and answers; pure.
#include "llm_provider/exchange.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/openai/service.hpp"

namespace an::llm {

// Returns an empty object when neither the record nor the catalog has an effort, so append_members
// then adds nothing to the body.
Json build_openai_reasoning_effort(const std::string& api_model, const Json& model_info) {
  Json fields = Json::object();
  if (auto effort = model_setting(openai_catalog(), api_model, model_info, "reasoning_effort"))
    fields["reasoning_effort"] = *effort;
  return fields;
}

void attach_openai_screenshot(Json& messages, const std::optional<std::string>& screenshot, bool cli_agent) {
  // Nothing changes without a screenshot, for a command-line agent, or unless there is an array of
  // at least two messages.
  if (!screenshot || cli_agent || !messages.is_array() || messages.size() < 2) return;
  Json& last = messages.back();
  // A last message that is a string, array or number is left as it is.
  if (!last.is_object() && !last.is_null()) return;
  Json text = nullptr;
  if (const Json* c = member(last, "content")) text = *c;
  // List content is reduced to the text of its first text part, e.g.
  // [{"type":"image_url"},{"type":"text","text":"hi"},{"type":"text","text":"x"}] gives "hi". It
  // becomes "" when there is no text part, or when the first text part has no string text. String
  // content is kept, and missing content stays null.
  if (text.is_array()) {
    Json first = "";
    for (const auto& part : text) {
      const std::string* type = string_member(part, "type");
      if (!type || *type != "text") continue;
      if (const std::string* t = string_member(part, "text")) first = *t;
      break;
    }
    text = std::move(first);
  }
  Json text_part = Json::object();
  text_part["type"] = "text";
  text_part["text"] = std::move(text);
  Json image_part = Json::object();
  image_part["type"] = "image_url";
  // The image is sent as a JPEG data URL built from the base64 screenshot text.
  image_part["image_url"] = Json{{"url", "data:image/jpeg;base64," + *screenshot}};
  last["content"] = Json::array({std::move(text_part), std::move(image_part)});
}

Json parse_openai_chat_answer(const Json& answer, bool with_tools) {
  Json message = Json::object();
  // Only the first choice is read; a missing or empty choices list leaves the message empty.
  if (const Json* choices = member(answer, "choices"); choices && choices->is_array() && !choices->empty())
    if (const Json* m = member((*choices)[0], "message")) message = *m;

  const Json* content = member(message, "content");
  Json out_message = Json::object();
  // Content that is not truthy (null or empty) becomes "".
  out_message["content"] = content && is_truthy(*content) ? *content : Json("");
  if (with_tools) out_message["tool_calls"] = parse_chat_tool_calls(message);

  Json usage = Json::object();
  // Counts missing from the usage object become 0: {"prompt_tokens":10,"completion_tokens":5}
  // gives input 10, output 5, total 0. An answer with no usage, or null usage, gets an empty usage
  // object.
  if (const Json* u = member(answer, "usage"); u && !u->is_null()) {
    auto count = [&](const char* key) {
      const Json* v = member(*u, key);
      return v ? *v : Json(0);
    };
    usage["input_tokens"] = count("prompt_tokens");
    usage["output_tokens"] = count("completion_tokens");
    usage["total_tokens"] = count("total_tokens");
  }

  return normalized_response(std::move(out_message), std::move(usage));
}

}  // namespace an::llm
