/*
 * Routes each request by provider kind to that provider's sender and implements the shared
 * chat-completions exchange used by the OpenAI-style services. send_chat_completions builds the
 * body from the model, the service's tail and the client's tools. It posts the body with bearer
 * headers to the default or overridden URL, and read_chat_answer reshapes the answer only when
 * tools are in play. For the Together service, a 400 answer to a required tool choice triggers one
 * resend with auto. If that resend succeeds, the client's required_rejected flag is set and later
 * requests start with auto.
 */
#include "llm_provider/dispatch.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "llm_provider/exchange.hpp"
#include "llm_provider/anthropic/adapter.hpp"
#include "llm_provider/google/adapter.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/openai/service.hpp"
#include "llm_provider/openrouter/service.hpp"
#include "llm_provider/perplexity/service.hpp"
#include "lib/unicode.hpp"

namespace an::llm {

namespace {

RequestFailure http_error(const char* name, const HttpAnswer& a) {
  // The service name leads the text, matching the labels given to transport failures.
  return http_status_failure(a.status, fmt::format("{} API request failed: HTTP {}\nResponse: {}", name, a.status, a.body));
}

}  // namespace

std::string_view provider_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::OpenRouter: return "openrouter";
    case ProviderKind::Groq: return "groq";
    case ProviderKind::OpenAI: return "openai";
    case ProviderKind::Anthropic: return "anthropic";
    case ProviderKind::Google: return "google";
    case ProviderKind::Perplexity: return "perplexity";
    case ProviderKind::Together: return "together";
    case ProviderKind::Cerebras: return "cerebras";
  }
  // Reached only for a value outside the enumeration.
  return "";
}


std::string resolve_endpoint_url(const std::string& default_url) {
  // The environment is read on every call, so a change to the override applies from the next
  // request on.
  return endpoint_override().value_or(default_url);
}

HeaderList bearer_json_headers(const std::string& api_key) {
  return {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
}

void attach_screenshot_parts(Json& messages, const std::optional<std::string>& screenshot, bool cli_agent) {
  // No screenshot is attached for the CLI agent or when there are fewer than two messages.
  if (!screenshot || cli_agent || !messages.is_array() || messages.size() < 2) return;
  Json& last = messages.back();
  if (!last.is_object()) return;
  // The previous content, whatever its type and null if absent, becomes the text of the first
  // part; the image follows as a base64 JPEG data URL.
  Json previous = last.contains("content") ? last["content"] : Json(nullptr);
  Json text_part = Json::object();
  text_part["type"] = "text";
  text_part["text"] = std::move(previous);
  Json url = Json::object();
  url["url"] = "data:image/jpeg;base64," + *screenshot;
  Json image_part = Json::object();
  image_part["type"] = "image_url";
  image_part["image_url"] = std::move(url);
  last["content"] = Json::array({std::move(text_part), std::move(image_part)});
}

Json reshape_chat_answer(const Json& answer) {
  Json message = Json::object();
  if (answer.is_object()) {
    auto c = answer.find("choices");
    // Only the first choice's message is read; if anything is missing, the message stays an empty
    // object.
    if (c != answer.end() && c->is_array() && !c->empty() && (*c)[0].is_object() && (*c)[0].contains("message"))
      message = (*c)[0]["message"];
  }
  Json calls = parse_chat_tool_calls(message);
  Json content = message.is_object() && message.contains("content") ? message["content"] : Json(nullptr);
  // Null content, or any content is_truthy rejects, is sent as an empty string.
  if (!an::is_truthy(content)) content = "";
  Json out_message = Json::object();
  out_message["content"] = std::move(content);
  out_message["tool_calls"] = std::move(calls);
  Json choice = Json::object();
  choice["message"] = std::move(out_message);
  Json out = Json::object();
  out["choices"] = Json::array({std::move(choice)});
  // Usage is copied when present; otherwise it is an empty object.
  out["usage"] = answer.is_object() && answer.contains("usage") ? answer["usage"] : Json::object();
  return out;
}

ProviderResult send_chat_completions(const ChatService& service, CommonClient& client, const Json& messages,
                                     const std::string& api_model, const std::optional<std::string>& screenshot,
                                     const RequestContext& ctx) {
  // messages is const and stays untouched; the last message with the screenshot is built on its
  // own and handed to the body writer.
  const std::optional<Json> last =
      last_message_with_screenshot(messages, screenshot, client.cli_agent, &attach_screenshot_parts);
  Json body = Json::object();
  body["model"] = api_model;
  body["messages"] = nullptr;  // the conversation is written from where it lies
  Json tail = service.body_tail(client);
  // The service tail's keys are copied into the body after model and messages.
  for (auto& [k, v] : tail.items()) body[k] = v;
  // Relaxed ordering suffices because the flag guards no other data and only picks the tool
  // choice.
  bool together_auto = service.together && client.required_rejected.load(std::memory_order_relaxed);
  if (client.tools) {
    body["tools"] = *client.tools;
    body["tool_choice"] = together_auto ? "auto" : "required";
  }

  std::string url = resolve_endpoint_url(service.default_url);
  HeaderList headers = bearer_json_headers(client.api_key);
  // The body text is rendered on each call, so the resend carries the changed tool_choice.
  auto text = [&] { return body_text_with_messages(body, messages, last ? &*last : nullptr); };
  auto r = post_json_text(url, headers, text(), ctx);
  if (!r) return std::unexpected(labelled(std::move(r.error()), fmt::format("{} API request failed", service.name)));

  // The resend is tried once, only for Together, only on a 400, and only when the required choice
  // was actually sent.
  if (service.together && r->status == 400 && client.tools && !together_auto) {
    body["tool_choice"] = "auto";
    auto again = post_json_text(url, headers, text(), ctx);
    // A stop during the resend is the caller's, not the first refusal.
    if (!again && again.error().stopped()) return std::unexpected(std::move(again.error()));
    // A failed or refused resend reports the first answer's error, not the second's.
    if (!again || again->status > 399) return std::unexpected(http_error(service.name, *r));
    // The flag is set only after the auto choice worked, so later requests on this client go
    // straight to auto.
    client.required_rejected.store(true, std::memory_order_relaxed);
    r = std::move(again);
  }
  if (r->status > 399) return std::unexpected(http_error(service.name, *r));
  return read_chat_answer(service.name, r->body, client.tools.has_value());
}

ProviderResult read_chat_answer(const char* service_name, const std::string& body, bool tools) {
  auto answer = parse_answer_body(fmt::format("{} API request failed", service_name), body);
  if (!answer) return std::unexpected(bad_answer(std::move(answer.error())));
  // Without tools the parsed answer is returned as it came.
  if (!tools) return std::move(*answer);
  return reshape_chat_answer(*answer);
}

ProviderResult send_provider_request(ProviderClient& client, const Json& messages, const std::string& api_model,
                                     const std::optional<std::string>& screenshot, const Json& model_info,
                                     const RequestContext& ctx) {
  // Every kind except Anthropic and Google uses the CommonClient payload; std::get throws if the
  // payload held does not match the kind.
  switch (client.kind) {
    case ProviderKind::Groq:
      return send_groq_chat(std::get<CommonClient>(client.payload), messages, api_model, screenshot, model_info, ctx);
    case ProviderKind::Together:
      return send_together_chat(std::get<CommonClient>(client.payload), messages, api_model, screenshot, model_info,
                                ctx);
    case ProviderKind::Cerebras:
      return send_cerebras_chat(std::get<CommonClient>(client.payload), messages, api_model, screenshot, model_info,
                                ctx);
    case ProviderKind::OpenRouter:
      return send_openrouter_request(std::get<CommonClient>(client.payload), messages, api_model, screenshot,
                                     model_info, ctx);
    case ProviderKind::OpenAI:
      return send_openai_request(std::get<CommonClient>(client.payload), messages, api_model, screenshot, model_info,
                                 ctx);
    case ProviderKind::Anthropic:
      return send_anthropic_request(std::get<AnthropicClient>(client.payload), messages, api_model, screenshot, ctx);
    case ProviderKind::Google:
      return send_google_request(std::get<GoogleClient>(client.payload), messages, api_model, screenshot, ctx);
    case ProviderKind::Perplexity:
      return send_perplexity_request(std::get<CommonClient>(client.payload), messages, api_model, screenshot,
                                     model_info, ctx);
  }
  // Every kind is served above; a value outside the enumeration is a fault.
  throw InternalFault(fmt::format("unknown provider kind {}", static_cast<int>(client.kind)));
}

}  // namespace an::llm
