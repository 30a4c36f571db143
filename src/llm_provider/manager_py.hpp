// What the Python faces need to build an LLMManager: the host hooks that
// reach into the Python side (package directory, the host's key file).
// Call with the Python lock held.
#pragma once

#include "lib/py/py.hpp"
#include "llm_provider/manager.hpp"

namespace an::llm {

ManagerHost python_manager_host();

}  // namespace an::llm
