// Matching the arguments of a call against an entry's parameter list, and the
// strict conversions every entry uses. Conversion failures of the wrong type
// raise TypeError "argument '<name>': <reason>"; other failures pass unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/py/py.hpp"

namespace an::py {

struct ParamSpec {
  const char* entry;   // name used in messages, e.g. "launch_chrome" or "BrowserScanner.bind_tab"
  std::vector<const char*> params;
  size_t required = 0; // the first `required` parameters must be given
  bool extra_keywords = false;
};

class Args {
 public:
  explicit Args(const ParamSpec& spec) : spec_(&spec), values_(spec.params.size(), nullptr) {}

  // Fills the parameter slots from a vectorcall; throws Raised on TypeError.
  void match_fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // Same for a tuple and a dict (constructors).
  void match_tuple(PyObject* args, PyObject* kwargs);

  // The passed object (borrowed), or NULL when the argument was not given.
  PyObject* get(size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }
  // The argument, NULL when missing or None.
  PyObject* object_or_null(size_t i) const {
    return (values_[i] && values_[i] != Py_None) ? values_[i] : nullptr;
  }
  // Extra keywords collected into a dict (may be empty), for entries taking **kw.
  PyObject* extra() const { return extra_.get(); }
  const char* name(size_t i) const { return spec_->params[i]; }

  bool to_bool(size_t i, bool dflt) const;
  template <class Int>
  Int to_int(size_t i, Int dflt) const;
  std::optional<std::int64_t> to_opt_int(size_t i) const;  // None -> nullopt
  double to_double(size_t i, double dflt) const;
  std::string to_str(size_t i) const;                 // required str
  std::optional<std::string> to_opt_str(size_t i) const;  // missing or None -> nullopt
  Json to_json(size_t i) const;                      // missing -> null

 private:
  [[noreturn]] void type_error(const std::string& msg) const;
  const ParamSpec* spec_;
  std::vector<PyObject*> values_;
  Ref extra_;
  std::vector<Ref> held_;  // keeps tuple/dict items alive for match_tuple
};

// Strict conversions of one object, usable by bodies that convert on their
// own; `param` names the argument in the TypeError.
bool convert_bool(const char* param, PyObject* o);
std::int64_t convert_i64(const char* param, PyObject* o);
std::uint64_t convert_u64(const char* param, PyObject* o);
double convert_double(const char* param, PyObject* o);
std::string convert_str(const char* param, PyObject* o);

template <class Int>
Int Args::to_int(size_t i, Int dflt) const {
  PyObject* o = values_[i];
  if (!o) return dflt;
  if constexpr (std::is_signed_v<Int>) {
    std::int64_t v = convert_i64(name(i), o);
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      throw Raised{};
    }
    return static_cast<Int>(v);
  } else {
    std::uint64_t v = convert_u64(name(i), o);
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      throw Raised{};
    }
    return static_cast<Int>(v);
  }
}

}  // namespace an::py
