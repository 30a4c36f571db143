// Calls into the host's memory-compression service module
// (Corvane.memory_compression.agent.service).
//
// Each attribute is fetched once per process and kept. The import runs with
// the Python lock held and no native lock: an import may release the Python
// lock, so a thread waiting on a native lock around it could deadlock. Two
// threads that ask at once may both import; the first result stored wins. A
// failed import or a missing attribute is raised and nothing is kept, so the
// next call tries again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/py/py.hpp"

namespace an::agent {

// The attribute `name` of the host module (a borrowed reference that lives as
// long as the process). Throws py::Raised with the Python error set.
PyObject* load_compression_service(const char* name);

// The host's extract_handoff of `text`: its str result, or nullopt for None.
// Any other result raises TypeError. Throws py::Raised.
std::optional<std::string> host_extract_handoff(std::string_view text);
// The host's wrap_handoff of `text`; a result that is not a str raises
// TypeError. Throws py::Raised.
std::string host_wrap_handoff(std::string_view text);

}  // namespace an::agent
