// Reading the host's history lists into texts. The lists belong to the host
// as much as to us (they are its history, its compression controller gets
// them), and reading an item runs the host's code: str() may call __str__,
// the truth test __bool__. So every item is held by a reference of our own
// while that code runs, and a list that changes meanwhile is read as far as
// it goes; nothing borrowed from a list outlives the next such call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/py/py.hpp"

namespace an::agent {

// str() of each of the first `limit` items of an iterable. Throws
// py::Raised.
std::vector<std::string> read_entry_texts(PyObject* iterable, std::uint64_t limit);
// For each of the first `limit` items of an iterable: str() of a truthy item,
// nullopt for a falsy one (None: a pending slot). Throws py::Raised.
std::vector<std::optional<std::string>> read_slot_texts(PyObject* iterable, std::uint64_t limit);

}  // namespace an::agent
