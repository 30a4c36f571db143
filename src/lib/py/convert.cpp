/*
 * Converts Python values to Json and back by recursing through dicts, lists and tuples on one side
 * and arrays and objects on the other. Each container level passes through a RecursionGuard, which
 * counts this thread's depth next to Python's own recursion counter. A level past kMaxJsonDepth is
 * refused with a RecursionError. Every failure sets a Python error and throws Raised.
 */
#include "lib/py/convert.hpp"

#include <fmt/format.h>

#include "lib/json.hpp"

namespace an::py {

namespace {

// Python's own limit does not bound our frames everywhere: from 3.12 on,
// C-level recursion is allowed thousands of levels deep, enough to overflow
// a thread's stack with these frames (it did under the address sanitizer on
// 3.13). The converters therefore also stop at the nesting depth that every
// JSON reader of the module accepts.
thread_local int conversion_depth = 0;

// Construct the guard before descending into a container. Both counters rise only after both
// checks pass, so the destructor's decrements always match them.
struct RecursionGuard {
  explicit RecursionGuard(const char* where) {
    // This check runs before Py_EnterRecursiveCall, so a refused level leaves Python's counter
    // untouched.
    if (conversion_depth >= static_cast<int>(kMaxJsonDepth)) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
      throw Raised{};
    }
    if (Py_EnterRecursiveCall(where)) throw Raised{};
    ++conversion_depth;
  }
  ~RecursionGuard() {
    --conversion_depth;
    Py_LeaveRecursiveCall();
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

constexpr const char* kToJson = " while converting a value to JSON";
constexpr const char* kFromJson = " while converting JSON to a value";

// Returns the UTF-8 text of a str. A lone surrogate makes the encoding fail, and that error leaves
// as Raised.
std::string text_of(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) throw Raised{};
  return std::string(p, static_cast<size_t>(n));
}

Json convert(PyObject* o) {
  // The singletons are tested before PyLong_Check because bool is an int subclass; otherwise True
  // would become the integer 1.
  if (o == Py_None) return nullptr;
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // An int that fits uses the signed form, and a larger positive one tries the unsigned form. For
  // example, 2**63 becomes the uint64 9223372036854775808, while 2**64 is refused.
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) throw Raised{};
      return static_cast<std::int64_t>(v);
    }
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The unsigned conversion's own OverflowError is replaced with a message about JSON.
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, "int too large to convert to JSON (beyond 64 bits)");
        throw Raised{};
      }
      return static_cast<std::uint64_t>(u);
    }
    PyErr_SetString(PyExc_OverflowError, "int too small to convert to JSON (beyond 64 bits)");
    throw Raised{};
  }
  // Float subclasses are accepted too; NaN and infinity go to Json as the doubles they are.
  if (PyFloat_Check(o)) return PyFloat_AsDouble(o);
  if (PyUnicode_Check(o)) return text_of(o);
  if (PyDict_Check(o)) {
    RecursionGuard guard(kToJson);
    Json out = Json::object();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    // Items are borrowed: hold the dict's contents stable by converting keys
    // first into text.
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError,
                        fmt::format("dict keys must be str to convert to JSON, not '{}'", type_name(key)).c_str());
        throw Raised{};
      }
      // PyDict_Next only lends the value, so a strong reference keeps it alive while it is
      // converted.
      Ref hold_value = Ref::borrow(value);
      std::string k = text_of(key);
      out[k] = convert(hold_value.get());
    }
    return out;
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    RecursionGuard guard(kToJson);
    Ref seq = Ref::borrow(o);
    Json out = Json::array();
    const bool list = PyList_Check(o);
    // The length is read again on each pass and each item is held while it is converted, so a
    // sequence that shrinks ends the loop instead of being read past its end.
    for (Py_ssize_t i = 0;; ++i) {
      Py_ssize_t n = list ? PyList_Size(o) : PyTuple_Size(o);
      if (i >= n) break;
      Ref item = Ref::borrow(list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i));
      // PyList_GetItem gives null, with IndexError set, for an index out of range.
      if (!item) throw Raised{};
      out.push_back(convert(item.get()));
    }
    return out;
  }
  // Every other type is refused by name, sets and bytes included.
  PyErr_SetString(PyExc_TypeError,
                  fmt::format("unsupported type for JSON: '{}'", type_name(o)).c_str());
  throw Raised{};
}

}  // namespace

Json py_to_json(PyObject* o) { return convert(o); }

// Scalars map directly, and each container takes one RecursionGuard level. Any other Json value
// type becomes None.
Ref json_to_py(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return Ref::steal(none());
    case Json::value_t::boolean: return Ref::steal(boolean(v.get<bool>()));
    case Json::value_t::number_integer: return check(PyLong_FromLongLong(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return check(PyLong_FromUnsignedLongLong(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return check(PyFloat_FromDouble(v.get<double>()));
    case Json::value_t::string: return str(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      RecursionGuard guard(kFromJson);
      // The list is created at its final size and filled by PyList_SetItem, which takes the
      // reference that release_ref hands over. If a child fails, the throw drops the partly filled
      // list through its Ref.
      Ref list = check(PyList_New(static_cast<Py_ssize_t>(v.size())));
      Py_ssize_t i = 0;
      for (const auto& item : v) {
        Ref x = json_to_py(item);
        PyList_SetItem(list.get(), i++, x.release_ref());
      }
      return list;
    }
    case Json::value_t::object: {
      RecursionGuard guard(kFromJson);
      Ref dict = check(PyDict_New());
      for (auto it = v.begin(); it != v.end(); ++it) {
        Ref value = json_to_py(it.value());
        Ref key = str(it.key());
        // PyDict_SetItem adds references of its own, so the key and value Refs release theirs at
        // the end of each pass.
        check_rc(PyDict_SetItem(dict.get(), key.get(), value.get()));
      }
      return dict;
    }
    default: return Ref::steal(none());
  }
}

}  // namespace an::py
