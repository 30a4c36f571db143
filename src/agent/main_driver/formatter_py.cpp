// AgentResponseFormatter's static methods and FIELD_EMOJIS, around the pure
// formatter of view.hpp.
#include "agent/main_driver/view.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"

namespace an::py::body {

PyObject* formatter_field_emojis() {
  Json table = Json::object();
  for (const agent::FieldLabel& f : agent::kFieldLabels) table[std::string(f.key)] = std::string(f.label);
  return json_to_py(table).release_ref();
}

PyObject* formatter_extract_tools(Args& a) {
  std::string text;
  try {
    text = str_text(a.get(0));
  } catch (const Raised&) {
    PyErr_Clear();  // a value whose str() fails has no tools
    return check(PyList_New(0)).release_ref();
  }
  return json_to_py(agent::extract_tools_from_response(text)).release_ref();
}

PyObject* formatter_format_response(Args& a) {
  std::string text = str_text(a.get(0));
  const bool include_action = a.to_bool(1, false);
  return str(agent::format_response_text(text, include_action)).release_ref();
}

}  // namespace an::py::body
