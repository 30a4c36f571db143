#include "lib/py/console.hpp"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "lib/console.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/py.hpp"

namespace an::py {

namespace {

// Writers between their look at g_exiting and the end of their write: the
// exit handler sets g_exiting, then waits for these to finish.
std::atomic<int> g_writers{0};
std::atomic<bool> g_exiting{false};
constexpr auto kExitWait = std::chrono::seconds(2);

// The line as the stream's encoding can carry it, the rest as backslash
// escapes (a terminal that is not UTF-8); null with an error set when the
// stream names no encoding Python knows.
Ref escaped_for(PyObject* out, PyObject* line) {
  Ref encoding = Ref::steal(PyObject_GetAttrString(out, "encoding"));
  if (!encoding || !PyUnicode_Check(encoding.get())) return Ref();
  const char* name = PyUnicode_AsUTF8AndSize(encoding.get(), nullptr);
  if (!name) return Ref();
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(line, name, "backslashreplace"));
  return bytes ? Ref::steal(PyUnicode_FromEncodedObject(bytes.get(), name, "strict")) : Ref();
}

// With the lock held. The host's stream is host code: its failure loses the
// line and nothing else, as a failed print in a thread would; a Ctrl-C whose
// handler ran inside it is handed back as a pending one, not dropped.
void write_through_sys_stdout(std::string_view text) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);  // a caller's pending error stays as it was
  {
    // A strong reference: the write may replace sys.stdout.
    Ref out = Ref::borrow(PySys_GetObject("stdout"));
    if (out && out.get() != Py_None) {
      Ref line = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
      Ref written = line ? Ref::steal(host::call_method(out.get(), "write", {line.get()})) : Ref();
      if (!written && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        PyErr_Clear();
        Ref escaped = escaped_for(out.get(), line.get());
        if (escaped) written = Ref::steal(host::call_method(out.get(), "write", {escaped.get()}));
      }
      Ref flushed = written ? Ref::steal(host::call_method(out.get(), "flush")) : Ref();
      if (!flushed) {
        const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
        PyErr_Clear();
        if (interrupted) PyErr_SetInterrupt();
      }
    }
  }
  PyErr_Restore(type, value, tb);
}

void python_console_sink(std::string_view text) {
  g_writers.fetch_add(1, std::memory_order_seq_cst);
  struct Leave {
    ~Leave() { g_writers.fetch_sub(1, std::memory_order_seq_cst); }
  } leave;
  if (g_exiting.load(std::memory_order_seq_cst) || thread_ending()) {
    print_to_stdout(text);
    return;
  }
  GilHold hold;  // re-entrant on a thread that holds the lock already
  write_through_sys_stdout(text);
}

PyObject* console_at_exit(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* {
    g_exiting.store(true, std::memory_order_seq_cst);
    if (g_writers.load(std::memory_order_seq_cst) > 0) {
      // Writers past their look need the lock to finish.
      without_gil([] {
        const auto deadline = std::chrono::steady_clock::now() + kExitWait;
        while (g_writers.load(std::memory_order_seq_cst) > 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    // What the host's stream still holds comes before the direct lines.
    if (PyObject* out = PySys_GetObject("stdout"); out && out != Py_None) {
      Ref flushed = Ref::steal(host::call_method(out, "flush"));
      if (!flushed) PyErr_Clear();
    }
    return none();
  });
}

PyMethodDef g_at_exit_def = {"_console_at_exit", console_at_exit, METH_NOARGS, nullptr};

}  // namespace

void install_python_console() {
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  Ref handler = atexit ? Ref::steal(PyCFunction_NewEx(&g_at_exit_def, nullptr, nullptr)) : Ref();
  Ref registered = handler ? Ref::steal(host::call_method(atexit.get(), "register", {handler.get()})) : Ref();
  if (!registered) {
    PyErr_Clear();
    return;
  }
  set_console_sink(&python_console_sink);
}

}  // namespace an::py
