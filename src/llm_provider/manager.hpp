// The LLMManager record: construction from the constructor arguments
// (provider, keys, tools, Vertex settings, fallback model) and the send logic
// around one provider call (three attempts, usage, fallback, console lines).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

// The model requests currently go to; behind the manager's mutex.
struct LiveModelState {
  std::string api_name;
  std::string display_name;
  Json model_info = Json::object();
  Json last_usage = Json::object();
  double last_call_seconds = 0.0;
  bool has_vision = true;
};

struct LLMManager {
  std::string provider;  // lower-cased
  std::string model_id;  // as given ("-vertex" kept)
  std::string mode;
  std::string speed;
  std::optional<std::string> api_key;  // the argument only, never the environment's
  std::optional<std::string> fallback_model;
  Json primary_model_info;
  ProviderClient client;
  bool cli_agent = false;
  bool native_tools = true;

  mutable std::mutex live_mutex;
  LiveModelState live;

  template <class T>
  explicit LLMManager(ProviderKind kind, std::in_place_type_t<T> t) : client(kind, t) {}
};

struct ManagerArgs {
  std::string provider;
  std::string model;
  std::optional<std::string> api_key;
  bool cli_agent = false;
  std::string mode = "main";
  std::string speed = "quality";
  bool single_tab = false;
};

struct VertexSettings {
  std::optional<std::string> project;
  std::optional<std::string> location;
};

// What construction needs from the host application: the package directory
// (the .env search starts there), the Vertex values of the host's key file,
// and a way to let the host runtime's lock go around blocking work (the
// first build of the process-wide HTTPS client reads the whole trust store:
// a tenth of a second in which the host's other threads must keep running).
// A failing key-file read is ignored by construction; an empty
// `run_unlocked` runs the work as it is.
struct ManagerHost {
  std::function<Result<std::filesystem::path>()> web_dir;
  std::function<Result<VertexSettings>()> read_vertex_settings;
  std::function<void(const std::function<void()>&)> run_unlocked;
};

Result<std::unique_ptr<LLMManager>> create_llm_manager(const ManagerArgs& args, const ManagerHost& host);

// FALLBACK_MODELS: the fallback of a command-line agent, if any.
std::optional<std::string> pick_fallback_model(std::string_view provider, std::string_view model_id);

// Vertex values found in a key-file text (later lines win; values untrimmed).
VertexSettings parse_vertex_key_file(std::string_view text);
// Refuses a project or location that could change the Vertex host or path.
Status check_vertex_settings(const VertexSettings& s);

// ---------------------------------------------------------------- .env

// KEY=VALUE pairs of a .env text, in file order (see the .cpp for the rules).
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);
// Sets every variable of the first .env found from `start` upward that is
// not set yet. Silent on every failure.
void load_dotenv(const std::filesystem::path& start);
// load_dotenv once per process; later calls wait for the first and return.
void load_dotenv_once(const std::filesystem::path& start);

// ---------------------------------------------------------------- sending

// Seams of the send logic; the defaults dispatch to the provider, sleep,
// write to standard output and ask whether it is a terminal.
struct SendHooks {
  std::function<ProviderResult(ProviderClient&, const Json&, const std::string&, const std::optional<std::string>&,
                               const Json&, const RequestContext&)>
      dispatch;
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void(std::string_view)> print;
  std::function<bool()> is_terminal;
  std::function<std::chrono::steady_clock::time_point()> now;
};
const SendHooks& default_send_hooks();

// A ModelReply object (native tools), a reply text as a JSON string (mode
// "text"), or the failure of the last attempt (its message is the error
// text users see).
//
// The context's stop probe is asked before each attempt, while each request
// runs and during the pauses between attempts; a stopped send (the probe
// said stop, or failed) makes no further attempt and no fallback. Every
// request of the send carries the context.
using SendOutcome = std::expected<Json, RequestFailure>;

// Attempts of one model before a send gives up (or falls back).
inline constexpr int kSendAttempts = 3;

SendOutcome send_with_retries(LLMManager& m, const Json& messages, const std::optional<std::string>& screenshot,
                              const RequestContext& ctx, const SendHooks& hooks = default_send_hooks());
SendOutcome send_with_fallback(LLMManager& m, const Json& messages, const std::optional<std::string>& screenshot,
                               const RequestContext& ctx, const SendHooks& hooks = default_send_hooks());
void apply_model_info(LLMManager& m, const Json& info);
Json clone_last_usage(const LLMManager& m);
void drop_reasoning_items(Json& items);
// The UsageSummary of an answer.
Json usage_summary(const Json& answer);

}  // namespace an::llm
