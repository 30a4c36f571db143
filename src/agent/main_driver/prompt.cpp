/*
 * Builds a session's system prompt from text. load_prompt_file reads the named file from the agent
 * directory's main_driver folder and rejects a missing file, a directory, a read failure or
 * invalid UTF-8, each with its own error. assemble_system_prompt then writes the platform name
 * over every marker and appends the two optional blocks. The blocks are added after the
 * substitution, so they are never searched for markers.
 */
#include "agent/main_driver/prompt.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "lib/files.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

namespace fs = std::filesystem;

const std::string_view kSingleTabBlock =
    "\n<single_tab_mode>\n"
    "This session drives ONE dedicated tab for the entire run. `new_tab`, `switch_tab` and `close_tab` DO NOT "
    "EXIST here - ignore any guidance mentioning them. To reach a different page, navigate the current tab: "
    "`update_tab` (open a url) or `navigate_tab` (back/forward/reload). <all_tabs> always shows exactly your one "
    "tab.\n"
    "</single_tab_mode>\n";

const std::string_view kAsyncToolsBlock =
    "\n<async_tools>\n"
    "Your tool calls run after the turn ends, in the order you emit them, and no result reaches you until the "
    "next step's input. The rules above are unchanged: one notes call first, then every action whose target is on "
    "the current page, stopping where the page must change. Because nothing comes back mid-turn:\n"
    "- Never write a text message in a turn that contains tool calls, and never state that an action succeeded or "
    "failed: that verdict belongs to the next step's Memory, judged on the next input.\n"
    "- `done` stays the only call of its turn. Never add it after this turn's actions: their results have not "
    "arrived, so nothing is verified yet.\n"
    "- Do not add a `wait` after your actions to let the page load: the scanner waits for the page before the next "
    "input.\n"
    "</async_tools>\n";

std::string_view current_os_name() {
#if defined(__APPLE__)
  return "mac";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// The reservation covers the text plus both blocks, so usually nothing reallocates; an os name
// longer than the twelve-character marker can still make the string grow. For example, "Press
// {current_os} keys" with os "mac" becomes "Press mac keys".
std::string assemble_system_prompt(std::string text, std::string_view os, bool single_tab, bool async_tools) {
  static constexpr std::string_view kMarker = "{current_os}";
  std::string out;
  out.reserve(text.size() + kAsyncToolsBlock.size() + kSingleTabBlock.size());
  size_t from = 0;
  // Searching resumes just past the marker in the input, not in the output, so an os text that
  // itself contains the marker is never expanded again. A text with no marker is copied whole by
  // the final append.
  for (size_t at; (at = text.find(kMarker, from)) != std::string::npos; from = at + kMarker.size()) {
    out.append(text, from, at - from);
    out += os;
  }
  out.append(text, from, std::string::npos);
  if (single_tab) out += kSingleTabBlock;
  if (async_tools) out += kAsyncToolsBlock;
  return out;
}

Result<std::string> load_prompt_file(const fs::path& agent_dir, std::string_view file_name) {
  const fs::path path = agent_dir / "main_driver" / fs::path(file_name);
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // The missing-file case is tested before the error code, so a missing file reports FileNotFound
  // rather than the generic load error.
  if (st.type() == fs::file_type::not_found)
    return failf(ErrorKind::FileNotFound, "{} file not found in the agent directory", file_name);
  if (ec) return failf(ErrorKind::Exception, "Error loading system prompt: {}", ec.message());
  // A directory passes the status checks, so it is refused here with the EISDIR message before any
  // read is tried.
  if (fs::is_directory(st))
    return failf(ErrorKind::Exception, "Error loading system prompt: {}", std::strerror(EISDIR));
  auto text = read_file(path);
  // If read_file failed without setting errno, EIO still supplies a readable reason.
  if (!text) return failf(ErrorKind::Exception, "Error loading system prompt: {}", std::strerror(errno ? errno : EIO));
  if (!valid_utf8(*text))
    return fail(ErrorKind::Exception, "Error loading system prompt: stream did not contain valid UTF-8");
  return std::move(*text);
}

}  // namespace an::agent
