/*
 * Builds an LLMManager for a provider name and model, and reads the `.env` file and Vertex
 * key-file text that feed it. `create_llm_manager` resolves the host's web directory, loads `.env`
 * once per process, then finds the provider's row in a fixed table. It picks a fallback model for
 * CLI agents and dispatches to the Google, Anthropic or shared client maker. Each maker converts
 * the neutral tool registry through the row's dialect function. `.env` must be loaded before any
 * maker runs, so that keys it defines are visible when the API key is resolved.
 */
#include "llm_provider/manager.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "llm_provider/https_client.hpp"
#include "llm_provider/llm_manager.hpp"
#include "lib/unicode.hpp"

namespace an::llm {

namespace {

// Ties a lowercase provider name to its kind, the environment variable holding its key, the name
// shown in error messages, and the function that turns the neutral tool registry into that
// provider's tool shape.
struct ProviderRow {
  std::string_view name;
  ProviderKind kind;
  std::string_view key_variable;
  std::string_view display;
  Json (*dialect)(const Json&);
};

// Matched against the lowercased provider name by a scan that does not stop early, so a later row
// with a duplicate name would win.
constexpr ProviderRow kProviders[] = {
    {"openrouter", ProviderKind::OpenRouter, "OPENROUTER_API_KEY", "OpenRouter", &wrap_chat_tools},
    {"groq", ProviderKind::Groq, "GROQ_API_KEY", "Groq", &wrap_chat_tools},
    {"openai", ProviderKind::OpenAI, "OPENAI_API_KEY", "OpenAI", &to_strict_openai_tools},
    {"anthropic", ProviderKind::Anthropic, "ANTHROPIC_API_KEY", "Anthropic", &tool_to_anthropic_tool},
    {"google", ProviderKind::Google, "GOOGLE_API_KEY", "Google", &tool_to_function_object},
    {"perplexity", ProviderKind::Perplexity, "PERPLEXITY_API_KEY", "Perplexity", &tool_to_flat_function},
    {"together", ProviderKind::Together, "TOGETHER_API_KEY", "Together", &wrap_chat_tools},
    {"cerebras", ProviderKind::Cerebras, "CEREBRAS_API_KEY", "Cerebras", &wrap_chat_tools},
};

struct FallbackRow {
  std::string_view provider;
  std::vector<std::string_view> models;
};

// Built once, on first call; within a row, models are listed in the order `pick_fallback_model`
// tries them.
const std::vector<FallbackRow>& fallback_models() {
  static const std::vector<FallbackRow> rows = {
      {"groq", {"qwen3.8-27b"}},
      {"openai", {"gpt-6-astra"}},
      {"google", {"gemini-3.6-flash", "gemini-3.1-pro"}},
      {"together", {"minimax-m3", "inkling"}},
      {"cerebras", {"qwen-3.8-27b"}},
      {"anthropic", {"claude-haiku-4.5", "claude-sonnet-5"}},
      {"openrouter", {"gemini-3.6-flash", "gpt-6-astra"}},
      {"perplexity", {"gemini-3.6-flash", "gpt-6-astra"}},
  };
  return rows;
}

// Falls back to `dflt` when `info` is not an object, lacks the key, or holds a non-string there;
// `{"api_name": 5}` yields `dflt`.
std::string string_or(const Json& info, const char* key, const std::string& dflt) {
  if (info.is_object()) {
    auto it = info.find(key);
    if (it != info.end() && it->is_string()) return it->get<std::string>();
  }
  return dflt;
}

bool bool_or(const Json& info, const char* key, bool dflt) {
  if (info.is_object()) {
    auto it = info.find(key);
    if (it != info.end() && it->is_boolean()) return it->get<bool>();
  }
  return dflt;
}

// An unset variable and one that is not valid UTF-8 both give nullopt; a variable set to an empty
// string gives an empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Vertex values go into the endpoint's host name and path, next to the
// access token: only the characters real project ids and regions use.
bool safe_vertex_value(std::string_view v, bool allow_dot) {
  // These two pass the character check but would act as path segments; the empty string passes,
  // since the loop never runs.
  if (v == "." || v == "..") return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              (allow_dot && c == '.');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Returns the first model in the provider's row that differs from the current one, or nullopt for
// an unknown provider or when every candidate equals it. For Google Vertex models the suffix is
// carried over: "gemini-3.6-flash-vertex" skips itself and yields "gemini-3.1-pro-vertex".
std::optional<std::string> pick_fallback_model(std::string_view provider, std::string_view model_id) {
  for (const auto& row : fallback_models()) {
    if (row.provider != provider) continue;
    bool vertex = provider == "google" && model_id.size() >= 7 && model_id.ends_with("-vertex");
    for (std::string_view m : row.models) {
      std::string candidate = vertex ? std::string(m) + "-vertex" : std::string(m);
      if (candidate != model_id) return candidate;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

VertexSettings parse_vertex_key_file(std::string_view text) {
  VertexSettings s;
  std::size_t pos = 0;
  // Using `<=` lets a final line with no newline be read; a later line repeating a key overwrites
  // the earlier value.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    // 18 and 16 are the lengths of the two prefixes; a key with nothing after "=" sets an empty
    // string rather than leaving the field absent.
    if (line.starts_with("VERTEX_PROJECT_ID=")) s.project = std::string(line.substr(18));
    else if (line.starts_with("VERTEX_LOCATION=")) s.location = std::string(line.substr(16));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return s;
}

// Absent values pass. Only the project may contain dots.
Status check_vertex_settings(const VertexSettings& s) {
  if (s.project && !safe_vertex_value(*s.project, true))
    return failf(ErrorKind::Value,
                 "Vertex AI project id {} holds characters that are not allowed (letters, digits, '-', '_' and '.' "
                 "only)",
                 json_quote(*s.project));
  if (s.location && !safe_vertex_value(*s.location, false))
    return failf(ErrorKind::Value,
                 "Vertex AI location {} holds characters that are not allowed (letters, digits, '-' and '_' only)",
                 json_quote(*s.location));
  return {};
}

namespace {

// What every client maker is given: the row of its provider, the
// constructor arguments and the tools in the neutral registry form (absent
// in mode "text").
struct ClientPlan {
  const ProviderRow& row;
  const ManagerArgs& args;
  const Json* registry;

  // Converts the registry on every call; returns nullopt when no registry was given, which is text
  // mode.
  std::optional<Json> tools() const { return registry ? std::optional<Json>(row.dialect(*registry)) : std::nullopt; }
};

using MadeManager = Result<std::unique_ptr<LLMManager>>;

// Google: the Gemini route takes a key; the Vertex route takes a project and
// location (the host's key file first, then the environment) and no key.
MadeManager make_google_manager(const ClientPlan& plan, const ManagerHost& host) {
  Json google_info = google_model_info(plan.args.model);
  // Vertex is chosen only when the model info carries a boolean "vertex" that is true; any other
  // shape means the Gemini key route.
  bool vertex = google_info.is_object() && google_info.contains("vertex") && google_info["vertex"].is_boolean() &&
                google_info["vertex"].get<bool>();
  std::optional<std::string> key;
  VertexSettings vs;
  if (vertex) {
    // Each field is taken from the host file first; the environment fills only the fields the file
    // left absent.
    if (auto file = host.read_vertex_settings()) vs = std::move(*file);
    if (!vs.project) vs.project = env_text("VERTEX_PROJECT_ID");
    if (!vs.location) vs.location = env_text("VERTEX_LOCATION");
    // An empty location would select a region-less host: it means "global".
    if (vs.location && vs.location->empty()) vs.location.reset();
    // Checked before the client is built; the Vertex route never resolves a key, so `key` stays
    // nullopt.
    if (auto ok = check_vertex_settings(vs); !ok) return std::unexpected(ok.error());
  } else {
    auto k = resolve_api_key(plan.args.api_key, plan.row.key_variable, plan.row.display);
    if (!k) return std::unexpected(k.error());
    key = std::move(*k);
  }
  // The variant is constructed holding a GoogleClient, which the next statement replaces with the
  // configured one.
  auto m = std::make_unique<LLMManager>(plan.row.kind, std::in_place_type<GoogleClient>);
  std::get<GoogleClient>(m->client.payload) =
      new_google_client(std::move(key), plan.args.cli_agent, vertex, std::move(vs.project),
                        vertex ? std::optional<std::string>(vs.location.value_or("global")) : std::nullopt,
                        plan.tools());
  return m;
}

MadeManager make_anthropic_manager(const ClientPlan& plan) {
  auto key = resolve_api_key(plan.args.api_key, plan.row.key_variable, plan.row.display);
  if (!key) return std::unexpected(key.error());
  auto m = std::make_unique<LLMManager>(plan.row.kind, std::in_place_type<AnthropicClient>);
  std::get<AnthropicClient>(m->client.payload) = new_anthropic_client(std::move(*key), plan.args.cli_agent, plan.tools());
  return m;
}

// OpenRouter, Groq, OpenAI, Perplexity, Together and Cerebras.
MadeManager make_common_manager(const ClientPlan& plan) {
  auto key = resolve_api_key(plan.args.api_key, plan.row.key_variable, plan.row.display);
  if (!key) return std::unexpected(key.error());
  auto m = std::make_unique<LLMManager>(plan.row.kind, std::in_place_type<CommonClient>);
  auto& c = std::get<CommonClient>(m->client.payload);
  c.api_key = std::move(*key);
  c.tools = plan.tools();
  c.cli_agent = plan.args.cli_agent;
  return m;
}

// Only Google and Anthropic have their own makers; the six other kinds leave the switch and share
// the common maker.
MadeManager make_manager(const ClientPlan& plan, const ManagerHost& host) {
  switch (plan.row.kind) {
    case ProviderKind::Google: return make_google_manager(plan, host);
    case ProviderKind::Anthropic: return make_anthropic_manager(plan);
    case ProviderKind::OpenRouter:
    case ProviderKind::Groq:
    case ProviderKind::OpenAI:
    case ProviderKind::Perplexity:
    case ProviderKind::Together:
    case ProviderKind::Cerebras: break;
  }
  return make_common_manager(plan);
}

}  // namespace

Result<std::unique_ptr<LLMManager>> create_llm_manager(const ManagerArgs& args, const ManagerHost& host) {
  auto web_dir = host.web_dir();
  if (!web_dir) return std::unexpected(web_dir.error());
  // Must run before any maker calls `resolve_api_key`. Because of the once-guard, a later call
  // with another web directory does not reload.
  load_dotenv_once(*web_dir);

  // Lowercased so that, for example, "OpenAI" matches the "openai" row.
  std::string provider = unicode_lower(args.provider);
  bool native_tools = args.mode != "text";
  std::optional<std::string> fallback;
  // Fallbacks are computed only for CLI agents; otherwise `fallback_model` stays empty.
  if (args.cli_agent) fallback = pick_fallback_model(provider, args.model);
  Json info = lookup_model_info(provider, args.model);
  const Json& registry = tool_registry_for(args.speed, args.single_tab);

  const ProviderRow* row = nullptr;
  for (const auto& r : kProviders)
    if (r.name == provider) row = &r;
  if (!row) return failf(ErrorKind::Value, "Unsupported provider: {}", provider);

  // The plan holds references to the static row, the caller's args and the registry, and lives
  // only for this call; in text mode it gets no registry, so clients get no tools.
  auto made = make_manager(ClientPlan{*row, args, native_tools ? &registry : nullptr}, host);
  if (!made) return made;
  std::unique_ptr<LLMManager> m = std::move(*made);
  m->provider = std::move(provider);
  m->model_id = args.model;
  m->mode = args.mode;
  m->speed = args.speed;
  m->api_key = args.api_key;
  m->fallback_model = std::move(fallback);
  m->primary_model_info = info;
  m->cli_agent = args.cli_agent;
  m->native_tools = native_tools;
  // When the model info lacks these fields, both names default to the model id as given and vision
  // is assumed present.
  m->live.api_name = string_or(info, "api_name", args.model);
  m->live.display_name = string_or(info, "display_name", args.model);
  m->live.has_vision = bool_or(info, "vision", true);
  m->live.model_info = std::move(info);
  // The process-wide HTTPS client (its trust store above all) is built here
  // rather than by the first request, which would otherwise carry its cost
  // between the first scan and the first model call.
  auto build_client = [] { (void)shared_https_client(); };
  // Runs through the host's `run_unlocked` when one is supplied, otherwise inline on this thread.
  if (host.run_unlocked) host.run_unlocked(build_client);
  else build_client();
  return m;
}

// ---------------------------------------------------------------- .env

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Setting `pos` past the end is what ends the loop after a last line without a newline.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim_unicode_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    // Only a lowercase "export " followed by a space is stripped; the key is trimmed afterwards
    // anyway.
    if (line.starts_with("export ")) line.remove_prefix(7);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode_space(line.substr(0, eq));
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    // Quotes are removed only as a matching pair, with no escape handling: `KEY = "a b"` gives
    // ("KEY", "a b"), while `'a"` is kept as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value.remove_prefix(1);
      value.remove_suffix(1);
    }
    // The environment cannot hold a NUL, and a key with "=" cannot be set.
    if (key.empty() || key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
      continue;
    out.emplace_back(key, value);
  }
  return out;
}

// Walks from `start` up to the filesystem root; if making the path absolute fails, the walk starts
// from the relative path. A filesystem error on a candidate counts as "not found".
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  if (dir.is_relative()) {
    auto abs = std::filesystem::absolute(dir, ec);
    if (!ec) dir = abs;
  }
  while (true) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = parent;
  }
}

// Every failure (no file, unreadable, bad UTF-8) is silent and sets nothing.
void load_dotenv(const std::filesystem::path& start) {
  auto file = find_dotenv(start);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return;
  std::string text = std::move(s).str();
  if (!valid_utf8(text)) return;
  for (const auto& [key, value] : parse_dotenv(text))
    if (!std::getenv(key.c_str())) ::setenv(key.c_str(), value.c_str(), 0);
}

// Only the `start` path of the first call in the process is ever used.
void load_dotenv_once(const std::filesystem::path& start) {
  static std::once_flag once;
  std::call_once(once, [&] { load_dotenv(start); });
}

}  // namespace an::llm
