/*
 * Connects the action controller to the Python interpreter and provides a debug entry point that
 * runs actions directly against a scanner. PythonHost releases the interpreter lock around the
 * controller's blocking work. A single PythonHost instance is shared by every controller built
 * here. route_action_debug checks the scanner argument and builds a controller in the resolved web
 * folder with no session and no stop event. It copies the scanner's current element mapping into
 * that controller, runs the actions, and returns the result converted to a Python object.
 */
#include "controller/controller_py.hpp"

#include <thread>

#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/native_object.hpp"
#include "lib/py/stop_probe.hpp"
#include "lib/py/web_dir.hpp"
#include "tree/scanner_py.hpp"

namespace an::controller {

namespace {

class PythonHost final : public ControllerHost {
 public:
  void run_unlocked(const std::function<void()>& work) override {
    // The guard releases the lock for the length of this scope and takes it back when the scope
    // ends, including when work throws.
    py::GilRelease unlocked;
    work();
  }
};

}  // namespace

std::shared_ptr<ControllerHost> python_host() {
  // A function-local static gives one shared instance, and C++ initializes it once even when
  // several threads call this at the same time.
  static const std::shared_ptr<ControllerHost> host = std::make_shared<PythonHost>();
  return host;
}

std::unique_ptr<StopProbe> python_stop_probe(py::Ref stop_event) {
  if (!stop_event) return nullptr;
  return std::make_unique<py::PythonStopProbe>(std::move(stop_event), /*signals=*/false);
}

Result<std::unique_ptr<ActionController>> new_python_action_controller(
    const std::filesystem::path& base, const std::optional<std::string>& session_id, bool single_tab,
    browser::SharedScanner scanner, py::Ref stop_event) {
  return new_action_controller(base, session_id, single_tab, std::move(scanner),
                               python_stop_probe(std::move(stop_event)), python_host());
}

}  // namespace an::controller

namespace an::py::body {

PyObject* route_action_debug(Args& a) {
  PyObject* scanner = a.get(0);
  if (!PyObject_TypeCheck(scanner, get_type(ClassId::BrowserScanner))) {
    PyErr_Format(PyExc_TypeError, "argument 'scanner': expected 'BrowserScanner', got '%s'",
                 type_name(scanner).c_str());
    // The Python error is already set, so throwing Raised only unwinds to the binding layer.
    throw Raised{};
  }
  (void)a.to_opt_str(2);  // accepted for the caller's sake; it plays no part
  const browser::SharedScanner state = native_value<browser::ScannerHandle>(scanner).state;
  std::filesystem::path web_dir = unwrap(resolve_web_dir());
  // The empty reference gives a null stop probe, so nothing can stop this run.
  auto controller = unwrap(controller::new_python_action_controller(web_dir, std::nullopt, false, state, Ref()));
  // Another thread may hold the scanner for a whole scan: the copy waits
  // with the Python lock released, like every scanner operation.
  Json mapping = unwrap(browser::locked(state, [](browser::ScannerState& s) { return s.element_mapping; }));
  controller::ActionController& c = *controller;
  // The mapping has to be in place before execute_actions runs, because the element lookups read
  // it.
  controller::set_element_mapping(c, std::move(mapping));
  Json actions = a.to_json(1);
  Json result = unwrap(controller::execute_actions(c, actions));
  return json_to_py(result).release_ref();
}

}  // namespace an::py::body
