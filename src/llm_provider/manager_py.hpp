// What the Python faces need to build an LLMManager: the host hooks that
// reach into the Python side (package directory, the host's key file).
// Call with the Python lock held.
#pragma once

#include "lib/py/py.hpp"
#include "llm_provider/manager.hpp"

namespace an::llm {

ManagerHost python_manager_host();

// A stop probe for a send made with the Python lock released: it takes the
// lock for each look, runs Python's pending signal handlers (so that a
// Ctrl-C on the main thread is seen) and asks `stop_event.is_set()` when an
// event is given (borrowed here, kept alive by the probe). A handler or
// `is_set` that raises stops the send and leaves its exception set on the
// calling thread, for the caller to raise once it holds the lock again.
StopProbe python_stop_probe(PyObject* stop_event);

}  // namespace an::llm
