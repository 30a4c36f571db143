// The four classes' objects as the faces see them: a native value behind
// the Python header, and the type each class gets from the module frame
// (which defines these functions; src/module/).
#pragma once

#include "lib/py/py.hpp"

namespace an::py {

// The object layout of the four classes: the Python header, then the native
// value, owned by the object and never replaced after construction.
struct NativeObject {
  PyObject_HEAD
  void* value;
  void (*drop)(void*) noexcept;
};

enum class ClassId { BrowserScanner, LLMManager, AgentService, AgentResponseFormatter };

// The class's type object, created on first use; throws Raised on failure.
PyTypeObject* get_type(ClassId id);

// The LLMManager class for native callers that must have it: a failure to
// build it is raised as the internal-fault exception (never a process abort).
PyTypeObject* get_llm_manager_class();

// A new instance of the class holding `value` (taken over; released when the
// allocation fails). Throws Raised on failure.
PyObject* new_native_object(ClassId id, void* value, void (*drop)(void*) noexcept);

template <class T>
PyObject* wrap_native(ClassId id, T* value) {
  return new_native_object(id, value, [](void* p) noexcept { delete static_cast<T*>(p); });
}

template <class T>
T& native_value(PyObject* self) {
  return *static_cast<T*>(reinterpret_cast<NativeObject*>(self)->value);
}

}  // namespace an::py
