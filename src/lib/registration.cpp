/*
 * Compares a table's entries with the names registered from it by counting occurrences, so order
 * never matters.
 */
#include "lib/registration.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace an {

std::optional<std::string> registration_mismatch(std::string_view table_name, std::span<const std::string> table,
                                                 std::span<const std::string> registered) {
  auto count = [](std::span<const std::string> names, const std::string& n) {
    return std::count(names.begin(), names.end(), n);
  };
  // Entries are checked in table order and a duplicate in the table is caught before its
  // registration count, so the message names the first offending entry.
  for (const std::string& entry : table) {
    if (count(table, entry) > 1) return fmt::format("{}: the entry '{}' appears twice", table_name, entry);
    const auto times = count(registered, entry);
    if (times == 0) return fmt::format("{}: the entry '{}' is not registered", table_name, entry);
    if (times > 1) return fmt::format("{}: the entry '{}' is registered twice", table_name, entry);
  }
  for (const std::string& name : registered)
    if (count(table, name) == 0) return fmt::format("{}: '{}' is registered but is no entry", table_name, name);
  return std::nullopt;
}

}  // namespace an
