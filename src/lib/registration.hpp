// The check that what a table lists is what got registered from it: an entry
// added to a table but left out of the registration (or registered twice, or
// registered without an entry) must fail the import loudly, never vanish.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace an {

// The first disagreement between the entries of `table` and the names
// registered from it, as a message naming `table_name`; nothing when every
// entry was registered exactly once and nothing else was. Order is not
// compared.
std::optional<std::string> registration_mismatch(std::string_view table_name, std::span<const std::string> table,
                                                 std::span<const std::string> registered);

}  // namespace an
