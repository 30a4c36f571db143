// The numbering of tabs the model sees in <all_tabs>: numbers stay put while
// tabs come and go, and a number is turned back into a target id with the
// refusal texts the model reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::browser {

// A member of a target-list entry as text; missing or not a string -> "".
std::string entry_text(const Json& entry, const char* key);

// "[n] url (current) - title" with the optional parts left out.
std::string format_tab_line(std::uint64_t number, const Json& entry, bool current);

// Builds the <all_tabs> text from the page entries the agent may see, in the
// browser's list order. `tab_order` is the numbering memory (kept ids keep
// their place, closed ones drop out, new ones are appended in reverse list
// order); `listed_ids` receives the ids in the order of the numbers.
std::string number_tabs(const std::vector<Json>& entries, std::string_view bound_id, bool single_tab,
                        std::vector<std::string>& tab_order, std::vector<std::string>& listed_ids);

// The id behind tab number `number` of the last list, or the refusal for a
// number outside it. Whether the tab still exists is the caller's check.
Result<std::string> listed_tab_id(std::int64_t number, const std::vector<std::string>& listed_ids);

// The refusal for a tab that closed after the list was made.
std::string closed_tab_text(std::int64_t number);

// The complaint about a number outside the last list of `count` tabs, or
// nothing (also nothing while no list has been shown yet).
std::optional<std::string> tab_number_complaint(std::int64_t number, std::size_t count);

// The index in `listed_ids` of the tab to bind after closing the bound tab
// at 1-based number `number`: the nearest listed tab after it, else before
// it, that is not `closed` and that `still_open` finds. None: nothing found.
template <class StillOpen>
std::optional<std::size_t> next_tab_after_close(const std::vector<std::string>& listed_ids, std::int64_t number,
                                                std::string_view closed, StillOpen still_open) {
  const std::size_t n = listed_ids.size();
  std::size_t i = number < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(number - 1), n);
  auto fits = [&](std::size_t k) { return listed_ids[k] != closed && still_open(listed_ids[k]); };
  for (std::size_t k = i + 1; k < n; ++k)
    if (fits(k)) return k;
  for (std::size_t k = std::min(i, n); k-- > 0;)
    if (fits(k)) return k;
  return std::nullopt;
}

// The tab to bind after closing the bound tab at 1-based `number`, out of
// one reading of the open pages: the nearest listed tab after it, else
// before it, that is still open; else the first open page. None: no other
// tab is open, and the binding stays for the next scan's refresh to settle.
std::optional<std::string> tab_to_bind_after_close(const std::vector<std::string>& listed_ids, std::int64_t number,
                                                   std::string_view closed, const std::vector<std::string>& open_ids);

// The tab to bind after the bound tab `gone` closed by itself (a popup that
// closed after its form was sent, a page calling window.close()): the tab
// that opened it while that is still open, else the one close_tab would
// choose. None: no other tab is open.
std::optional<std::string> tab_to_bind_after_loss(const std::vector<std::string>& listed_ids, std::string_view gone,
                                                  std::string_view opener, const std::vector<std::string>& open_ids);

}  // namespace an::browser
