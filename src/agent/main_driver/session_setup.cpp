#include "agent/main_driver/session_setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "agent/main_driver/prompt.hpp"
#include "lib/json.hpp"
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
  fs::path base = agent_dir.has_parent_path() ? agent_dir.parent_path() / "scratchpad" : fs::path("scratchpad");
  if (session) base /= *session;
  return base;
}

Status prepare_scratchpad(const fs::path& dir) {
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec) {
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) return failf(ErrorKind::OS, "{}: {}", dir.string(), os_text(ec));
    return {};
  }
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

std::string pick_speed(const std::optional<std::string>& lowered, const fs::path& agent_dir,
                       const std::function<void(std::string_view)>& print) {
  if (!lowered || *lowered != "fast") return "quality";
  std::error_code ec;
  (void)fs::status(agent_dir / "main_driver" / fs::path(kFastPromptFile), ec);
  if (!ec) return "fast";
  print(
      "speed=\"fast\" needs fast_system_prompt.md, which the browser agent does not have yet - running in quality "
      "mode (thinking + memory + next_goal).\n");
  return "quality";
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
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
      return failf(ErrorKind::OS, "{}: {}", folder, std::strerror(ENOTDIR));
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
