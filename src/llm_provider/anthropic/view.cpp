// The pieces of an Anthropic request and the reading of its answer. The
// history arrives in chat-completions form (it is what the agent keeps for
// every provider) and is rewritten here on every request.
#include <fmt/format.h>

#include "lib/unicode.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/anthropic/adapter.hpp"
#include "llm_provider/llm_manager.hpp"

namespace an::llm {

namespace {

// The cache_control value used for the system block and for a marked tool result.
Json cache_marker() { return Json{{"type", "ephemeral"}}; }

Json text_block(Json text) {
  Json b = Json::object();
  b["type"] = "text";
  b["text"] = std::move(text);
  return b;
}

std::string text_or_empty(const Json& o, std::string_view key) {
  // A missing or non-string member yields an empty string rather than failing.
  const std::string* s = string_member(o, key);
  return s ? *s : std::string();
}

std::string role_of(const Json& message) { return text_or_empty(message, "role"); }

// A user message made of tool results only: later results join it.
bool is_tool_results_message(const Json& converted) {
  // Only the first block is checked, since to_anthropic_messages builds such messages solely from
  // tool_result blocks.
  if (role_of(converted) != "user") return false;
  const Json* content = member(converted, "content");
  if (!content || !content->is_array() || content->empty()) return false;
  const std::string* type = string_member((*content)[0], "type");
  return type && *type == "tool_result";
}

// The run loop marks the newest tool result for the prompt cache by giving
// its text part a cache_control; the block carries the mark instead.
bool has_cache_mark(const Json& content) {
  // Any object part that carries cache_control counts, wherever it stands in the content.
  if (!content.is_array()) return false;
  for (const auto& part : content)
    if (part.is_object() && part.contains("cache_control")) return true;
  return false;
}

Json tool_result_block(const Json& message, const Json& content) {
  // A missing tool_call_id becomes an empty tool_use_id. The content is flattened to its joined
  // text, so non-text parts of a tool result are dropped.
  const std::string* id = string_member(message, "tool_call_id");
  Json b = Json::object();
  b["type"] = "tool_result";
  b["tool_use_id"] = id ? *id : std::string();
  b["content"] = join_content_text(content);
  if (const Json* e = member(message, "is_error"); e && is_truthy(*e)) b["is_error"] = true;
  // The mark moves from the text part to the block, since the flattened content no longer has
  // parts.
  if (has_cache_mark(content)) b["cache_control"] = cache_marker();
  return b;
}

Json tool_use_block(const Json& call) {
  static const Json empty = Json::object();
  // A call without a function object reads as an empty one: the name becomes empty and
  // arguments_to_object receives null.
  const Json* function = member(call, "function");
  const Json& f = function ? *function : empty;
  const Json* arguments = member(f, "arguments");
  Json b = Json::object();
  b["type"] = "tool_use";
  b["id"] = text_or_empty(call, "id");
  b["name"] = text_or_empty(f, "name");
  b["input"] = arguments_to_object(arguments ? *arguments : Json(nullptr));
  return b;
}

Json assistant_with_calls(const Json& content, const Json& calls) {
  Json blocks = Json::array();
  std::string text = join_content_text(content);
  // Whitespace-only text is left out, while non-blank text keeps its surrounding spaces; each call
  // then becomes one tool_use block, in order.
  if (!trim_unicode_space(text).empty()) blocks.push_back(text_block(std::move(text)));
  for (const auto& call : calls) blocks.push_back(tool_use_block(call));
  Json m = Json::object();
  m["role"] = "assistant";
  m["content"] = std::move(blocks);
  return m;
}

// The first catalog entry for the model that also carries what `has` asks.
template <class Pred>
const Json* catalog_entry(const std::string& api_model, Pred has) {
  // Entries are searched in catalog order, and the first whose api_name matches and which passes
  // the predicate wins. Two entries for one model may therefore supply sampling and effort
  // separately.
  for (const auto& [id, entry] : anthropic_catalog().items()) {
    const std::string* api = string_member(entry, "api_name");
    if (api && *api == api_model && has(entry)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string join_content_text(const Json& content) {
  // Null gives an empty string and a string is returned as it is; any other non-array value falls
  // back to display_value.
  if (content.is_null()) return {};
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return display_value(content);
  std::string out;
  bool first = true;
  for (const auto& part : content) {
    const std::string* type = string_member(part, "type");
    const std::string* text = string_member(part, "text");
    // Example: the parts text "a", an image, text "" and text "b" give "a\nb"; empty texts add no
    // separator.
    if (!type || *type != "text" || !text || text->empty()) continue;
    if (!first) out += '\n';
    out += *text;
    first = false;
  }
  return out;
}

std::pair<std::optional<Json>, Json> to_anthropic_messages(const Json& messages) {
  std::optional<Json> system;
  Json converted = Json::array();
  // A history that is not an array yields no system value and no messages.
  if (!messages.is_array()) return {system, converted};
  for (const auto& message : messages) {
    const std::string role = role_of(message);
    const Json* c = member(message, "content");
    const Json content = c ? *c : Json(nullptr);

    // Example: an assistant turn with two calls, followed by two tool messages, becomes the
    // assistant message plus one user message holding two tool_result blocks.
    if (role == "tool") {
      Json block = tool_result_block(message, content);
      // Results merge only into the directly preceding message, so any other message between two
      // tool results splits them into separate user messages.
      if (!converted.empty() && is_tool_results_message(converted.back())) {
        converted.back()["content"].push_back(std::move(block));
      } else {
        Json m = Json::object();
        m["role"] = "user";
        m["content"] = Json::array({std::move(block)});
        converted.push_back(std::move(m));
      }
      continue;
    }
    if (role == "system") {
      // A later system message replaces an earlier one, and one without content clears it; system
      // messages never enter the converted list.
      system = c ? std::optional<Json>(*c) : std::nullopt;
      continue;
    }
    const Json* calls = member(message, "tool_calls");
    // An assistant message with an empty or absent tool_calls array falls through and is copied
    // like any other message.
    if (role == "assistant" && calls && calls->is_array() && !calls->empty()) {
      converted.push_back(assistant_with_calls(content, *calls));
      continue;
    }
    // Every other role, including an empty or unknown one, is copied with its content unchanged.
    Json m = Json::object();
    m["role"] = role;
    m["content"] = content;
    converted.push_back(std::move(m));
  }
  return {std::move(system), std::move(converted)};
}

void attach_anthropic_screenshot(Json& converted, const std::optional<std::string>& screenshot, bool cli_agent) {
  // The CLI agent never sends screenshots.
  if (!screenshot || cli_agent || !converted.is_array() || converted.empty()) return;
  Json& last = converted.back();
  // The image belongs to the page the newest user message describes; after
  // an assistant turn or tool results there is none to attach it to.
  if (role_of(last) != "user" || is_tool_results_message(last)) return;
  const Json* c = member(last, "content");
  Json text = c ? *c : Json(nullptr);
  // For array content, only the first text part's text is kept (an empty string if there is none);
  // all other parts, images included, are replaced.
  if (text.is_array()) {
    Json first = "";
    for (const auto& part : text) {
      const std::string* type = string_member(part, "type");
      if (!type || *type != "text") continue;
      const std::string* t = string_member(part, "text");
      first = t ? *t : std::string();
      break;
    }
    text = std::move(first);
  }
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = "image/jpeg";
  source["data"] = *screenshot;
  Json image = Json::object();
  image["type"] = "image";
  image["source"] = std::move(source);
  // The image is always declared as base64 JPEG, with the screenshot string sent unchanged as its
  // data.
  last["content"] = Json::array({text_block(std::move(text)), std::move(image)});
}

Json build_anthropic_body(const AnthropicClient& client, const Json& messages, const std::string& api_model,
                          const std::optional<std::string>& screenshot) {
  auto [system, converted] = to_anthropic_messages(messages);
  attach_anthropic_screenshot(converted, screenshot, client.cli_agent);

  Json body = Json::object();
  body["model"] = api_model;
  body["messages"] = std::move(converted);
  body["max_tokens"] = kAnthropicMaxTokens;
  // Models that the catalog marks with sampling true get fixed top_p and top_k values.
  if (catalog_entry(api_model, [](const Json& e) {
        const Json* s = member(e, "sampling");
        return s && s->is_boolean() && s->get<bool>();
      })) {
    body["top_p"] = 0.5;
    body["top_k"] = 40;
  }
  if (const Json* e = catalog_entry(api_model, [](const Json& e) { return string_member(e, "effort") != nullptr; })) {
    // The API refuses thinking beside a forced tool choice, and every turn of
    // the agent must call a tool. Thinking is turned off outright rather than
    // left out, since a model may think by default; the effort still holds.
    body["thinking"] = Json{{"type", client.tools ? "disabled" : "adaptive"}};
    // The predicate passed to catalog_entry already found a string effort here, so the dereference
    // has a value.
    body["output_config"] = Json{{"effort", *string_member(*e, "effort")}};
  }
  // The system text is sent only when is_truthy holds for it, and then as a single cached text
  // block.
  if (system && is_truthy(*system)) {
    Json block = text_block(*system);
    block["cache_control"] = cache_marker();
    body["system"] = Json::array({std::move(block)});
  }
  if (client.tools) {
    body["tools"] = *client.tools;
    // tool_choice any makes the model call some tool on every turn.
    body["tool_choice"] = Json{{"type", "any"}};
  }
  return body;
}

Json parse_anthropic_answer(const Json& answer, bool with_tools) {
  static const Json none = Json::array();
  const Json* b = member(answer, "content");
  const Json& blocks = b && b->is_array() ? *b : none;

  Json message = Json::object();
  // Without tools only the first text block is read; later text blocks are ignored.
  if (!with_tools) {
    std::string text;
    for (const auto& block : blocks) {
      const std::string* type = string_member(block, "type");
      if (!type || *type != "text") continue;
      text = text_or_empty(block, "text");
      break;
    }
    message["content"] = std::move(text);
  } else {
    Json calls = Json::array();
    std::string content;
    std::size_t i = 0;
    for (const auto& block : blocks) {
      // position counts every block, skipped ones included, so a made-up id reflects the block's
      // index in the answer.
      const std::size_t position = i++;
      const std::string* type = string_member(block, "type");
      if (!type) continue;
      if (*type == "tool_use") {
        const Json* input = member(block, "input");
        const Json* raw_id = member(block, "id");
        std::string id = raw_id ? display_value(*raw_id) : std::string();
        // Example: blocks [text, tool_use without id] give the call id "call_1". An id that
        // displays as "None" is treated as missing too.
        if (id.empty() || id == "None") id = fmt::format("call_{}", position);
        Json call = Json::object();
        call["id"] = std::move(id);
        call["name"] = text_or_empty(block, "name");
        // Input that is not an object becomes an empty arguments object.
        call["arguments"] = input && input->is_object() ? *input : Json::object();
        calls.push_back(std::move(call));
      } else if (*type == "text") {
        std::string text = text_or_empty(block, "text");
        if (text.empty()) continue;
        if (!content.empty()) content += '\n';
        content += text;
      }
    }
    message["content"] = std::move(content);
    message["tool_calls"] = std::move(calls);
  }

  const Json* usage = member(answer, "usage");
  // An answer without usage reports an empty usage object.
  return normalized_response(std::move(message), usage ? *usage : Json::object());
}

}  // namespace an::llm
