// The parts of AgentResponseFormatter that belong to the class itself: it
// carries no data, and FIELD_EMOJIS is built once with the type.
#include "lib/py/bodies.hpp"
#include "lib/py/convert.hpp"

namespace an::py::body {

PyObject* formatter_new(PyTypeObject*, Args&) {
  return new_native_object(ClassId::AgentResponseFormatter, nullptr, nullptr);
}

PyObject* formatter_field_emojis() {
  Json table = Json::object();
  table["thinking"] = "\xf0\x9f\xa7\xa0 Thinking";
  table["next_goal"] = "\xf0\x9f\x8e\xaf Next Goal";
  table["memory"] = "\xf0\x9f\x92\xbe Memory";
  table["action"] = "\xe2\x9a\xa1 Action";
  return json_to_py(table).release_ref();
}

}  // namespace an::py::body
