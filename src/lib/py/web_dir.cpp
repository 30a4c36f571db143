/*
 * Finds the directory of the web assets once per process and caches it under g_mutex. compute
 * prefers CORVANE_WEB_DIR when it is valid UTF-8. Otherwise it imports the package module, falls
 * back to the bare module name, and takes the parent of its __file__. Each failure comes back as a
 * carried Python exception.
 */
#include "lib/py/web_dir.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/paths.hpp"
#include "lib/py/py.hpp"

namespace an::py {

namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_web_dir;

// Text of an environment variable when it is valid UTF-8; otherwise unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // The decode only validates: the Python string is dropped and the raw bytes are returned, so a
  // value that is not UTF-8 falls through to the module lookup.
  PyObject* s = PyUnicode_DecodeUTF8(v, static_cast<Py_ssize_t>(std::strlen(v)), "strict");
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_DECREF(s);
  return std::string(v);
}

Result<std::filesystem::path> compute() {
  if (auto v = env_text("CORVANE_WEB_DIR")) return std::filesystem::path(*v);
  Ref module = Ref::steal(PyImport_ImportModule("Corvane.web.agent_native"));
  if (!module) {
    PyErr_Clear();
    module = Ref::steal(PyImport_ImportModule("agent_native"));
    if (!module) return std::unexpected(fetch_error());
  }
  Ref file = Ref::steal(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) return std::unexpected(fetch_error());
  Py_ssize_t n = 0;
  const char* p = PyUnicode_Check(file.get()) ? PyUnicode_AsUTF8AndSize(file.get(), &n) : nullptr;
  if (!p) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "__file__ must be str, not '%s'", type_name(file.get()).c_str());
    return std::unexpected(fetch_error());
  }
  return parent_dir_of(std::filesystem::path(std::string(p, static_cast<size_t>(n))));
}

}  // namespace

Result<std::filesystem::path> resolve_web_dir() {
  {
    std::lock_guard lk(g_mutex);
    if (g_web_dir) return *g_web_dir;
  }
  // g_mutex is not held here because the import may let the Python lock go; two threads can then
  // both compute, and the first result stored is the one kept.
  auto r = compute();  // may release the Python lock inside an import
  if (!r) return r;
  std::lock_guard lk(g_mutex);
  if (!g_web_dir) g_web_dir = *r;
  return *g_web_dir;
}

Result<std::filesystem::path> resolve_browser_dir() {
  auto r = resolve_web_dir();
  if (!r) return r;
  return *r / "browser";
}

}  // namespace an::py
