#include "agent/main_driver/session_setup.hpp"

#include <sys/stat.h>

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

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether the path can be inspected at all (a dangling link counts).
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

Result<std::optional<std::string>> check_session_id(const std::optional<std::string>& id) {
  if (!id || trim_unicode_space(*id).empty()) return std::optional<std::string>();
  const std::string& s = *id;
  if (s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
    return failf(ErrorKind::Value,
                 "session_id must be one plain folder name (no \"/\" or NUL, not \".\" or \"..\"), got {}",
                 json_quote(s));
  return std::optional<std::string>(s);
}

Result<std::uint16_t> port_from_int(std::int64_t value) {
  if (value == 0) return kDefaultPort;
  if (value < 1 || value > 65535)
    return failf(ErrorKind::Overflow, "browser_port must be between 1 and 65535, got {}", value);
  return static_cast<std::uint16_t>(value);
}

fs::path scratchpad_dir(const fs::path& agent_dir, const std::optional<std::string>& session) {
  return an::scratchpad_dir(agent_dir.parent_path(), session);
}

Status prepare_scratchpad(const fs::path& base, const std::optional<std::string>& session) {
  const fs::path dir = an::scratchpad_dir(base, session);
  auto os_failure = [&](int e) { return failf(ErrorKind::OS, "{}: {}", dir.string(), std::strerror(e)); };
  // The package directory and the folders above it are the installation's.
  std::error_code ec;
  if (!base.empty()) fs::create_directories(base, ec);
  if (ec) return failf(ErrorKind::OS, "{}: {}", dir.string(), os_text(ec));
  // A link in the scratchpad's own place goes as a link: emptying through
  // it would empty whatever folder it names.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(dir.c_str()) != 0) return os_failure(errno);
  const fs::path below = session ? fs::path("scratchpad") / *session : fs::path("scratchpad");
  if (auto made = make_folders_below(base, below); !made) return os_failure(made.error());
  fs::directory_iterator it(dir, ec);
  if (ec) return failf(ErrorKind::OS, "{}: {}", dir.string(), os_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = dir / it->path().filename();
    std::error_code kind_ec;
    const auto link = fs::symlink_status(entry, kind_ec);
    if (kind_ec) continue;  // vanished or unreadable: skipped
    std::error_code rm;
    if (fs::is_directory(link)) fs::remove_all(entry, rm);
    else fs::remove(entry, rm);
    if (rm) return failf(ErrorKind::OS, "{}: {}", entry.string(), os_text(rm));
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
  plan.speed = fast_asked && args.fast_prompt_present ? "fast" : "quality";
  if (fast_asked && !args.fast_prompt_present) plan.speed_notice = std::string(kFastFallbackText);
  plan.prompt_file = plan.speed == "fast" ? kFastPromptFile : kQualityPromptFile;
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
    return all_digits(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  };
  if (folder == "conversation") return name == "conversation.txt" || numbered("conversation_");
  if (folder == "raw_reasoning") return numbered("raw_response_");
  return false;
}

Status prepare_log_folders(const fs::path& cwd, bool save_conversation) {
  if (!save_conversation) return {};
  for (std::string_view folder : {std::string_view("conversation"), std::string_view("raw_reasoning")}) {
    const fs::path dir = cwd / fs::path(folder);
    if (!present(dir)) {
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failf(ErrorKind::OS, "{}: {}", folder, std::strerror(errno));
    }
    // A link in the folder's place is refused, never entered.
    std::error_code ec;
    const auto kind = fs::symlink_status(dir, ec);
    if (fs::is_symlink(kind)) return failf(ErrorKind::OS, "{}: {}", folder, std::strerror(ELOOP));
    if (!fs::is_directory(kind)) return failf(ErrorKind::OS, "{}: {}", folder, std::strerror(ENOTDIR));
    fs::directory_iterator it(dir, ec);
    if (ec) return failf(ErrorKind::OS, "{}: {}", folder, os_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!is_own_log_file(folder, name)) continue;
      std::error_code kind_ec;
      if (!fs::is_regular_file(fs::symlink_status(it->path(), kind_ec))) continue;
      std::error_code rm;
      fs::remove(it->path(), rm);
      if (rm) return failf(ErrorKind::OS, "{}: {}", folder, os_text(rm));
    }
  }
  return {};
}

}  // namespace an::agent
