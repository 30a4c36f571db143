/*
 * Turns the browser's page entries into the numbered <all_tabs> lines and back. The numbers come
 * from `tab_order`, which the caller keeps between calls, so a tab keeps its number while others
 * open and close. number_tabs refreshes `listed_ids`, which later number lookups and the choice of
 * a tab after a close both read by position.
 */
#include "browser/tab_numbers.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace an::browser {

std::string entry_text(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string format_tab_line(std::uint64_t number, const Json& entry, bool current) {
  std::string url = entry_text(entry, "url");
  std::string title = entry_text(entry, "title");
  std::string line = fmt::format("[{}] {}", number, url.empty() ? std::string("about:blank") : url);
  if (current) line += " (current)";
  if (!title.empty()) {
    line += " - ";
    line += title;
  }
  return line;
}

// Ids are gathered from the back of the list, so new tabs are appended in reverse list order.
// Example: tab_order [A,B] and entries [C,B,D] give ids [D,B,C]; A drops out, D and C are
// appended, and the numbering becomes B=1, D=2, C=3.
std::string number_tabs(const std::vector<Json>& entries, std::string_view bound_id, bool single_tab,
                        std::vector<std::string>& tab_order, std::vector<std::string>& listed_ids) {
  std::vector<std::string> ids;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string id = entry_text(*it, "id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  std::unordered_set<std::string> present(ids.begin(), ids.end());
  std::erase_if(tab_order, [&](const std::string& id) { return !present.contains(id); });
  std::unordered_set<std::string> known(tab_order.begin(), tab_order.end());
  for (auto& id : ids)
    if (known.insert(id).second) tab_order.push_back(id);

  std::vector<const Json*> ordered;
  listed_ids.clear();
  for (const auto& id : tab_order) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Json& e) { return entry_text(e, "id") == id; });
    if (found == entries.end()) continue;
    ordered.push_back(&*found);
    listed_ids.push_back(id);
  }

  // In single-tab mode only the first numbered entry is shown, always as [1] and marked current,
  // whatever bound_id is.
  if (single_tab) return ordered.empty() ? std::string() : format_tab_line(1, *ordered.front(), true);
  std::string text;
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (i) text.push_back('\n');
    text += format_tab_line(i + 1, *ordered[i], entry_text(*ordered[i], "id") == bound_id);
  }
  return text;
}

Result<std::string> listed_tab_id(std::int64_t number, const std::vector<std::string>& listed_ids) {
  if (number < 1) return failf(ErrorKind::Scanner, "tab numbers start at [1] - there is no tab [{}]", number);
  // The subtraction is done only after the number >= 1 check, so the cast never wraps. Example:
  // with 3 listed ids, number 4 gives index 3, which is refused.
  if (static_cast<std::uint64_t>(number - 1) >= listed_ids.size())
    return failf(ErrorKind::Scanner, "no tab [{}] - the tab list has {} tab(s)", number, listed_ids.size());
  return listed_ids[static_cast<size_t>(number - 1)];
}

std::string closed_tab_text(std::int64_t number) {
  return fmt::format(
      "tab [{}] has been closed since that list was made - read the fresh <all_tabs> in the next input before "
      "acting on a tab",
      number);
}

std::optional<std::string> tab_number_complaint(std::int64_t number, std::size_t count) {
  // A count of 0 means no list has been shown yet, so no number is refused.
  if (count == 0) return std::nullopt;
  if (number >= 1 && static_cast<std::uint64_t>(number) <= count) return std::nullopt;
  return fmt::format(
      "no tab [{0}] \xe2\x80\x94 <all_tabs> lists {1} tab(s), 1-{1}. Use the [n] from <all_tabs>, not an [id] from "
      "<element_tree>.",
      number, count);
}

std::optional<std::string> tab_to_bind_after_close(const std::vector<std::string>& listed_ids, std::int64_t number,
                                                   std::string_view closed, const std::vector<std::string>& open_ids) {
  auto is_open = [&](const std::string& id) { return std::find(open_ids.begin(), open_ids.end(), id) != open_ids.end(); };
  if (auto k = next_tab_after_close(listed_ids, number, closed, is_open)) return listed_ids[*k];
  // The fallback may return an open page that was never listed, as long as it is not the closed
  // one.
  for (const std::string& id : open_ids)
    if (id != closed) return id;
  return std::nullopt;
}

std::optional<std::string> tab_to_bind_after_loss(const std::vector<std::string>& listed_ids, std::string_view gone,
                                                  std::string_view opener, const std::vector<std::string>& open_ids) {
  // The opener wins only when it is set, is not the gone tab itself, and is still among the open
  // pages.
  if (!opener.empty() && opener != gone && std::ranges::find(open_ids, opener) != open_ids.end())
    return std::string(opener);
  const auto at = std::ranges::find(listed_ids, gone);
  // The gone tab's 1-based position, or 0 when it was never listed. Example: listed [A,B,C] with B
  // gone gives 2, so C is tried first, then A.
  const std::int64_t number = at == listed_ids.end() ? 0 : static_cast<std::int64_t>(at - listed_ids.begin()) + 1;
  return tab_to_bind_after_close(listed_ids, number, gone, open_ids);
}

}  // namespace an::browser
