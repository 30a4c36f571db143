// AgentService as Python sees it: the construction step by step, the
// getters, the tool events and the garbage collector's hooks. Each step's
// failure is the Python error the constructor raises; what earlier steps
// did stays done.
#include "agent/main_driver/service_py.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "agent/main_driver/conversation_log.hpp"
#include "agent/main_driver/prompt.hpp"
#include "agent/main_driver/session_setup.hpp"
#include "browser/launch.hpp"
#include "browser/page_cursor.hpp"
#include "browser/page_hooks.hpp"
#include "controller/controller_py.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/native_object.hpp"
#include "lib/py/web_dir.hpp"
#include "lib/unicode.hpp"
#include "llm_provider/manager_py.hpp"

namespace an::agent {

namespace fs = std::filesystem;
using py::Raised;
using py::Ref;

const browser::ScannerHandle& AgentService::scanner_handle() const {
  return py::native_value<browser::ScannerHandle>(scanner.get());
}

bool emit_tool_event(AgentService& s, std::string_view event, const Json* payload) {
  const Ref callback = s.tool_callback;  // held across the host's code below
  if (!callback) return true;
  Ref arg;
  if (payload) {
    try {
      arg = py::json_to_py(*payload);
    } catch (const Raised&) {
      return py::clear_if_exception();
    }
  } else {
    arg = Ref::borrow(Py_None);
  }
  Ref name = py::str(event);
  PyObject* out = py::host::call(callback.get(), {name.get(), arg.get()});
  if (out) {
    Py_DECREF(out);
    return true;
  }
  // The host's display failing must not fail the run; a Ctrl-C that lands
  // in it must still reach the caller.
  return py::clear_if_exception();
}

int traverse_service(const AgentService& s, visitproc visit, void* arg) {
  for (const Ref* r : {&s.llm, &s.scanner, &s.compression, &s.stop_event, &s.text_callback, &s.tool_callback,
                       &s.token_callback, &s.prior_history, &s.assistant_messages, &s.tool_responses,
                       &s.last_messages}) {
    if (PyObject* o = r->get()) {
      if (int rc = visit(o, arg)) return rc;
    }
  }
  return 0;
}

void clear_service(AgentService& s) {
  // Moved out first: releasing one may run code that looks at the others.
  Ref held[] = {std::move(s.compression),   std::move(s.stop_event),     std::move(s.text_callback),
                std::move(s.tool_callback), std::move(s.token_callback), std::move(s.prior_history),
                std::move(s.assistant_messages), std::move(s.tool_responses), std::move(s.last_messages)};
  (void)held;
  s.unread_messages = std::monostate{};
}

void store_last_messages(AgentService& s, std::shared_ptr<const Json> messages) {
  Ref replaced;
  decltype(s.unread_messages) unread = std::move(messages);
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    std::swap(s.last_messages, replaced);
    std::swap(s.unread_messages, unread);
  }
  // The previous list and messages are released here, outside the lock.
}

void compact_last_messages(AgentService& s) {
  std::shared_ptr<const Json> messages;
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    auto* held = std::get_if<std::shared_ptr<const Json>>(&s.unread_messages);
    if (!held) return;
    messages = *held;
  }
  decltype(s.unread_messages) text = std::make_shared<const std::string>(to_json_text(*messages));
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    auto* held = std::get_if<std::shared_ptr<const Json>>(&s.unread_messages);
    if (held && *held == messages) std::swap(s.unread_messages, text);
  }
}

namespace {

enum P : size_t {
  kProvider, kModel, kSave, kFrontend, kText, kWeb, kShell, kCli, kTool, kToken, kApiKey, kStop, kPrior,
  kSpeed, kHeadless, kPort, kSession, kSingleTab, kProfile
};

// The port argument: none when absent or false (0: the default port);
// otherwise its integer value, saturated, for the plan to check.
std::optional<std::int64_t> port_value(PyObject* o) {
  if (!o) return std::nullopt;
  int truth = py::host::is_true(o);
  if (truth < 0) throw Raised{};
  if (!truth) return std::nullopt;
  Ref index = py::check(py::host::index(o));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw Raised{};
  if (overflow) v = overflow > 0 ? INT64_MAX : INT64_MIN;
  return v;
}

// The host's profile directory for the session; nothing (the default
// profile) when the host has no answer, answers None or a blank text.
std::optional<std::string> host_profile_dir(PyObject* browser_profile) {
  try {
    Ref mod = py::check(PyImport_ImportModule("Corvane"));
    Ref result = py::check(py::host::call_method(mod.get(), "browser_profile_dir",
                                                 {browser_profile ? browser_profile : Py_None}));
    if (result.get() == Py_None) return std::nullopt;
    std::string dir = py::str_text(result.get());
    if (trim_unicode_space(dir).empty()) return std::nullopt;
    // The system would read the path only up to the NUL: another folder.
    if (dir.find('\0') != std::string::npos) py::unwrap(Status(fail(ErrorKind::Value, "embedded null byte")));
    return dir;
  } catch (const Raised&) {
    if (!py::clear_if_exception()) throw;
    return std::nullopt;
  }
}

Ref import_native_module() {
  PyObject* m = PyImport_ImportModule("Corvane.web.agent_native");
  if (m) return Ref::steal(m);
  PyErr_Clear();
  return py::check(PyImport_ImportModule("agent_native"));
}

Ref make_compression_controller(PyObject* llm, PyObject* token_callback, PyObject* stop_event) {
  Ref native = import_native_module();
  Ref mod = py::check(PyImport_ImportModule("Corvane.memory_compression.controller"));
  Ref cls = py::check(PyObject_GetAttrString(mod.get(), "CompressionController"));
  Ref kwargs = py::check(PyDict_New());
  Ref dump = py::check(PyObject_GetAttrString(native.get(), "compression_dump"));
  py::check_rc(PyDict_SetItemString(kwargs.get(), "dump_builder", dump.get()));
  Ref entry = py::check(PyObject_GetAttrString(native.get(), "compression_entry"));
  py::check_rc(PyDict_SetItemString(kwargs.get(), "synthetic_entry", entry.get()));
  PyObject* llm_class = reinterpret_cast<PyObject*>(py::get_llm_manager_class());
  Ref args = py::check(PyTuple_Pack(4, llm, llm_class, token_callback ? token_callback : Py_None,
                                    stop_event ? stop_event : Py_None));
  return py::check(py::host::call(cls.get(), args.get(), kwargs.get()));
}

}  // namespace

// Builds the session in the order the host relies on: nothing is launched
// before the arguments that choose what to launch have been checked.
std::unique_ptr<AgentService> build_agent_service(py::Args& a) {
  // Conversions first: a wrong type touches nothing.
  const std::string provider = a.to_str(kProvider);
  const std::string model = a.to_str(kModel);
  const bool save = a.to_bool(kSave, false);
  const bool headless = a.to_bool(kHeadless, false);
  const bool single_tab = a.to_bool(kSingleTab, false);
  SessionArgs args;
  args.session_id = a.to_opt_str(kSession);
  (void)a.to_opt_str(kProfile);  // a str or None; the host's answer decides the folder
  if (PyObject* sp = a.object_or_null(kSpeed)) args.speed = unicode_lower(py::str_text(sp));
  std::optional<std::string> api_key;
  if (PyObject* k = a.object_or_null(kApiKey)) api_key = py::str_text(k);
  args.port = port_value(a.object_or_null(kPort));

  // The plan: nothing is touched before the arguments are known good.
  const fs::path web = py::unwrap(py::resolve_web_dir());
  const fs::path agent_dir = web / "agent";
  args.fast_prompt_present = fast_prompt_present(agent_dir);
  const SessionPlan plan = py::unwrap(plan_session(args));
  const std::optional<std::string>& session = plan.session;
  const std::string& speed = plan.speed;

  // The scratchpad of this session starts empty.
  py::unwrap(prepare_scratchpad(web, session));
  if (plan.speed_notice) print_line(*plan.speed_notice);

  // The model router, built natively (the Python constructor has no
  // single-tab switch).
  llm::ManagerArgs margs;
  margs.provider = provider;
  margs.model = model;
  margs.api_key = std::move(api_key);
  margs.cli_agent = false;
  margs.mode = "main";
  margs.speed = speed;
  margs.single_tab = single_tab;
  std::unique_ptr<llm::LLMManager> record = py::unwrap(llm::create_llm_manager(margs, llm::python_manager_host()));
  const bool async_tools = wants_async_tools(record->primary_model_info);
  Ref llm_obj = Ref::steal(py::wrap_native(py::ClassId::LLMManager, record.release()));

  // Profile, browser.
  const std::uint16_t port = plan.port;
  std::optional<std::string> profile = host_profile_dir(a.object_or_null(kProfile));
  browser::LaunchHooks hooks = browser::default_launch_hooks();
  hooks.check_signals = py::check_signals_briefly;
  const bool launched =
      py::unwrap(py::without_gil([&] { return browser::launch_or_attach_chrome(port, headless, profile, hooks); }));
  // The model is told the mode the browser runs in, not the one asked for.
  bool runs_headless = headless;
  if (!launched) {
    if (auto found = py::without_gil([&] { return browser::browser_runs_headless(port); })) runs_headless = *found;
  }

  // The scanner; fast mode works without the on-page cursor.
  const fs::path browser_dir = py::unwrap(py::resolve_browser_dir());
  browser::ScannerHandle handle = browser::init_scanner_state(browser_dir, port, Ref::borrow(a.object_or_null(kFrontend)),
                                                              std::nullopt, single_tab);
  browser::SharedScanner state = handle.state;
  Ref scanner_obj = Ref::steal(browser::new_browser_scanner_object(std::move(handle)));
  if (speed == "fast") {
    (void)browser::locked(state, [](browser::ScannerState& s) {
      if (s.cursor_enabled) browser::evaluate_in_all_sessions(s, browser::kCursorHideCall);
      s.cursor_enabled = false;
    });
  }

  auto service = std::make_unique<AgentService>();

  // The action controller.
  {
    auto made = controller::new_python_action_controller(web, session, single_tab, state,
                                                         Ref::borrow(a.object_or_null(kStop)));
    if (!made) py::unwrap(Status(fail(ErrorKind::OS, made.error().message)));
    service->controller = std::move(*made);
  }

  // The system prompt.
  std::string prompt = py::unwrap(load_prompt_file(agent_dir, plan.prompt_file));
  service->system_prompt = assemble_system_prompt(std::move(prompt), current_os_name(), single_tab, async_tools);

  // The log folders: only with saving on, and only our own files.
  py::unwrap(prepare_log_folders(fs::path(), save));
  if (save) {
    const auto& m = py::native_value<llm::LLMManager>(llm_obj.get());
    if (auto w = write_conversation_header(fs::path(), LogIdentity{m.provider, m.model_id}, service->system_prompt); !w)
      print_line(fmt::format("Error initializing conversation file: {}\n", w.error().message));
  }

  // Prior history and the compression controller.
  PyObject* prior = a.object_or_null(kPrior);
  if (prior && PyDict_Check(prior)) service->prior_history = Ref::borrow(prior);
  service->compression = make_compression_controller(llm_obj.get(), a.object_or_null(kToken), a.object_or_null(kStop));

  // The session.
  service->speed = speed;
  service->llm = std::move(llm_obj);
  service->scanner = std::move(scanner_obj);
  service->stop_event = Ref::borrow(a.object_or_null(kStop));
  service->text_callback = Ref::borrow(a.object_or_null(kText));
  service->tool_callback = Ref::borrow(a.object_or_null(kTool));
  service->token_callback = Ref::borrow(a.object_or_null(kToken));
  service->assistant_messages = py::check(PyList_New(0));
  service->tool_responses = py::check(PyList_New(0));
  service->last_messages = Ref::borrow(Py_None);
  service->browser_port = port;
  service->headless = runs_headless;
  service->save_conversation = save;
  return service;
}

}  // namespace an::agent

namespace an::py::body {

using an::agent::AgentService;

namespace {

AgentService& service(PyObject* self) {
  auto* obj = reinterpret_cast<NativeObject*>(self);
  if (!obj->value) {
    PyErr_SetString(PyExc_RuntimeError, "AgentService is not initialised");
    throw Raised{};
  }
  return *static_cast<AgentService*>(obj->value);
}

PyObject* history_ref(PyObject* self, Ref AgentService::*member) {
  AgentService& s = service(self);
  std::lock_guard<std::mutex> lk(s.history_mutex);
  const Ref& r = s.*member;
  return Ref(r ? r : Ref::borrow(Py_None)).release_ref();
}

}  // namespace

PyObject* agent_new(PyTypeObject*, Args& a) {
  return wrap_native(ClassId::AgentService, an::agent::build_agent_service(a).release());
}

PyObject* agent_assistant_messages(PyObject* self) { return history_ref(self, &AgentService::assistant_messages); }
PyObject* agent_tool_responses(PyObject* self) { return history_ref(self, &AgentService::tool_responses); }
PyObject* agent_last_messages(PyObject* self) {
  AgentService& s = service(self);
  decltype(s.unread_messages) unread;
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    if (s.last_messages) return Ref(s.last_messages).release_ref();
    unread = s.unread_messages;
  }
  // Made outside the lock (making Python objects may run the collector, and
  // with it code that reads this getter), then kept for every later read.
  Ref made;
  if (auto* json = std::get_if<std::shared_ptr<const Json>>(&unread))
    made = py::json_to_py(**json);
  else if (auto* text = std::get_if<std::shared_ptr<const std::string>>(&unread))
    made = py::json_to_py(parse_json(**text));
  else
    made = Ref::borrow(Py_None);
  Ref out;
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    if (!s.last_messages && s.unread_messages == unread) {
      s.last_messages = made;
      s.unread_messages = std::monostate{};  // `unread` still holds them: freed after the lock
    }
    out = s.last_messages ? s.last_messages : made;
  }
  return out.release_ref();
}
PyObject* agent_speed(PyObject* self) { return str(service(self).speed).release_ref(); }
PyObject* agent_headless(PyObject* self) { return boolean(service(self).headless); }
PyObject* agent_save_conversation(PyObject* self) { return boolean(service(self).save_conversation); }
PyObject* agent_browser_port(PyObject* self) { return PyLong_FromLong(service(self).browser_port); }
PyObject* agent_system_prompt(PyObject* self) { return str(service(self).system_prompt).release_ref(); }

PyObject* agent_process_request(PyObject* self, Args& a) {
  Ref keep = Ref::borrow(self);  // the run outlives any drop of the caller's reference
  return an::agent::process_request(service(self), a.get(0));
}

int agent_traverse(void* value, visitproc visit, void* arg) {
  return value ? an::agent::traverse_service(*static_cast<AgentService*>(value), visit, arg) : 0;
}
void agent_clear(void* value) {
  if (value) an::agent::clear_service(*static_cast<AgentService*>(value));
}

}  // namespace an::py::body
