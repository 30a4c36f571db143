// The history codec's module functions.
#include "lib/py/bodies.hpp"
#include "lib/py/convert.hpp"

namespace an::py::body {

PyObject* encode_results(Args& a) {
  Json results = a.to_json(0);
  Json list = Json::array();
  if (results.is_array())
    list = std::move(results);
  else if (is_truthy(results))
    list.push_back(std::move(results));
  return str(to_json_text(list)).release_ref();
}

}  // namespace an::py::body
