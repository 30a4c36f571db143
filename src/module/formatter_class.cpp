// The parts of AgentResponseFormatter that belong to the class itself: it
// carries no data. FIELD_EMOJIS (built once with the type) and the static
// methods live with the formatter in src/agent/main_driver/formatter_py.cpp.
#include "module/bodies.hpp"
#include "lib/py/convert.hpp"

namespace an::py::body {

PyObject* formatter_new(PyTypeObject*, Args&) {
  return new_native_object(ClassId::AgentResponseFormatter, nullptr, nullptr);
}

}  // namespace an::py::body
