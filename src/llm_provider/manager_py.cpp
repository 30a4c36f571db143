// The LLMManager class: construction from Python arguments, send_request
// with the Python lock released around the whole exchange, and the getters.
#include "llm_provider/manager_py.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/native_object.hpp"
#include "lib/py/stop_probe.hpp"
#include "lib/py/web_dir.hpp"
#include "lib/unicode.hpp"

namespace an::llm {

namespace {

// The Vertex values of the host's key file. A Python failure comes back as
// an error value, which takes the exception off the thread: construction
// ignores it and must not leave it pending.
Result<VertexSettings> read_vertex_settings() {
  using py::Ref;
  // Every Python step in this block is wrapped in py::check, so the first failing step (the
  // import, the call to api_key_file, or its str conversion) lands in the catch below.
  try {
    Ref mod = py::check(PyImport_ImportModule("Corvane"));
    Ref result = py::check(py::host::call_method(mod.get(), "api_key_file"));
    Ref text = py::check(py::host::str(result.get()));
    std::string path = py::utf8(text.get());
    // An unopenable key file is not an error here: it gives empty settings, so construction
    // proceeds with no Vertex values from the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) return VertexSettings{};
    std::ostringstream s;
    s << in.rdbuf();
    // A read error, or text that is not valid UTF-8 (checked next), also gives empty settings
    // rather than a failure.
    if (in.bad()) return VertexSettings{};
    std::string content = std::move(s).str();
    if (!valid_utf8(content)) return VertexSettings{};
    return parse_vertex_key_file(content);
  } catch (const py::Raised&) {
    // py::fetch_error turns the pending Python exception into the returned error value.
    return std::unexpected(py::fetch_error());
  }
}

}  // namespace

// The three hooks that create_llm_manager uses to reach the Python side.
ManagerHost python_manager_host() {
  return ManagerHost{
      .web_dir = [] { return py::resolve_web_dir(); },
      .read_vertex_settings = &read_vertex_settings,
      .run_unlocked =
          [](const std::function<void()>& work) {
            // The Python lock is released for as long as `unlocked` lives, so it is taken back
            // when `work` returns or throws.
            py::GilRelease unlocked;
            work();
          },
  };
}

}  // namespace an::llm

namespace an::py::body {

using an::llm::LLMManager;

namespace {

// The LLMManager record stored in this Python object by llm_new.
LLMManager& manager(PyObject* self) { return native_value<LLMManager>(self); }

// Returns a new Python str reference that the caller hands on to Python.
PyObject* text(const std::string& s) { return str(s).release_ref(); }

}  // namespace

// Positional arguments: 0 provider, 1 model, 2 api key (optional), 3 cli_agent (default false), 4
// mode, 5 speed; an omitted mode gives "main" and an omitted speed gives "quality".
PyObject* llm_new(PyTypeObject* type, Args& a) {
  llm::ManagerArgs args;
  args.provider = a.to_str(0);
  args.model = a.to_str(1);
  args.cli_agent = a.to_bool(3, false);
  args.mode = a.to_opt_str(4).value_or("main");
  args.speed = a.to_opt_str(5).value_or("quality");
  // The key goes through Python's str(), so a non-string key such as the integer 5 is stored as
  // "5".
  if (PyObject* key = a.object_or_null(2)) {
    Ref s = check(host::str(key));
    args.api_key = utf8(s.get());
  }
  args.single_tab = false;
  // The record is built before anything is allocated, so a failing build has no Python object to
  // clean up.
  std::unique_ptr<LLMManager> record = unwrap(llm::create_llm_manager(args, llm::python_manager_host()));

  // Allocated through the type's own slot, so that subclasses work.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  // Used when the type has no tp_alloc slot of its own.
  if (!alloc) alloc = PyType_GenericAlloc;
  PyObject* obj = alloc(type, 0);
  // `record` still owns the manager here, so throwing frees it; ensure_error_set guarantees an
  // exception is pending for Raised.
  if (!obj) {
    ensure_error_set();
    throw Raised{};
  }
  auto* native = reinterpret_cast<NativeObject*>(obj);
  // Ownership passes to the Python object only once allocation has succeeded; `drop` deletes it
  // when the object is destroyed.
  native->value = record.release();
  native->drop = [](void* p) noexcept { delete static_cast<LLMManager*>(p); };
  return obj;
}

// Argument 0 is the messages, converted to JSON; argument 1 is an optional screenshot string.
PyObject* llm_send_request(PyObject* self, Args& a) {
  // The screenshot's type is checked before the messages are converted.
  std::optional<std::string> screenshot = a.to_opt_str(1);
  Json messages = a.to_json(0);
  // A lone message, for example one dict, is wrapped so that the send always gets a list:
  // {"role":"user"} becomes [{"role":"user"}].
  if (!messages.is_array()) messages = Json::array({std::move(messages)});
  LLMManager& m = manager(self);
  // Ctrl-C reaches a send made on the main thread while it runs.
  auto stop = request_stop_probe(nullptr);
  const llm::RequestContext ctx{.stop = stop.get()};
  // The whole send, retries and fallback included, runs without the Python lock; the messages and
  // screenshot live on this frame until it returns.
  auto outcome = without_gil([&] { return llm::send_with_fallback(m, messages, screenshot, ctx); });
  if (!outcome) {
    // The handler's exception (KeyboardInterrupt, as a rule) when a look failed.
    const bool host_failed = outcome.error().stopped() && stop && stop->failure();
    raise(host_failed ? *stop->failure() : Error(ErrorKind::Exception, outcome.error().message));
    throw Raised{};
  }
  return json_to_py(*outcome).release_ref();
}

// llm_model_short_name returns the same model_id, and llm_get_provider_name and llm_provider both
// return the lower-cased provider.
PyObject* llm_get_model_name(PyObject* self) { return text(manager(self).model_id); }
PyObject* llm_get_provider_name(PyObject* self) { return text(manager(self).provider); }
PyObject* llm_provider(PyObject* self) { return text(manager(self).provider); }
PyObject* llm_model_short_name(PyObject* self) { return text(manager(self).model_id); }
// Only a key passed to the constructor is returned; otherwise None.
PyObject* llm_runtime_api_key(PyObject* self) {
  const auto& key = manager(self).api_key;
  return key ? text(*key) : none();
}
PyObject* llm_cli_agent(PyObject* self) { return boolean(manager(self).cli_agent); }
PyObject* llm_mode(PyObject* self) { return text(manager(self).mode); }
PyObject* llm_speed(PyObject* self) { return text(manager(self).speed); }
PyObject* llm_native_tools(PyObject* self) { return boolean(manager(self).native_tools); }

// Live state is read under live_mutex with the Python lock released, so waiting for a send that
// holds the mutex does not block other Python threads; the value is copied out before conversion.
PyObject* llm_model(PyObject* self) {
  LLMManager& m = manager(self);
  std::string name = without_gil([&] {
    std::lock_guard l(m.live_mutex);
    return m.live.api_name;
  });
  return text(name);
}

PyObject* llm_display_name(PyObject* self) {
  LLMManager& m = manager(self);
  std::string name = without_gil([&] {
    std::lock_guard l(m.live_mutex);
    return m.live.display_name;
  });
  return text(name);
}

PyObject* llm_has_vision(PyObject* self) {
  LLMManager& m = manager(self);
  bool v = without_gil([&] {
    std::lock_guard l(m.live_mutex);
    return m.live.has_vision;
  });
  return boolean(v);
}

PyObject* llm_model_info(PyObject* self) {
  LLMManager& m = manager(self);
  Json info = without_gil([&] {
    std::lock_guard l(m.live_mutex);
    // The model info is copied while the mutex is held, so the conversion to Python below runs on
    // the copy after the mutex is released.
    return m.live.model_info;
  });
  return json_to_py(info).release_ref();
}

PyObject* llm_last_usage(PyObject* self) {
  LLMManager& m = manager(self);
  // clone_last_usage supplies the copy; the conversion to Python happens after it returns.
  Json usage = without_gil([&] { return llm::clone_last_usage(m); });
  return json_to_py(usage).release_ref();
}

PyObject* llm_last_call_seconds(PyObject* self) {
  LLMManager& m = manager(self);
  double s = without_gil([&] {
    std::lock_guard l(m.live_mutex);
    return m.live.last_call_seconds;
  });
  return PyFloat_FromDouble(s);
}

}  // namespace an::py::body
