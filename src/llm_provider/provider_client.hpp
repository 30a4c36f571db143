// The provider part of an LLMManager: which provider it speaks to and what
// the adapters need for it (key, tools in that provider's dialect, flags).
// Built once at construction; afterwards only Together's flag changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"

namespace an::llm {

enum class ProviderKind : std::uint8_t {
  OpenRouter = 0,
  Groq = 1,
  OpenAI = 2,
  Anthropic = 3,
  Google = 4,
  Perplexity = 5,
  Together = 6,
  Cerebras = 7,
};

// OpenRouter, Groq, OpenAI, Perplexity, Together and Cerebras.
struct CommonClient {
  std::string api_key;
  std::optional<Json> tools;  // absent when native tools are off (mode "text")
  bool cli_agent = false;
  // Together only: set once Together refused tool_choice "required" and
  // accepted "auto"; it only ever goes from false to true.
  std::atomic<bool> required_rejected{false};
};

struct AnthropicClient {
  std::string api_key;
  std::optional<Json> tools;  // schema keywords Anthropic refuses removed
  bool cli_agent = false;
};

struct GoogleClient {
  std::string location;  // "global" when none was configured
  std::optional<std::string> api_key;  // the Gemini route only
  std::optional<std::string> project;  // the Vertex AI route only
  std::optional<Json> tools;
  bool cli_agent = false;
  bool vertex = false;
};

// Not copyable or movable (the flag is atomic): built in place inside its
// manager and borrowed by every request.
struct ProviderClient {
  ProviderKind kind;
  std::variant<CommonClient, AnthropicClient, GoogleClient> payload;

  template <class T, class... A>
  explicit ProviderClient(ProviderKind k, std::in_place_type_t<T> t, A&&... a)
      : kind(k), payload(t, std::forward<A>(a)...) {}
};

AnthropicClient new_anthropic_client(std::string api_key, bool cli_agent, std::optional<Json> tools);
GoogleClient new_google_client(std::optional<std::string> api_key, bool cli_agent, bool vertex,
                               std::optional<std::string> project, std::optional<std::string> location,
                               std::optional<Json> tools);

// The lower-case provider name of a kind ("openrouter", "groq", ...).
std::string_view provider_name(ProviderKind kind);

}  // namespace an::llm
