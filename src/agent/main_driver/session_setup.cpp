/*
 * Checks the constructor's arguments and prepares the folders a session writes to. plan_session
 * reads nothing but its arguments, so a bad session id or port fails before any folder is made.
 * prepare_scratchpad and prepare_log_folders then work through folder descriptors and `*at` calls
 * with links not followed, so a folder swapped for a link is never entered. Every failure comes
 * back as a Result or Status carrying an error kind and a "<path>: <why>" message.
 */
#include "agent/main_driver/session_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "agent/main_driver/prompt.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return ec.message(); }

// False on empty, so "conversation_.txt" does not count as a numbered log file.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

Result<std::optional<std::string>> check_session_id(const std::optional<std::string>& id) {
  // A blank id means none, not an error; the checks below see the untrimmed text, so " a" is kept
  // as the folder name with its space.
  if (!id || trim_unicode_space(*id).empty()) return std::optional<std::string>();
  const std::string& s = *id;
  // Refusing "." and ".." keeps the join from naming the scratchpad itself or its parent as the
  // folder to empty.
  if (s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
    return failf(ErrorKind::Value,
                 "session_id must be one plain folder name (no \"/\" or NUL, not \".\" or \"..\"), got {}",
                 json_quote(s));
  return std::optional<std::string>(s);
}

Result<std::uint16_t> port_from_int(std::int64_t value) {
  // 0 is caught before the range test; a huge argument that port_value saturated to INT64_MAX
  // fails here instead of wrapping to a small port.
  if (value == 0) return kDefaultPort;
  if (value < 1 || value > 65535)
    return failf(ErrorKind::Overflow, "browser_port must be between 1 and 65535, got {}", value);
  return static_cast<std::uint16_t>(value);
}

// Joins on the agent directory's parent, so for web/agent this names the folder that
// prepare_scratchpad(web, ...) empties.
fs::path scratchpad_dir(const fs::path& agent_dir, const std::optional<std::string>& session) {
  return an::scratchpad_dir(agent_dir.parent_path(), session);
}

Status prepare_scratchpad(const fs::path& base, const std::optional<std::string>& session) {
  const fs::path dir = an::scratchpad_dir(base, session);
  auto os_failure = [&](int e) { return failf(ErrorKind::OS, "{}: {}", dir.string(), std::strerror(e)); };
  // The package directory and the folders above it are the installation's.
  std::error_code ec;
  // An empty base skips creation and leaves ec clear.
  if (!base.empty()) fs::create_directories(base, ec);
  if (ec) return failf(ErrorKind::OS, "{}: {}", dir.string(), os_text(ec));
  auto top = open_folder(base);
  if (!top) return os_failure(top.error());
  // Everything below is reached through descriptors opened without
  // following links: a folder swapped for a link at any moment is never
  // entered, so emptying cannot reach outside. "scratchpad" above a
  // session's folder is made and opened first, before anything under it.
  UniqueFd parent = std::move(*top);
  // Without a session, "scratchpad" under base is the folder emptied; with one, "scratchpad"
  // becomes the parent and the session id the folder emptied.
  std::string own = "scratchpad";
  if (session) {
    auto pad = open_folders_below(parent.get(), "scratchpad");
    if (!pad) return os_failure(pad.error());
    parent = std::move(*pad);
    own = *session;
  }
  // A link in the scratchpad's own place goes as a link and a real folder
  // is made there.
  struct stat st{};
  // Only a link is unlinked here; if fstatat fails or the entry is a real folder,
  // open_folders_below below handles it, and ENOENT means it is already gone.
  if (::fstatat(parent.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      ::unlinkat(parent.get(), own.c_str(), 0) != 0 && errno != ENOENT)
    return os_failure(errno);
  auto folder = open_folders_below(parent.get(), own);
  if (!folder) return os_failure(folder.error());
  if (auto emptied = empty_folder_at(folder->get()); !emptied) {
    const RemoveFailure& f = emptied.error();
    // f.path is relative to the scratchpad folder and empty when the folder itself failed.
    return failf(ErrorKind::OS, "{}: {}", (f.path.empty() ? dir : dir / f.path).string(), std::strerror(f.error));
  }
  return {};
}

namespace {

constexpr std::string_view kFastFallbackText =
    "speed=\"fast\" needs fast_system_prompt.md, which the browser agent does not have yet - running in quality "
    "mode (thinking + memory + next_goal).\n";

}  // namespace

bool fast_prompt_present(const fs::path& agent_dir) {
  std::error_code ec;
  (void)fs::status(agent_dir / "main_driver" / fs::path(kFastPromptFile), ec);
  return !ec;
}

Result<SessionPlan> plan_session(const SessionArgs& args) {
  SessionPlan plan;
  auto session = check_session_id(args.session_id);
  if (!session) return std::unexpected(session.error());
  plan.session = std::move(*session);
  const bool fast_asked = args.speed && *args.speed == "fast";
  // "fast " (untrimmed) is not "fast", so it runs in quality mode with no notice; only an exact
  // "fast" without the file gets the notice.
  plan.speed = fast_asked && args.fast_prompt_present ? "fast" : "quality";
  if (fast_asked && !args.fast_prompt_present) plan.speed_notice = std::string(kFastFallbackText);
  plan.prompt_file = plan.speed == "fast" ? kFastPromptFile : kQualityPromptFile;
  // With no port given, plan.port keeps the default; the session id is checked first, so its error
  // wins.
  if (args.port) {
    auto port = port_from_int(*args.port);
    if (!port) return std::unexpected(port.error());
    plan.port = *port;
  }
  return plan;
}

bool wants_async_tools(const Json& model_info) {
  const Json* v = member(model_info, "async_tools");
  return v && v->is_boolean() && v->get<bool>();
}

bool is_own_log_file(std::string_view folder, std::string_view name) {
  auto numbered = [&](std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".txt")) return false;
    // For "conversation_12.txt": the prefix is 13 characters and the name 19, so substr(13, 2)
    // checks "12".
    return all_digits(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  };
  if (folder == "conversation") return name == "conversation.txt" || numbered("conversation_");
  if (folder == "raw_reasoning") return numbered("raw_response_");
  return false;
}

Status prepare_log_folders(const fs::path& cwd, bool save_conversation) {
  if (!save_conversation) return {};
  auto top = open_folder(cwd);
  if (!top) return failf(ErrorKind::OS, "{}: {}", "conversation", std::strerror(top.error()));
  for (std::string_view folder : {std::string_view("conversation"), std::string_view("raw_reasoning")}) {
    auto failure = [&](int e) { return failf(ErrorKind::OS, "{}: {}", folder, std::strerror(e)); };
    const std::string name(folder);
    // 0700 applies only when the folder is made; an existing folder keeps its mode.
    if (::mkdirat(top->get(), name.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno);
    // A link in the folder's place is refused, never entered; what is opened
    // here stays the folder whatever is swapped into its place later.
    auto dir = open_folder_at(top->get(), name.c_str());
    if (!dir) return failure(dir.error());
    auto names = folder_names(dir->get());
    if (!names) return failure(names.error());
    for (const std::string& entry : *names) {
      if (!is_own_log_file(folder, entry)) continue;
      struct stat st{};
      // Only regular files go: a link, a folder, or an entry that vanished under a log name is
      // skipped.
      if (::fstatat(dir->get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlinkat(dir->get(), entry.c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
    }
  }
  return {};
}

}  // namespace an::agent
