// The pieces of a Gemini request and the reading of its answer. The history
// arrives in chat-completions form and is rewritten on every request; what
// Gemini needs back from earlier turns (signatures, its own call ids) rides
// on the assistant messages as a "google" provider_meta.
#include <cstdint>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lib/unicode.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/google/adapter.hpp"
#include "llm_provider/llm_manager.hpp"

namespace an::llm {

namespace {

Json text_part(std::string text) { return Json{{"text", std::move(text)}}; }

Json content_of(std::string_view role, Json parts) {
  Json c = Json::object();
  c["role"] = role;
  c["parts"] = std::move(parts);
  return c;
}

// What the walk over the history learns from assistant messages, for the
// tool results that follow them.
struct CallMemory {
  std::map<std::string, std::string> names;  // call id -> tool name
  std::set<std::string> native_ids;          // ids the provider gave
};

// The google provider_meta of an assistant message; any other provider's
// meta counts as none.
const Json& google_meta(const Json& message) {
  static const Json none = Json::object();
  const Json* meta = member(message, "provider_meta");
  const std::string* provider = meta ? string_member(*meta, "provider") : nullptr;
  return provider && *provider == "google" ? *meta : none;
}

Json assistant_parts(const Json& message, const Json& content, CallMemory& memory) {
  std::string text = content_to_text(content);
  const Json& meta = google_meta(message);
  if (const Json* ids = member(meta, "native_ids"); ids && ids->is_array())
    for (const auto& id : *ids)
      if (id.is_string()) memory.native_ids.insert(id.get<std::string>());
  const Json* signatures = member(meta, "signatures");

  Json parts = Json::array();
  if (!trim_unicode_space(text).empty()) parts.push_back(text_part(text));
  const Json* calls = member(message, "tool_calls");
  if (calls && calls->is_array()) {
    static const Json no_function = Json::object();
    for (const auto& call : *calls) {
      const Json* f = member(call, "function");
      const Json& function = f ? *f : no_function;
      const std::string* n = string_member(function, "name");
      const std::string* i = string_member(call, "id");
      std::string name = n ? *n : std::string();
      std::string id = i ? *i : std::string();
      memory.names[id] = name;
      const Json* arguments = member(function, "arguments");
      Json fc = Json::object();
      fc["name"] = std::move(name);
      fc["args"] = arguments_to_object(arguments ? *arguments : Json(nullptr));
      Json part = Json::object();
      part["functionCall"] = std::move(fc);
      // Gemini checks that a call comes back with the signature it was
      // given; the id itself is not part of a function call.
      if (signatures) {
        const std::string* sig = string_member(*signatures, id);
        if (sig && !sig->empty()) part["thoughtSignature"] = *sig;
      }
      parts.push_back(std::move(part));
    }
  }
  // Gemini refuses a content without parts.
  if (parts.empty()) parts.push_back(text_part(std::move(text)));
  return parts;
}

Json tool_response_part(const Json& message, const Json& content, const CallMemory& memory) {
  const std::string* i = string_member(message, "tool_call_id");
  std::string id = i ? *i : std::string();
  std::string name;
  if (auto it = memory.names.find(id); it != memory.names.end()) name = it->second;
  else if (const std::string* own = string_member(message, "name")) name = *own;
  else name = "tool";
  Json r = Json::object();
  // Only ids Gemini gave itself may go back; ours ("call_<n>") mean nothing to it.
  if (!id.empty() && memory.native_ids.contains(id)) r["id"] = id;
  r["name"] = std::move(name);
  r["response"] = Json{{"output", content_to_text(content)}};
  Json part = Json::object();
  part["functionResponse"] = std::move(r);
  return part;
}

// A user content made of tool results only: the next result joins it.
bool is_function_responses(const Json& content) {
  const Json* parts = member(content, "parts");
  return parts && parts->is_array() && !parts->empty() && member((*parts)[0], "functionResponse") != nullptr;
}

// The catalog's thinking level of the model, sent upper-cased ("low" as LOW).
std::optional<std::string> thinking_level(const std::string& api_model) {
  for (const auto& [id, entry] : google_catalog().items()) {
    const std::string* api = string_member(entry, "api_name");
    const std::string* level = string_member(entry, "thinking_level");
    if (api && *api == api_model && level) return unicode_upper(*level);
  }
  return std::nullopt;
}

// A token count that sums safely: an integer that fits in 64 signed bits.
std::optional<std::int64_t> token_count(const Json* v) {
  if (!v) return std::int64_t{0};
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Gemini counts its thinking apart from the answer but bills it as output,
// and its total also holds what neither names (the tool-use prompt): the
// host's cost figures need both as the provider counts them.
Json gemini_usage(const Json& meta) {
  const Json* in = member(meta, "promptTokenCount");
  const Json* out = member(meta, "candidatesTokenCount");
  const Json* thoughts = member(meta, "thoughtsTokenCount");
  Json usage = Json::object();
  usage["input_tokens"] = in ? *in : Json(0);
  usage["output_tokens"] = out ? *out : Json(0);
  auto answer = token_count(out), thinking = token_count(thoughts);
  std::int64_t sum = 0;
  if (thoughts && answer && thinking && !__builtin_add_overflow(*answer, *thinking, &sum)) usage["output_tokens"] = sum;
  if (const Json* total = member(meta, "totalTokenCount")) usage["total_tokens"] = *total;
  return usage;
}

bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

}  // namespace

std::pair<Json, std::optional<std::string>> messages_to_gemini_contents(const Json& messages) {
  Json contents = Json::array();
  std::optional<std::string> system;
  if (!messages.is_array()) return {contents, system};
  CallMemory memory;
  for (const auto& message : messages) {
    const std::string* r = string_member(message, "role");
    const std::string role = r ? *r : std::string();
    const Json* c = member(message, "content");
    const Json content = c ? *c : Json("");
    if (role == "system") system = content_to_text(content);
    else if (role == "user") contents.push_back(content_of("user", Json::array({text_part(content_to_text(content))})));
    else if (role == "assistant") contents.push_back(content_of("model", assistant_parts(message, content, memory)));
    else if (role == "tool") {
      // Gemini pairs a model turn's calls with one user content holding all
      // their responses; a content per result is refused as a count mismatch.
      Json part = tool_response_part(message, content, memory);
      if (!contents.empty() && is_function_responses(contents.back()))
        contents.back()["parts"].push_back(std::move(part));
      else
        contents.push_back(content_of("user", Json::array({std::move(part)})));
    }
  }
  return {std::move(contents), std::move(system)};
}

void attach_gemini_screenshot(Json& contents, const std::optional<std::string>& screenshot, bool cli_agent) {
  if (!screenshot || cli_agent || !contents.is_array() || contents.empty()) return;
  Json& last = contents.back();
  const std::string* role = string_member(last, "role");
  if (!role || *role != "user") return;
  Json data = Json::object();
  data["mimeType"] = "image/jpeg";
  data["data"] = *screenshot;
  last["parts"].push_back(Json{{"inlineData", std::move(data)}});
}

Json build_gemini_body(const GoogleClient& client, const Json& messages, const std::string& api_model,
                       const std::optional<std::string>& screenshot) {
  auto [contents, system] = messages_to_gemini_contents(messages);
  attach_gemini_screenshot(contents, screenshot, client.cli_agent);
  Json body = Json::object();
  body["contents"] = std::move(contents);
  if (system) {
    Json instruction = Json::object();
    instruction["parts"] = Json::array({text_part(std::move(*system))});
    instruction["role"] = "user";
    body["systemInstruction"] = std::move(instruction);
  }
  if (client.tools) {
    body["tools"] = Json::array({Json{{"functionDeclarations", *client.tools}}});
    body["toolConfig"] = Json{{"functionCallingConfig", Json{{"mode", "ANY"}}}};
  }
  Json generation = Json::object();
  generation["maxOutputTokens"] = kGeminiMaxOutputTokens;
  if (auto level = thinking_level(api_model)) generation["thinkingConfig"] = Json{{"thinking_level", *level}};
  body["generationConfig"] = std::move(generation);
  return body;
}

std::string gemini_endpoint_url(const GoogleClient& client, const std::string& api_model) {
  const std::string tail = api_model + ":generateContent";
  if (auto base = endpoint_override()) return *base + "/" + tail;
  if (!client.vertex) return fmt::format("https://{}/v1beta/models/{}", kGeminiHost, tail);
  const std::string project = client.project.value_or("");
  if (client.location == "global")
    return fmt::format("https://{}/v1/projects/{}/locations/global/publishers/google/models/{}", kVertexHost, project,
                       tail);
  return fmt::format("https://{}-{}/v1/projects/{}/locations/{}/publishers/google/models/{}", client.location,
                     kVertexHost, project, client.location, tail);
}

Json parse_gemini_answer(const Json& answer, bool with_tools) {
  Json usage = Json::object();
  if (const Json* meta = member(answer, "usageMetadata")) usage = gemini_usage(*meta);

  Json parts = Json::array();
  if (const Json* candidates = member(answer, "candidates"); candidates && candidates->is_array() &&
                                                             !candidates->empty())
    if (const Json* content = member((*candidates)[0], "content"))
      if (const Json* p = member(*content, "parts"); p && p->is_array()) parts = *p;

  Json message = Json::object();
  if (!with_tools) {
    std::string text;
    for (const auto& part : parts) {
      if (!part.is_object() || is_true(member(part, "thought"))) continue;
      if (const std::string* t = string_member(part, "text")) text += *t;
    }
    message["content"] = std::move(text);
  } else {
    Json calls = Json::array();
    Json signatures = Json::object();
    Json native_ids = Json::array();
    std::string content;
    std::size_t i = 0;
    for (const auto& part : parts) {
      const std::size_t position = i++;
      if (!part.is_object() || is_true(member(part, "thought"))) continue;
      if (const Json* fc = member(part, "functionCall")) {
        const std::string* given = string_member(*fc, "id");
        std::string id = given && !given->empty() ? *given : fmt::format("call_{}", position);
        if (given && !given->empty()) native_ids.push_back(id);
        const std::string* name = string_member(*fc, "name");
        const Json* args = member(*fc, "args");
        if (const std::string* sig = string_member(part, "thoughtSignature"); sig && !sig->empty())
          signatures[id] = *sig;
        Json call = Json::object();
        call["id"] = std::move(id);
        call["name"] = name ? *name : std::string();
        call["arguments"] = args && args->is_object() ? *args : Json::object();
        calls.push_back(std::move(call));
      } else if (const std::string* t = string_member(part, "text"); t && !t->empty()) {
        if (!content.empty()) content += '\n';
        content += *t;
      }
    }
    message["content"] = std::move(content);
    message["tool_calls"] = std::move(calls);
    if (!signatures.empty() || !native_ids.empty()) {
      Json meta = Json::object();
      meta["provider"] = "google";
      meta["signatures"] = std::move(signatures);
      meta["native_ids"] = std::move(native_ids);
      message["provider_meta"] = std::move(meta);
    }
  }

  return normalized_response(std::move(message), std::move(usage));
}

}  // namespace an::llm
