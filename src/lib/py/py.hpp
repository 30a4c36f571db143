// The thin binding layer between native code and CPython (limited API):
// owned references, the call context that counts held Python-lock scopes,
// releasing the lock around blocking work, deferred reference releases, and
// raising the native error values as Python exceptions.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.hpp"

namespace an::py {

// Thrown inside bodies when a Python exception is already set; the
// trampoline returns NULL for it.
struct Raised {};

// Drops a reference: at once when this thread holds the Python lock, else
// queued until the next call context on any thread.
void release(PyObject* o) noexcept;

// Entered by every call from Python into the module: counts the held lock and
// carries out the releases queued while it was not held.
class CallScope {
 public:
  CallScope() noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// A thread that asks for the Python lock once the interpreter is finalizing
// (a host that exits while a daemon thread of its runs in here) is ended
// where it asks, by a forced unwind of its stack. It asks in two kinds of
// place: where the module takes the lock back itself (GilRelease's
// destructor, GilHold's constructor), and inside host code that the module
// called with the lock held (a callback, a stop event's `is_set`, a
// `__bool__` or `__str__`) that let the lock go for a moment. The rule that
// every site obeys:
//
// 1. Every way back from a lock take or from host code notes the end on
//    this thread (`thread_ending()`) before any frame of ours sees the
//    unwind. Host code is reached only through the calls of host_code.hpp,
//    which note it; a test fails on a call into host code anywhere else.
// 2. Once the end is noted nothing touches Python again: `release` drops
//    no reference, GilHold and GilRelease give nothing back, `guarded` and
//    every other catch-all let the unwind through, `raise_internal_fault`
//    raises nothing, and cleanups (closing a run's DevTools socket) are
//    skipped.
// 3. No frame between a lock take (or a call into host code) and the top of
//    the thread is noexcept or swallows the unwind with a catch-all: either
//    ends the whole process instead of the one thread.
//
// The one way back that cannot be guarded is a finalizer of the host's (a
// `__del__`) that a release or a collection runs and that lets the lock go:
// a release, like every destructor, is noexcept.

// Releases the Python lock for its lifetime (blocking work, waits for native
// mutexes). No Python object may be touched inside.
class GilRelease {
 public:
  GilRelease() noexcept;
  ~GilRelease() noexcept(false);
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
  int depth_;
};

// Takes the Python lock back for its lifetime on a thread that released it
// (a GilRelease further up its stack), for a short look at a Python object.
class GilHold {
 public:
  GilHold();
  ~GilHold();
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

 private:
  PyGILState_STATE state_;
  int depth_;
};

// Whether the interpreter began to end this thread while it asked for the
// lock (rule 1 above): the unwind is on its way out and the lock is gone for
// good, so a destructor or catch-all that would call into Python must leave
// it be.
bool thread_ending() noexcept;

// Runs `f`, a call that may end this thread (a lock take, a call into host
// code), noting the end when the unwind passes. The interpreter's C
// functions throw nothing else: whatever leaves them is the forced unwind
// (caught without naming its type, which has no object).
void note_thread_ending() noexcept;
template <class F>
auto ending_may_pass(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    note_thread_ending();
    throw;
  }
}

// Runs Python's pending signal handlers (only the main thread has any to
// run) from a wait that runs with the lock released, taking it for the
// moment; a handler's exception (KeyboardInterrupt, as a rule) comes back as
// the error.
Status check_signals_briefly();

// Runs f with the Python lock released and returns its result.
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  GilRelease r;
  return f();
}

// An owned reference.
class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* o) noexcept { return Ref(o); }
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) release(p_);
  }
  PyObject* get() const noexcept { return p_; }
  PyObject* release_ref() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

// Throws Raised when o is NULL (a failed CPython call), else owns it.
Ref check(PyObject* o);
// Throws Raised when rc is -1.
inline void check_rc(int rc) {
  if (rc < 0) throw Raised{};
}

// Makes sure an exception is set after a failed CPython call that may have
// left none ("attempted to fetch exception but none was set").
void ensure_error_set() noexcept;

// Python str from UTF-8 (invalid bytes replaced).
Ref str(std::string_view s);
// UTF-8 text of a str object; throws Raised on failure.
std::string utf8(PyObject* s);
// UTF-8 text of str(o), the way a host's stored value reads: lone surrogates
// (which UTF-8 cannot hold) become "?". Throws Raised when str() fails.
std::string str_text(PyObject* o);

// Raises the error value as its Python exception (see ErrorKind).
void raise(const Error& e) noexcept;
// Takes the pending Python exception as an error value that re-raises it
// unchanged. Not noexcept: the exception's str() is host code.
Error fetch_error();
// Whether the error is (or would be raised as) an instance of Exception:
// false only for a carried BaseException such as KeyboardInterrupt or
// SystemExit, which no caller may swallow.
bool is_exception_error(const Error& e) noexcept;
// The text of an error as str() of its exception gives it; when str()
// itself failed, "<qualified type name>: <exception str() failed>".
std::string error_text(const Error& e);
// Clears the pending exception when it is an Exception (a host callback
// failed in an ordinary way) and returns true; leaves anything else set
// (KeyboardInterrupt, SystemExit) and returns false.
bool clear_if_exception() noexcept;

// Sets the module's internal-fault exception with the message; nothing on a
// thread the interpreter is ending.
void raise_internal_fault(std::string_view message) noexcept;

// The process-wide exception types of the module.
PyObject* scanner_error_type();   // NULL with an error set on failure
PyObject* internal_fault_type();  // NULL with an error set on failure

// Runs a body: C++ exceptions never cross into CPython. Raised -> NULL;
// any other exception -> the internal-fault exception. The forced unwind of
// a thread the interpreter ends at exit goes through (see GilRelease).
template <class F>
PyObject* guarded(F&& f) {
  CallScope scope;
  try {
    PyObject* r = f();
    if (!r) ensure_error_set();
    return r;
  } catch (const Raised&) {
    ensure_error_set();
    return nullptr;
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
    return nullptr;
  } catch (...) {
    if (thread_ending()) throw;
    raise_internal_fault("unknown internal fault");
    return nullptr;
  }
}

// Returns the value, or raises the error value and throws Raised.
template <class T>
T unwrap(Result<T>&& r) {
  if (!r) {
    raise(r.error());
    throw Raised{};
  }
  return std::move(*r);
}
inline void unwrap(Status&& r) {
  if (!r) {
    raise(r.error());
    throw Raised{};
  }
}

inline PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}
inline PyObject* boolean(bool b) { return PyBool_FromLong(b ? 1 : 0); }

// Formats a Python object's type name ('str', 'NoneType', ...).
std::string type_name(PyObject* o);

}  // namespace an::py
