#include "lib/py/py.hpp"

#include <vector>

#include "lib/py/host_code.hpp"

namespace an::py {

namespace {

thread_local int t_depth = 0;

std::mutex g_pending_mutex;
std::vector<PyObject*> g_pending;  // references dropped without the lock
std::atomic<bool> g_have_pending{false};

void drain_pending() noexcept {
  if (!g_have_pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> todo;
  {
    std::lock_guard lk(g_pending_mutex);
    todo.swap(g_pending);
    g_have_pending.store(false, std::memory_order_release);
  }
  for (PyObject* o : todo) Py_DECREF(o);
}

struct Fetched {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
};

// The process-wide exception types, made with the lock held and never
// letting it go of our own accord: raising an error must not be a lock take
// (raise and raise_internal_fault are noexcept). Two threads may both make
// one when the making lets the lock go (a collection); the first one stored
// wins and the other is dropped before anyone saw it.
PyObject* once_type(std::atomic<PyObject*>& cell, PyObject* (*create)()) {
  if (PyObject* t = cell.load(std::memory_order_acquire)) return t;
  PyObject* t = create();
  if (!t) return nullptr;
  PyObject* stored = nullptr;
  if (cell.compare_exchange_strong(stored, t, std::memory_order_acq_rel)) return t;
  Py_DECREF(t);
  return stored;
}

std::atomic<PyObject*> g_scanner_error{nullptr};
std::atomic<PyObject*> g_internal_fault{nullptr};

PyObject* kind_type(ErrorKind k) {
  switch (k) {
    case ErrorKind::Scanner: return scanner_error_type();
    case ErrorKind::Value: return PyExc_ValueError;
    case ErrorKind::Key: return PyExc_KeyError;
    case ErrorKind::Type: return PyExc_TypeError;
    case ErrorKind::OS: return PyExc_OSError;
    case ErrorKind::FileNotFound: return PyExc_FileNotFoundError;
    case ErrorKind::Runtime: return PyExc_RuntimeError;
    case ErrorKind::NotImplemented: return PyExc_NotImplementedError;
    case ErrorKind::Overflow: return PyExc_OverflowError;
    case ErrorKind::Internal: return internal_fault_type();
    case ErrorKind::Exception:
    case ErrorKind::Python: break;
  }
  return PyExc_Exception;
}

// Set once the interpreter began to end this thread. The destructors the
// unwind runs must not ask for the lock again: a second forced unwind
// starting inside the first one ends the process.
thread_local bool t_ended_by_interpreter = false;

}  // namespace

bool thread_ending() noexcept { return t_ended_by_interpreter; }
void note_thread_ending() noexcept { t_ended_by_interpreter = true; }

void release(PyObject* o) noexcept {
  // The lock is gone for good: the reference goes with the process.
  if (!o || t_ended_by_interpreter) return;
  if (t_depth > 0) {
    Py_DECREF(o);
    return;
  }
  std::lock_guard lk(g_pending_mutex);
  g_pending.push_back(o);
  g_have_pending.store(true, std::memory_order_release);
}

CallScope::CallScope() noexcept {
  ++t_depth;
  drain_pending();
}
CallScope::~CallScope() { --t_depth; }

GilRelease::GilRelease() noexcept : state_(PyEval_SaveThread()), depth_(std::exchange(t_depth, 0)) {}
GilRelease::~GilRelease() noexcept(false) {
  if (t_ended_by_interpreter) return;
  ending_may_pass([&] { PyEval_RestoreThread(state_); });
  t_depth = depth_;
}

GilHold::GilHold() : state_(ending_may_pass([] { return PyGILState_Ensure(); })), depth_(std::exchange(t_depth, 1)) {}
GilHold::~GilHold() {
  // Ended inside host code run under this hold: the lock is not ours to give.
  if (t_ended_by_interpreter) return;
  t_depth = depth_;
  PyGILState_Release(state_);
}

Status check_signals_briefly() {
  GilHold hold;
  if (PyErr_CheckSignals() != 0) return std::unexpected(fetch_error());
  return {};
}

Ref check(PyObject* o) {
  if (!o) {
    ensure_error_set();
    throw Raised{};
  }
  return Ref::steal(o);
}

void ensure_error_set() noexcept {
  if (!PyErr_Occurred())
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
}

Ref str(std::string_view s) {
  return check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

std::string utf8(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) throw Raised{};
  return std::string(p, static_cast<size_t>(n));
}

std::string str_text(PyObject* o) {
  Ref s = check(host::str(o));
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) return std::string(p, static_cast<size_t>(n));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw Raised{};
  PyErr_Clear();
  Ref bytes = check(PyUnicode_AsEncodedString(s.get(), "utf-8", "replace"));
  char* p = nullptr;
  check_rc(PyBytes_AsStringAndSize(bytes.get(), &p, &n));
  return std::string(p, static_cast<size_t>(n));
}

std::string type_name(PyObject* o) {
  PyObject* name = PyType_GetName(Py_TYPE(o));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = p ? std::string(p, static_cast<size_t>(n)) : std::string("object");
  if (!p) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

void raise(const Error& e) noexcept {
  if (e.kind == ErrorKind::Python && e.python) {
    auto* f = static_cast<Fetched*>(e.python.get());
    Py_XINCREF(f->type);
    Py_XINCREF(f->value);
    Py_XINCREF(f->tb);
    PyErr_Restore(f->type, f->value, f->tb);
    if (!f->type) ensure_error_set();
    return;
  }
  if (e.kind == ErrorKind::Internal) {
    raise_internal_fault(e.message);
    return;
  }
  PyObject* type = kind_type(e.kind);
  if (!type) return;  // creating the type failed and set its own error
  PyObject* msg = PyUnicode_DecodeUTF8(e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "replace");
  if (!msg) return;
  PyErr_SetObject(type, msg);
  Py_DECREF(msg);
}

Error fetch_error() {
  Error e(ErrorKind::Python, {});
  auto* f = new Fetched;
  PyErr_Fetch(&f->type, &f->value, &f->tb);
  if (!f->type) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    PyErr_Fetch(&f->type, &f->value, &f->tb);
  }
  PyErr_NormalizeException(&f->type, &f->value, &f->tb);
  if (f->value) {
    Ref s = Ref::steal(host::str(f->value));
    if (s) {
      Py_ssize_t n = 0;
      if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) e.message.assign(p, static_cast<size_t>(n));
    }
    PyErr_Clear();
  }
  e.python = std::shared_ptr<void>(f, [](void* p) {
    auto* f = static_cast<Fetched*>(p);
    release(f->type);
    release(f->value);
    release(f->tb);
    delete f;
  });
  return e;
}

PyObject* scanner_error_type() {
  return once_type(g_scanner_error, [] {
    PyObject* t = PyErr_NewExceptionWithDoc("agent_native.ScannerError",
                                            "The page scanner failed, or the browser stopped answering.",
                                            PyExc_RuntimeError, nullptr);
    if (!t && !PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
    return t;
  });
}

PyObject* internal_fault_type() {
  return once_type(g_internal_fault, [] {
    return PyErr_NewExceptionWithDoc(
        "agent_native.InternalFault",
        "An internal fault of the native module: an operation broke one of its own rules.\n"
        "The process keeps running; the operation that raised it did not complete.",
        PyExc_Exception, nullptr);
  });
}

void raise_internal_fault(std::string_view message) noexcept {
  if (t_ended_by_interpreter) return;
  // The fault replaces whatever error is pending; it is cleared first since
  // CPython cannot create the type (on the first fault) while one is set.
  PyErr_Clear();
  PyObject* t = internal_fault_type();
  if (!t) return;
  PyObject* msg = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!msg) return;
  PyErr_SetObject(t, msg);
  Py_DECREF(msg);
}

bool is_exception_error(const Error& e) noexcept {
  if (e.kind != ErrorKind::Python || !e.python) return true;
  auto* f = static_cast<Fetched*>(e.python.get());
  return f->type && PyErr_GivenExceptionMatches(f->type, PyExc_Exception);
}

std::string error_text(const Error& e) {
  if (e.kind != ErrorKind::Python || !e.python) return e.message;
  auto* f = static_cast<Fetched*>(e.python.get());
  if (!f->value) return e.message;
  if (Ref s = Ref::steal(host::str(f->value))) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) return std::string(p, static_cast<size_t>(n));
  }
  PyErr_Clear();
  std::string name = "Exception";
  if (PyObject* q = PyType_GetQualName(reinterpret_cast<PyTypeObject*>(f->type))) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(q, &n)) name.assign(p, static_cast<size_t>(n));
    Py_DECREF(q);
  }
  PyErr_Clear();
  return name + ": <exception str() failed>";
}

bool clear_if_exception() noexcept {
  if (!PyErr_Occurred()) return true;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

}  // namespace an::py
