// Calls into the host's code: every CPython call through which the host's
// Python may run (a callable, a method, a truth test, str(), iteration, an
// index conversion) is made here and nowhere else. The host's code may let
// the Python lock go and ask for it back; a thread that asks once the
// interpreter is finalizing is ended there, and each call below notes that
// end before any frame of ours sees the unwind (the rule beside GilRelease
// in py.hpp). tests/python/test_host_exit.py fails on such a call made
// anywhere else in src/.
//
// Each returns what the CPython call it stands for returns: a new reference,
// or NULL with the error set (-1 for a failed truth test).
#pragma once

#include <initializer_list>

#include "lib/py/py.hpp"

namespace an::py::host {

// fn(*args)
PyObject* call(PyObject* fn, std::initializer_list<PyObject*> args = {});
// fn(*args, **kwargs); `kwargs` may be NULL.
PyObject* call(PyObject* fn, PyObject* args, PyObject* kwargs);
// obj.name(*args)
PyObject* call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args = {});
// bool(o): 1, 0, or -1 with the error set.
int is_true(PyObject* o);
// str(o)
PyObject* str(PyObject* o);
// iter(o), and the next item of an iterator: NULL at its end (no error set)
// or on failure (the error set).
PyObject* iter(PyObject* o);
PyObject* next(PyObject* it);
// operator.index(o)
PyObject* index(PyObject* o);

}  // namespace an::py::host
