#include "controller/memory_tools.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "controller/coerce.hpp"
#include "lib/files.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace an::controller {

namespace {

// Empty pieces are kept: "" gives one empty line and "a\n" gives ["a", ""], so join_lines gives
// back the exact text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// The "value" of a memory tool as text: display text of a truthy value,
// trimmed.
std::string value_text(const Json& value) { return std::string(trim_unicode_space(json_text_if_truthy(value))); }

// The task number a line already carries ("#12. ..." once trimmed).
std::optional<std::uint64_t> carried_task_number(std::string_view line) {
  // "#12. x" gives 12, while "#12 x" and "#12" give none, since a '.' must follow the digits.
  std::string_view t = trim_unicode_space(line);
  if (!t.starts_with('#')) return std::nullopt;
  t.remove_prefix(1);
  const std::size_t dot = t.find_first_not_of("0123456789");
  if (dot == std::string_view::npos || t[dot] != '.') return std::nullopt;
  return parse_decimal_u64(t.substr(0, dot));
}

// An absent action leaves the key out, an empty one stores null, and any other is stored as text.
Json todo_record(std::string_view status, std::optional<std::string_view> action, std::string message) {
  Json r = Json::object();
  r["status"] = std::string(status);
  if (action) r["action"] = action->empty() ? Json() : Json(std::string(*action));
  r["tool"] = "update_todo";
  r["message"] = std::move(message);
  return r;
}

}  // namespace

std::string number_todo_line(std::string_view line, std::uint32_t& counter, const std::vector<std::uint64_t>& taken) {
  // A numbered line is stored trimmed, so its indentation is dropped.
  std::string_view t = trim_unicode_space(line);
  // Only the lower-case "- [x]" counts as ticked; a line already starting "#3. - [ ]" is no
  // checkbox here and keeps its number as given.
  if (!(t.starts_with("- [ ]") || t.starts_with("- [x]"))) return std::string(line);
  while (std::find(taken.begin(), taken.end(), counter) != taken.end()) ++counter;
  // With taken {1, 3} and counter 1, the first item gets #2 and the next #4.
  return fmt::format("#{}. {}", counter++, t);
}

std::string number_todo_text(std::string_view text) {
  const auto lines = split_lines(text);
  // Numbers that kept lines carry already are not handed out again, so that
  // `update_todo` never finds two lines for one number.
  std::vector<std::uint64_t> taken;
  for (auto line : lines)
    if (auto n = carried_task_number(line)) taken.push_back(*n);
  // Numbering starts at 1 for each new list.
  std::uint32_t counter = 1;
  std::vector<std::string> stored;
  stored.reserve(lines.size());
  for (auto line : lines) stored.push_back(number_todo_line(line, counter, taken));
  return join_lines(stored);
}

// Returns true with `found` false when the file reads but no line carries the number; only the
// first matching line is changed.
bool mark_todo_complete(const std::filesystem::path& todo_file, std::int64_t n, bool* found) {
  if (found) *found = false;
  auto text = read_regular_file(todo_file);
  if (!text) return false;
  const auto views = split_lines(*text);
  std::vector<std::string> lines(views.begin(), views.end());
  // The trailing dot keeps "#1." from matching a "#12." line.
  const std::string prefix = fmt::format("#{}.", n);
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return trim_unicode_space(l).starts_with(prefix); });
  if (line == lines.end()) return true;
  if (found) *found = true;
  // An already ticked line leaves the file unwritten.
  if (line->find("- [x]") != std::string::npos) return true;
  // A numbered line without "- [ ]" stays as it is, but the file is still rewritten.
  if (auto box = line->find("- [ ]"); box != std::string::npos) line->replace(box, 5, "- [x]");
  return write_file(todo_file, join_lines(lines));
}

// A missing or unreadable file counts as zero lines, so the first note is "1. text"; with "1.
// a\n\n2. b\n" the count is 2 and the new line starts "3.".
bool append_scratchpad_entry(const std::filesystem::path& milestone_file, std::string_view text) {
  std::size_t count = 0;
  if (auto old = read_regular_file(milestone_file)) {
    std::string_view rest = *old;
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    if (!old->empty())
      for (auto line : split_lines(rest)) {
        // Strips CR so that CRLF lines containing only spaces are still seen as blank.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode_space(line).empty()) ++count;
      }
  }
  return append_file(milestone_file, fmt::format("{}. {}\n", count + 1, text));
}

Json todo_list_tool(const std::filesystem::path& todo_file, const Json& value) {
  Json r = Json::object();
  // A falsy or empty value still writes, leaving the list empty.
  if (write_file(todo_file, number_todo_text(value_text(value)))) {
    r["status"] = "success";
    r["action"] = "todo_created";
    r["tool"] = "todo_list";
    r["message"] = "todo list saved";
  } else {
    r["status"] = "error";
    r["action"] = nullptr;
    r["tool"] = "todo_list";
    r["message"] = "could not write the todo list";
  }
  return r;
}

Json update_todo_tool(const std::filesystem::path& todo_file, const Json& value) {
  const std::string text = value_text(value);
  std::string digits;
  // Digits are collected from anywhere in the text: "task #3" gives 3, but "1 and 2" gives 12.
  for (char ch : text)
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  if (digits.empty()) return todo_record("error", std::nullopt, fmt::format("'{}' has no task number in it", text));
  // Too many digits for a task number reads as the largest one, which no
  // list holds.
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  const auto read = parse_decimal_u64(digits);
  const std::int64_t n =
      read && *read <= static_cast<std::uint64_t>(kLargest) ? static_cast<std::int64_t>(*read) : kLargest;
  // Checked on its own so a missing list gets its own message instead of the generic write
  // failure.
  if (!read_regular_file(todo_file))
    return todo_record("error", std::nullopt,
                       fmt::format("no todo list exists yet, so there is no task #{} to mark - call `todo_list` "
                                   "first, then update it.",
                                   n));
  bool found = false;
  if (!mark_todo_complete(todo_file, n, &found))
    return todo_record("error", "", fmt::format("could not mark task #{} complete", n));
  if (!found)
    return todo_record("error", "",
                       fmt::format("there is no task #{} in the todo list - use a task number shown in the list", n));
  return todo_record("success", "todo_updated", fmt::format("task #{} marked complete", n));
}

Json scratchpad_tool(const std::filesystem::path& milestone_file, const Json& value) {
  const std::string text = value_text(value);
  Json r = Json::object();
  // An empty entry never touches the file.
  const bool ok = !text.empty() && append_scratchpad_entry(milestone_file, text);
  r["status"] = ok ? "success" : "error";
  r["tool"] = "scratchpad";
  r["message"] = ok ? "recorded" : text.empty() ? "empty scratchpad entry" : "could not write the scratchpad";
  return r;
}

}  // namespace an::controller
