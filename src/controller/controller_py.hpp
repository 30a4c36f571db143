// The action controller wired to the Python interpreter: its lock is let go
// around blocking work, and the host's stop event is asked through its
// `is_set` method. The agent service builds its controller through here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/scanner_state.hpp"
#include "controller/controller.hpp"
#include "lib/py/py.hpp"

namespace an::controller {

// The runtime of a controller called with the Python lock held.
std::shared_ptr<ControllerHost> python_host();

// The host's stop event (any object with an `is_set` method) as a probe;
// null for an empty reference. The reference is released with the probe.
std::unique_ptr<StopProbe> python_stop_probe(py::Ref stop_event);

// new_action_controller with the Python runtime and stop event. Needs the
// Python lock.
Result<std::unique_ptr<ActionController>> new_python_action_controller(
    const std::filesystem::path& base, const std::optional<std::string>& session_id, bool single_tab,
    browser::SharedScanner scanner, py::Ref stop_event);

}  // namespace an::controller
