/*
 * Implements the host-call wrappers: each runs its one CPython call inside ending_may_pass and
 * returns that call's result unchanged. The argument-list forms build a fresh tuple and go through
 * the tuple-and-dict call, so every call path meets in a single PyObject_Call.
 */
#include "lib/py/host_code.hpp"

namespace an::py::host {

namespace {

// Each argument is given an extra reference because PyTuple_SetItem steals one, which leaves the
// caller's references intact. The function returns null only when the tuple cannot be made.
PyObject* tuple_of(std::initializer_list<PyObject*> args) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
  if (!t) return nullptr;
  Py_ssize_t i = 0;
  for (PyObject* a : args) {
    Py_INCREF(a);
    PyTuple_SetItem(t, i++, a);  // steals the reference; cannot fail on a new tuple
  }
  return t;
}

}  // namespace

PyObject* call(PyObject* fn, std::initializer_list<PyObject*> args) {
  Ref tuple = Ref::steal(tuple_of(args));
  // When the tuple cannot be built, the error is already set and fn is never called.
  if (!tuple) return nullptr;
  return call(fn, tuple.get(), nullptr);
}

PyObject* call(PyObject* fn, PyObject* args, PyObject* kwargs) {
  return ending_may_pass([&] { return PyObject_Call(fn, args, kwargs); });
}

PyObject* call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  // The attribute itself may be the host's code (a property, __getattr__).
  Ref fn = Ref::steal(ending_may_pass([&] { return PyObject_GetAttrString(obj, name); }));
  if (!fn) return nullptr;
  return call(fn.get(), args);
}

int is_true(PyObject* o) {
  return ending_may_pass([&] { return PyObject_IsTrue(o); });
}

PyObject* str(PyObject* o) {
  return ending_may_pass([&] { return PyObject_Str(o); });
}

PyObject* iter(PyObject* o) {
  return ending_may_pass([&] { return PyObject_GetIter(o); });
}

PyObject* next(PyObject* it) {
  return ending_may_pass([&] { return PyIter_Next(it); });
}

PyObject* index(PyObject* o) {
  return ending_may_pass([&] { return PyNumber_Index(o); });
}

}  // namespace an::py::host
