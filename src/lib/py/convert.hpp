// Python values to JSON values and back. Objects keep their insertion order
// both ways; what JSON cannot hold is refused with a clear error.
#pragma once

#include "lib/json.hpp"
#include "lib/py/py.hpp"

namespace an::py {

// None, bool, int (64-bit signed or unsigned), float, str, list, tuple and
// dict with str keys. Throws Raised with TypeError (a non-str key or an
// unsupported type, naming the type), OverflowError (an int beyond 64 bits)
// or RecursionError (nesting too deep) set.
Json py_to_json(PyObject* o);

// JSON objects become dicts in insertion order. Throws Raised on failure.
Ref json_to_py(const Json& v);

}  // namespace an::py
