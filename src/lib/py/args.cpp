/*
 * Matches a call's positional and keyword arguments into the slots of an Args by parameter name,
 * then converts single slots with the strict convert_* helpers. match_tuple rebuilds a tuple and
 * dict in the vectorcall layout, so both call forms share match_fast. The to_* members read one
 * slot and fall back to a default or none when it is empty. Every failure sets a Python error and
 * throws Raised, and a TypeError from a conversion is reworded to name the parameter.
 */
#include "lib/py/args.hpp"

#include <cstring>

#include <fmt/format.h>

#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"

namespace an::py {

namespace {

// Callers depend on this never returning: the error is set first, then the unwind starts.
[[noreturn]] void set_type_error(const std::string& msg) {
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  throw Raised{};
}

// Re-raises a pending TypeError as "argument '<param>': <message>"; any other
// pending error passes unchanged.
[[noreturn]] void reraise_for(const char* param) {
  // Only a TypeError is reworded: its message is taken through fetch_error and set again with the
  // parameter's name in front. An OverflowError from an out-of-range int keeps its kind and its
  // text.
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    Error e = fetch_error();
    set_type_error(fmt::format("argument '{}': {}", param, e.message));
  }
  throw Raised{};
}

// Names the keyword as Python shows it: a key that is not valid UTF-8 (a lone
// surrogate) still gives the TypeError, not an encoding error.
[[noreturn]] void keyword_error(const char* format, const char* entry, PyObject* key) {
  PyErr_Format(PyExc_TypeError, format, entry, key);
  throw Raised{};
}

// Compares a keyword key with a parameter name by UTF-8 length and bytes. A key that cannot be
// encoded clears that error and counts as no match, so it reaches keyword_error later.
bool str_equals(PyObject* s, const char* name) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) {
    PyErr_Clear();
    return false;
  }
  // Checking the length first means a name that is only a prefix of the key never matches.
  return static_cast<size_t>(n) == std::strlen(name) && std::memcmp(p, name, static_cast<size_t>(n)) == 0;
}

}  // namespace

void Args::type_error(const std::string& msg) const { set_type_error(msg); }

// Expects every slot to be null on entry, because a slot that is already set counts as a
// duplicate. The keyword values follow the positional ones in args, as vectorcall lays them out.
void Args::match_fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const size_t n = spec_->params.size();
  // Too many positionals fail before any slot is written. For example, params (a, b) called with
  // three values gives "takes 2 positional arguments but 3 were given".
  if (static_cast<size_t>(nargs) > n)
    type_error(fmt::format("{}() takes {} positional argument{} but {} {} given", spec_->entry, n,
                           n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were"));
  for (Py_ssize_t i = 0; i < nargs; ++i) values_[static_cast<size_t>(i)] = args[i];
  if (kwnames) {
    Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      PyObject* value = args[nargs + k];
      // The value n stands for "no parameter has this name" after the linear search.
      size_t slot = n;
      for (size_t p = 0; p < n; ++p)
        if (str_equals(key, spec_->params[p])) {
          slot = p;
          break;
        }
      if (slot == n) {
        // When the spec accepts **kw, an unknown name goes to the extra dict, which is created on
        // the first such name.
        if (spec_->extra_keywords) {
          if (!extra_) extra_ = check(PyDict_New());
          // A null lookup result with an error set means the lookup itself failed; the next check
          // passes that error on.
          if (PyDict_GetItemWithError(extra_.get(), key))
            keyword_error("%s() got multiple values for keyword argument '%U'", spec_->entry, key);
          if (PyErr_Occurred()) throw Raised{};
          check_rc(PyDict_SetItem(extra_.get(), key, value));
          continue;
        }
        keyword_error("%s() got an unexpected keyword argument '%U'", spec_->entry, key);
      }
      // A keyword that names a slot already filled, by position or by an earlier keyword, is a
      // duplicate.
      if (values_[slot])
        type_error(fmt::format("{}() got multiple values for argument '{}'", spec_->entry, spec_->params[slot]));
      values_[slot] = value;
    }
  }
  // Only the first `required` slots are checked, so required parameters must lead the spec. All
  // the missing ones are reported in one message.
  std::vector<const char*> missing;
  for (size_t p = 0; p < spec_->required; ++p)
    if (!values_[p]) missing.push_back(spec_->params[p]);
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      // Joins the names as Python does: 'a' alone; 'a' and 'b' for two; 'a', 'b', and 'c' for
      // three or more.
      if (i) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      names += fmt::format("'{}'", missing[i]);
    }
    type_error(fmt::format("{}() missing {} required argument{}: {}", spec_->entry, missing.size(),
                           missing.size() == 1 ? "" : "s", names));
  }
  // An entry taking **kw always gets a dict, empty when no extra keyword came, so extra() is
  // non-null after a successful match.
  if (spec_->extra_keywords && !extra_) extra_ = check(PyDict_New());
}

// Lays out the positionals and then the dict's values in iteration order, with the dict's keys
// gathered into a new tuple of names.
void Args::match_tuple(PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> flat;
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    // values_ will store these same bare pointers, so each item is held as long as the Args lives.
    held_.push_back(Ref::borrow(PyTuple_GetItem(args, i)));
    flat.push_back(held_.back().get());
  }
  Ref names;
  if (kwargs && PyDict_Size(kwargs) > 0) {
    names = check(PyTuple_New(PyDict_Size(kwargs)));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // Non-str keys are refused here, before match_fast compares keys as text.
      if (!PyUnicode_Check(key)) type_error(fmt::format("{}() keywords must be strings", spec_->entry));
      // PyTuple_SetItem steals a reference, so the key gets its own one first.
      Py_INCREF(key);
      PyTuple_SetItem(names.get(), k++, key);
      held_.push_back(Ref::borrow(value));
      flat.push_back(held_.back().get());
    }
    held_.push_back(names);
  }
  // An absent or empty dict passes null names, so match_fast sees no keywords.
  match_fast(flat.data(), nargs, names.get());
}

// Only the two bool singletons pass; 1, 0 and other truthy objects are a TypeError.
bool convert_bool(const char* param, PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  set_type_error(fmt::format("argument '{}': expected bool, got '{}'", param, type_name(o)));
}

// Goes through operator.index, so ints and objects with __index__ pass but floats and text do not.
// A value outside the long long range gives an OverflowError, which reraise_for leaves unchanged.
std::int64_t convert_i64(const char* param, PyObject* o) {
  Ref idx = Ref::steal(host::index(o));
  if (!idx) reraise_for(param);
  long long v = PyLong_AsLongLong(idx.get());
  // -1 is also a valid result, so only -1 together with a pending error counts as a failure.
  if (v == -1 && PyErr_Occurred()) reraise_for(param);
  return v;
}

std::uint64_t convert_u64(const char* param, PyObject* o) {
  Ref idx = Ref::steal(host::index(o));
  if (!idx) reraise_for(param);
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Negative numbers report OverflowError too; keep CPython's kinds.
    reraise_for(param);
  }
  return v;
}

double convert_double(const char* param, PyObject* o) {
  // PyFloat_AsDouble takes floats, ints and objects with __float__ or
  // __index__, never text.
  double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) reraise_for(param);
  return d;
}

std::string convert_str(const char* param, PyObject* o) {
  if (!PyUnicode_Check(o))
    set_type_error(fmt::format("argument '{}': expected str, got '{}'", param, type_name(o)));
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  // A str holding a lone surrogate cannot be encoded as UTF-8. That UnicodeEncodeError is not a
  // TypeError, so it passes on unchanged.
  if (!p) reraise_for(param);
  return std::string(p, static_cast<size_t>(n));
}

bool Args::to_bool(size_t i, bool dflt) const {
  PyObject* o = values_[i];
  return o ? convert_bool(name(i), o) : dflt;
}

// None is treated the same as a missing argument.
std::optional<std::int64_t> Args::to_opt_int(size_t i) const {
  PyObject* o = values_[i];
  if (!o || o == Py_None) return std::nullopt;
  return convert_i64(name(i), o);
}

double Args::to_double(size_t i, double dflt) const {
  PyObject* o = values_[i];
  return o ? convert_double(name(i), o) : dflt;
}

std::string Args::to_str(size_t i) const {
  PyObject* o = values_[i];
  // A missing argument gives the empty string; only the required-argument check in matching makes
  // sure it was given.
  if (!o) return {};
  return convert_str(name(i), o);
}

std::optional<std::string> Args::to_opt_str(size_t i) const {
  PyObject* o = values_[i];
  if (!o || o == Py_None) return std::nullopt;
  return convert_str(name(i), o);
}

Json Args::to_json(size_t i) const {
  PyObject* o = values_[i];
  if (!o) return nullptr;
  // A TypeError from py_to_json is reworded to name the parameter; an OverflowError or
  // RecursionError passes on unchanged.
  try {
    return py_to_json(o);
  } catch (const Raised&) {
    reraise_for(name(i));
  }
}

}  // namespace an::py
