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

// Creates the folder (with its parents) when it is missing, else empties it:
// every entry goes, a directory recursively, a symbolic link as a link.
// OSError "<path>: <why>" for the folder, or for the first entry that
// cannot be removed.
Status prepare_scratchpad(const std::filesystem::path& dir);

// "fast" only when asked for (the lower-cased text, untrimmed) and the fast
// prompt file exists; a "fast" without that file prints a notice through
// `print` and gives "quality".
std::string pick_speed(const std::optional<std::string>& lowered, const std::filesystem::path& agent_dir,
                       const std::function<void(std::string_view)>& print);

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
