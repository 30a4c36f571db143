// The numbering of tabs the model sees in <all_tabs>: numbers stay put while
// tabs come and go, and a number is turned back into a target id with the
// refusal texts the model reads.
#pragma once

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

}  // namespace an::browser
