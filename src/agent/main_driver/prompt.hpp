// The system prompt of a session: the prompt file of the chosen speed, with
// the running platform written in and the blocks that the session's switches
// add. Pure text work apart from reading the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace an::agent {

inline constexpr std::string_view kQualityPromptFile = "system_prompt.md";
inline constexpr std::string_view kFastPromptFile = "fast_system_prompt.md";

// Appended when the session drives one dedicated tab.
extern const std::string_view kSingleTabBlock;
// Appended for a model whose tool calls run after its turn has ended.
extern const std::string_view kAsyncToolsBlock;

// The platform name the prompt tells the model about ("linux", "mac",
// "windows"): it decides which modifier key the model presses.
std::string_view current_os_name();

// Every "{current_os}" replaced by `os`, then the single-tab block, then the
// async-tools block, each only when its switch is on.
std::string assemble_system_prompt(std::string text, std::string_view os, bool single_tab, bool async_tools);

// The prompt file's text from the agent directory's main_driver folder:
// FileNotFoundError "<name> file not found in the agent directory" when it
// is missing, Exception "Error loading system prompt: <why>" when it cannot
// be read or is not UTF-8.
Result<std::string> load_prompt_file(const std::filesystem::path& agent_dir, std::string_view file_name);

}  // namespace an::agent
