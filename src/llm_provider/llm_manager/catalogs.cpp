// The built-in model catalogs, the lookup of a model's record and the API
// keys. Records keep their keys in the order api_name, vision, display_name,
// then the provider's own switches.
#include <cstdlib>

#include <fmt/format.h>

#include "llm_provider/llm_manager.hpp"
#include "lib/unicode.hpp"

namespace an::llm {

namespace {

using Extra = std::initializer_list<std::pair<const char*, Json>>;

// Starts every catalog record with api_name, vision (true for every entry built here) and
// display_name, then assigns the extra switches in list order, so they follow the three base keys.
// An extra pair that reused a base key would replace that value in place rather than add a second
// key.
Json record(const char* api_name, const char* display_name, Extra extra) {
  Json r = Json::object();
  r["api_name"] = api_name;
  r["vision"] = true;
  r["display_name"] = display_name;
  for (const auto& [k, v] : extra) r[k] = v;
  return r;
}

// The catalog key is the id, which may differ from api_name: "gpt-6-astra-medium" and
// "gpt-6-astra" share one api_name and differ only in their switches. A repeated id would replace
// the earlier record. With no extras the record has just the three base keys.
void add(Json& catalog, const char* id, const char* api_name, const char* display_name, Extra extra = {}) {
  catalog[id] = record(api_name, display_name, extra);
}

// The fallback record for an id that no catalog holds. The model text serves as both api_name and
// display_name, and json_mode is added as a fourth key only on request. For example, "my-model"
// with json_mode gives
// {"api_name":"my-model","vision":true,"display_name":"my-model","json_mode":true}.
Json default_record(std::string_view model, bool json_mode) {
  Json r = Json::object();
  r["api_name"] = std::string(model);
  r["vision"] = true;
  r["display_name"] = std::string(model);
  if (json_mode) r["json_mode"] = true;
  return r;
}

// Every entry here sets "effort"; some also add async_tools or a tool_choice. Readers of a record
// must therefore treat those two keys as optional.
Json build_openrouter_catalog() {
  Json c = Json::object();
  add(c, "gemini-3.1-pro", "google/gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview", {{"effort", "low"}});
  add(c, "gemini-3.6-flash", "google/gemini-3.6-flash", "Gemini 3.6 Flash", {{"effort", "minimal"}});
  add(c, "gemini-3.8-flash", "google/gemini-3.8-flash", "Gemini 3.8 Flash", {{"effort", "low"}});
  add(c, "gpt-6-astra", "openai/gpt-6-astra", "GPT-6 Astra", {{"effort", "low"}, {"async_tools", true}});
  add(c, "gpt-6-astra-medium", "openai/gpt-6-astra", "GPT-6 Astra (medium)",
      {{"effort", "medium"}, {"async_tools", true}});
  add(c, "claude-opus-5", "anthropic/claude-opus-5", "Claude Opus 5", {{"effort", "medium"}});
  add(c, "claude-sonnet-5", "anthropic/claude-sonnet-5", "Claude Sonnet 5", {{"effort", "low"}});
  add(c, "grok-4.7", "x-ai/grok-4.7", "Grok 4.7", {{"effort", "low"}});
  add(c, "mimo-v2.6-pro-ultraspeed", "xiaomi/mimo-v2.6-pro-ultraspeed", "MiMo V2.6 Pro UltraSpeed",
      {{"effort", "low"}});
  add(c, "deepseek-v4.1-flash", "deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash", {{"effort", "low"}});
  add(c, "muse-spark-1.3", "meta/muse-spark-1.3", "Muse Spark 1.3", {{"effort", "low"}, {"tool_choice", "auto"}});
  add(c, "kimi-k3", "moonshotai/kimi-k3", "Kimi K3", {{"effort", "low"}});
  add(c, "claude-opus-5-fast", "anthropic/claude-opus-5-fast", "Claude Opus 5 Fast", {{"effort", "low"}});
  add(c, "mistral-medium-3.5", "mistralai/mistral-medium-3-5", "Mistral Medium 3.5", {{"effort", "none"}});
  add(c, "qwen3.8-max-0902", "qwen/qwen3.8-max-0902", "Qwen3.8 Max (0902)",
      {{"effort", "low"}, {"tool_choice", "auto"}});
  add(c, "qwen3.8-flash", "qwen/qwen3.8-flash", "Qwen3.8 Flash", {{"effort", "low"}, {"tool_choice", "auto"}});
  return c;
}

// Shares some ids with the catalog above but holds separate records with their own switches. For
// example, claude-opus-5 has effort "low" here and "medium" there. A lookup only ever reads the
// catalog of the provider it is given.
Json build_perplexity_catalog() {
  Json c = Json::object();
  add(c, "gpt-6-astra", "openai/gpt-6-astra", "GPT-6 Astra", {{"effort", "low"}, {"async_tools", true}});
  add(c, "gpt-6-astra-medium", "openai/gpt-6-astra", "GPT-6 Astra (medium)",
      {{"effort", "medium"}, {"async_tools", true}});
  add(c, "claude-opus-5", "anthropic/claude-opus-5", "Claude Opus 5", {{"effort", "low"}});
  add(c, "claude-sonnet-5", "anthropic/claude-sonnet-5", "Claude Sonnet 5", {{"effort", "low"}});
  add(c, "gemini-3.1-pro", "google/gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview", {{"effort", "low"}});
  add(c, "gemini-3.6-flash", "google/gemini-3.6-flash", "Gemini 3.6 Flash", {{"effort", "low"}});
  add(c, "grok-4.5", "xai/grok-4.5", "Grok 4.5", {{"effort", "low"}});
  add(c, "grok-4.3", "xai/grok-4.3", "Grok 4.3", {{"effort", "low"}});
  add(c, "kimi-k3", "perplexity/kimi-k3", "Kimi K3", {{"effort", "low"}});
  return c;
}

// Each "-vertex" id reuses the api_name of its plain counterpart and differs from it only in the
// vertex flag and the display name.
Json build_google_catalog() {
  Json c = Json::object();
  add(c, "gemini-3.1-pro", "gemini-3.1-pro-preview", "Gemini 3.1 Pro", {{"vertex", false}, {"thinking_level", "low"}});
  add(c, "gemini-3.6-flash", "gemini-3.6-flash", "Gemini 3.6 Flash", {{"vertex", false}, {"thinking_level", "low"}});
  add(c, "gemini-3.8-flash", "gemini-3.8-flash", "Gemini 3.8 Flash", {{"vertex", false}, {"thinking_level", "low"}});
  add(c, "gemini-3.1-pro-vertex", "gemini-3.1-pro-preview", "Gemini 3.1 Pro (Vertex)",
      {{"vertex", true}, {"thinking_level", "low"}});
  add(c, "gemini-3.6-flash-vertex", "gemini-3.6-flash", "Gemini 3.6 Flash (Vertex)",
      {{"vertex", true}, {"thinking_level", "low"}});
  add(c, "gemini-3.8-flash-vertex", "gemini-3.8-flash", "Gemini 3.8 Flash (Vertex)",
      {{"vertex", true}, {"thinking_level", "low"}});
  return c;
}

// Both records carry json_mode true, the same switch that lookup_model_info's default adds for
// this provider. So a record for this provider has json_mode whether or not the model is found.
Json build_openai_catalog() {
  Json c = Json::object();
  add(c, "gpt-6-astra", "gpt-6-astra", "GPT-6 Astra",
      {{"json_mode", true}, {"reasoning_effort", "low"}, {"async_tools", true}});
  add(c, "gpt-6-astra-medium", "gpt-6-astra", "GPT-6 Astra (medium)",
      {{"json_mode", true}, {"reasoning_effort", "medium"}, {"async_tools", true}});
  return c;
}

// Only the haiku entry has sampling true, and it alone sets no effort.
Json build_anthropic_catalog() {
  Json c = Json::object();
  add(c, "claude-haiku-4.5", "claude-haiku-4-5-20251001", "Claude Haiku 4.5", {{"sampling", true}});
  add(c, "claude-opus-5", "claude-opus-5", "Claude Opus 5", {{"sampling", false}, {"effort", "low"}});
  add(c, "claude-sonnet-5", "claude-sonnet-5", "Claude Sonnet 5", {{"sampling", false}, {"effort", "low"}});
  return c;
}

// No extra switches: these records hold only the three base keys.
Json build_together_catalog() {
  Json c = Json::object();
  add(c, "inkling", "thinkingmachines/Inkling", "Inkling");
  add(c, "muse-glimmer-30b", "meta-models/Muse-Glimmer-30B", "Muse Glimmer 30B");
  add(c, "minimax-m3", "MiniMaxAI/MiniMax-M3", "MiniMax M3");
  return c;
}

Json build_cerebras_catalog() {
  Json c = Json::object();
  add(c, "qwen-3.8-27b", "qwen-3.8-27b", "Qwen 3.8 27B");
  return c;
}

Json build_groq_catalog() {
  Json c = Json::object();
  add(c, "qwen3.8-27b", "qwen/qwen3.8-27b", "Qwen3.8 27B");
  return c;
}

}  // namespace

// Each catalog is a function-local static. It is built by the first caller, and concurrent first
// callers wait for that one build. It then stays unchanged for the life of the process, so the
// returned reference never dangles.
const Json& openrouter_catalog() {
  static const Json c = build_openrouter_catalog();
  return c;
}
const Json& perplexity_catalog() {
  static const Json c = build_perplexity_catalog();
  return c;
}
const Json& groq_catalog() {
  static const Json c = build_groq_catalog();
  return c;
}
const Json& google_catalog() {
  static const Json c = build_google_catalog();
  return c;
}
const Json& openai_catalog() {
  static const Json c = build_openai_catalog();
  return c;
}
const Json& cerebras_catalog() {
  static const Json c = build_cerebras_catalog();
  return c;
}
const Json& together_catalog() {
  static const Json c = build_together_catalog();
  return c;
}
const Json& anthropic_catalog() {
  static const Json c = build_anthropic_catalog();
  return c;
}

// The id must match a catalog key exactly. A hit is returned as a copy, so callers may edit it
// freely. A miss gets the default record without json_mode.
Json google_model_info(std::string_view model) {
  const Json& c = google_catalog();
  if (auto it = c.find(std::string(model)); it != c.end()) return *it;
  return default_record(model, false);
}

// Provider names are compared case-sensitively. "Google" or "GROQ" matches no branch, leaves
// catalog null and falls through to the default record.
Json lookup_model_info(std::string_view provider, std::string_view model) {
  if (provider == "google") return google_model_info(model);
  const Json* catalog = nullptr;
  if (provider == "groq") catalog = &groq_catalog();
  else if (provider == "openai") catalog = &openai_catalog();
  else if (provider == "together") catalog = &together_catalog();
  else if (provider == "cerebras") catalog = &cerebras_catalog();
  else if (provider == "anthropic") catalog = &anthropic_catalog();
  else if (provider == "openrouter") catalog = &openrouter_catalog();
  else if (provider == "perplexity") catalog = &perplexity_catalog();
  // With no catalog, or no exact id in it, the default is built; json_mode is added only for the
  // provider string tested below. An unknown model under "groq" gets three keys, and the same
  // model under "openai" gets four.
  if (catalog)
    if (auto it = catalog->find(std::string(model)); it != catalog->end()) return *it;
  return default_record(model, provider == "openai");
}

Result<std::string> resolve_api_key(const std::optional<std::string>& api_key,
                                    std::string_view env_var, std::string_view provider_name) {
  // An explicit key wins only when non-empty. An empty string is treated like no argument and
  // falls back to the environment. Whitespace is kept, so a key of " " is returned as given.
  if (api_key && !api_key->empty()) return *api_key;
  // An unset, empty or non-UTF-8 variable all lead to the same error. The value getenv points to
  // is copied into the returned string rather than kept.
  if (const char* v = std::getenv(std::string(env_var).c_str())) {
    std::string_view value(v);
    if (!value.empty() && valid_utf8(value)) return std::string(value);
  }
  // The message names the provider only: the key, or what stood in the
  // variable, never appears in it.
  return failf(ErrorKind::Value, "{} API key not provided and not found in .env file", provider_name);
}

}  // namespace an::llm
