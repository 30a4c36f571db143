// The model's memory outside the conversation: the to-do list (todo.md,
// checkbox lines numbered "#n. ") and the scratchpad (milestone.md, one
// numbered note a line). The agent reads both files back into the model's
// input every step, so the numbers written here are the ones it refers to.
//
// Every I/O error becomes a result record with status "error" and a fixed
// text; nothing here raises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace an::controller {

// The line to store for one line of a new to-do list: a checkbox item
// ("- [ ] " or "- [x] ", after trimming) gets the next free task number,
// which is then used up; any other line stays as given. `taken` holds the
// numbers that lines already carry, which the counter skips.
std::string number_todo_line(std::string_view line, std::uint32_t& counter, const std::vector<std::uint64_t>& taken);

// The whole to-do text to store for the model's text.
std::string number_todo_text(std::string_view text);

// Ticks task n in the file; false when the file cannot be read or
// rewritten. `found` tells whether a line carries the number.
bool mark_todo_complete(const std::filesystem::path& todo_file, std::int64_t n, bool* found = nullptr);

// Appends "<count + 1>. <text>\n" to the file (created 0666 before the
// umask), count being its non-blank lines; false on any I/O failure.
bool append_scratchpad_entry(const std::filesystem::path& milestone_file, std::string_view text);

// The three tools, from the action's "value".
Json todo_list_tool(const std::filesystem::path& todo_file, const Json& value);
Json update_todo_tool(const std::filesystem::path& todo_file, const Json& value);
Json scratchpad_tool(const std::filesystem::path& milestone_file, const Json& value);

}  // namespace an::controller
