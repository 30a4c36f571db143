/*
 * Calls functions of the host's compression service module from C++. Each function is imported
 * once and kept in a process-wide cache. The handoff helpers pass one str, and they raise
 * TypeError when the result is not a str, except that extract_handoff may also return None.
 */
#include "agent/main_driver/host_py.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "lib/py/host_code.hpp"
namespace an::agent {

namespace {

constexpr const char* kServiceModule = "Corvane.memory_compression.agent.service";

// Fetched attributes, kept for the life of the process. The mutex guards the
// map only; it is never held across a Python call.
std::mutex g_cache_mutex;
std::map<std::string, PyObject*, std::less<>>& cache() {
  static auto* m = new std::map<std::string, PyObject*, std::less<>>();  // never freed: lives with the process
  return *m;
}

// This returns a new reference, which callers take over with Ref::steal.
PyObject* call_host(const char* name, std::string_view text) {
  PyObject* fn = load_compression_service(name);
  py::Ref arg = py::str(text);
  return py::check(py::host::call(fn, {arg.get()})).release_ref();
}

[[noreturn]] void not_a_str(const char* name, PyObject* got) {
  PyErr_SetString(PyExc_TypeError,
                  fmt::format("{}() must return str, not '{}'", name, py::type_name(got)).c_str());
  throw py::Raised{};
}

}  // namespace

PyObject* load_compression_service(const char* name) {
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = cache().find(name);
    if (it != cache().end()) return it->second;
  }
  // The import runs outside the mutex, so two threads may both fetch the same attribute. emplace
  // keeps the first one, and the other Ref drops its own reference at scope exit. The returned
  // pointer is borrowed from the cache.
  py::Ref module = py::check(PyImport_ImportModule(kServiceModule));
  py::Ref attr = py::check(PyObject_GetAttrString(module.get(), name));
  std::lock_guard lock(g_cache_mutex);
  auto [it, inserted] = cache().emplace(name, attr.get());
  if (inserted) attr.release_ref();  // the cache owns it now
  return it->second;
}

std::optional<std::string> host_extract_handoff(std::string_view text) {
  py::Ref result = py::Ref::steal(call_host("extract_handoff", text));
  // None means there is no handoff in the text.
  if (result.get() == Py_None) return std::nullopt;
  if (!PyUnicode_Check(result.get())) not_a_str("extract_handoff", result.get());
  return py::utf8(result.get());
}

std::string host_wrap_handoff(std::string_view text) {
  py::Ref result = py::Ref::steal(call_host("wrap_handoff", text));
  if (!PyUnicode_Check(result.get())) not_a_str("wrap_handoff", result.get());
  return py::utf8(result.get());
}

}  // namespace an::agent
