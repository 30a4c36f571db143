// The file-system and argument steps of building an AgentService that need
// no Python: the session id, the DevTools port, the scratchpad folder, the
// speed and the log folders. Each returns the error value the constructor
// raises; the order in which they run is the constructor's (service_py.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/devtools_port.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::agent {

inline constexpr std::uint16_t kDefaultPort = kDefaultDevToolsPort;

// A blank id (empty or White_Space only) means none. Any other id is used
// untrimmed as the name of one folder under the scratchpad, so it must be a
// single plain path component: no "/", no NUL, not "." or "..". ValueError
// otherwise, before anything is touched.
Result<std::optional<std::string>> check_session_id(const std::optional<std::string>& id);

// The DevTools port from an integer argument: 0 gives the default port;
// 1..65535 are taken as they are; anything else is an OverflowError (the
// port is never wrapped into another one).
Result<std::uint16_t> port_from_int(std::int64_t value);

// The scratchpad folder: the parent of the agent directory joined with
// "scratchpad", then with the session id when there is one.
std::filesystem::path scratchpad_dir(const std::filesystem::path& agent_dir, const std::optional<std::string>& session);

// Creates the scratchpad folder under the package directory `base` (with
// the missing folders) when it is missing, else empties it: every entry
// goes, a directory recursively, a symbolic link as a link. A link in the
// scratchpad's own place is removed and a real folder made; a link in the
// place of "scratchpad" above a session's folder is refused (ELOOP): no
// link is ever entered. OSError "<path>: <why>" for the folder, or for the
// first entry that cannot be removed.
Status prepare_scratchpad(const std::filesystem::path& base, const std::optional<std::string>& session);

// Whether agent/main_driver/fast_system_prompt.md can be inspected.
bool fast_prompt_present(const std::filesystem::path& agent_dir);

// What the constructor's arguments ask for, read out of the host's objects
// before anything is decided, and the one fact of the disk the plan needs.
struct SessionArgs {
  std::optional<std::string> session_id;
  std::optional<std::string> speed;   // lower-cased, untrimmed; none: not given
  std::optional<std::int64_t> port;   // none: not given, or false
  bool fast_prompt_present = false;   // whether the fast prompt file can be inspected
};

// The session the arguments describe. The folders, the browser and the
// model are made from it afterwards (service_py.cpp).
struct SessionPlan {
  std::optional<std::string> session;       // checked; none: the shared scratchpad
  std::string speed;                        // "fast" or "quality"
  std::optional<std::string> speed_notice;  // the console line of a "fast" that falls back
  std::string_view prompt_file;             // under agent/main_driver
  std::uint16_t port = kDefaultPort;
};

// The plan, or the error of the first argument that cannot be used: the
// session id (ValueError), then the port (OverflowError).
Result<SessionPlan> plan_session(const SessionArgs& args);

// Whether the primary model takes the asynchronous-tools section of the
// system prompt: its "async_tools" entry is JSON true, nothing else.
bool wants_async_tools(const Json& model_info);

// The log folders under `cwd`. With saving off nothing is touched. With
// saving on, "conversation" and "raw_reasoning" are created when missing
// (0700: they hold what was typed into pages) and the log files an earlier
// session left in them are removed; nothing else in them, and no other
// folder, is touched. OSError "conversation: <why>" or
// "raw_reasoning: <why>".
Status prepare_log_folders(const std::filesystem::path& cwd, bool save_conversation);

// Whether `name` is a file this system writes into one of the log folders:
// conversation.txt and conversation_<n>.txt in "conversation",
// raw_response_<n>.txt in "raw_reasoning".
bool is_own_log_file(std::string_view folder, std::string_view name);

}  // namespace an::agent
