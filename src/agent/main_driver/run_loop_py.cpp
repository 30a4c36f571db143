// process_request: the run loop, the model turn and the action phase of one
// task. The decisions are made by the pure parts (user_message, turn_plan,
// tool_messages); this file holds the run's state, calls the host's Python
// objects and the browser, and keeps the order in which the host sees
// console lines, events and history changes.
//
// The Python lock is held throughout, except around the provider request,
// inside the browser operations (they release it themselves) and during the
// slices of a requested wait. A Python exception travels as py::Raised with
// the exception set; an ordinary Exception ends the step or the run as an
// error result, anything else (KeyboardInterrupt) leaves process_request.
//
// The run's history lists are shared with the host, whose code runs inside
// many calls made here (str(), truth tests, callbacks, the compression
// controller, a __del__ of a released item). They are read into texts
// (history_py.hpp) before anything is decided, and written back item by
// item; no item borrowed from them is kept across such a call.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "agent/main_driver/conversation_log.hpp"
#include "agent/main_driver/history_py.hpp"
#include "agent/main_driver/run_end.hpp"
#include "agent/main_driver/service_py.hpp"
#include "agent/main_driver/tool_messages.hpp"
#include "agent/main_driver/turn_plan.hpp"
#include "agent/main_driver/user_message.hpp"
#include "agent/main_driver/view.hpp"
#include "lib/files.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/native_object.hpp"
#include "lib/py/stop_probe.hpp"
#include "lib/sliced_wait.hpp"
#include "lib/unicode.hpp"
#include "llm_provider/manager.hpp"
#include "llm_provider/manager_py.hpp"
#include "tree/scan_py.hpp"

namespace an::agent {

namespace fs = std::filesystem;
using py::Raised;
using py::Ref;

namespace {

enum class Next { Continue, Stop };

// A turn recorded with calls whose slot is still empty, so that a failure
// later in the step can answer every call.
struct PendingTurn {
  Json calls = Json::array();
  Json note_messages = Json::array();
  Json error_messages = Json::array();
};

struct Run {
  AgentService& s;
  std::string request;
  std::string task;
  Ref assistant;  // the run's lists, handed to the service at the end
  Ref tools;
  std::optional<RunOutcome> outcome;  // how the run ended, once it has
  std::uint64_t step = 0;
  bool fresh = true;
  TurnCounters counters;
  std::optional<PendingTurn> pending;
  std::string step_tag = "user_request";
  bool async_tools = false;
};

[[noreturn]] void raise_error(const Error& e) {
  py::raise(e);
  throw Raised{};
}

// The text of the pending exception when it is an Exception (which is
// then cleared); rethrows anything else.
std::string take_exception_text() {
  Error e = py::fetch_error();
  if (!py::is_exception_error(e)) {
    py::raise(e);
    throw Raised{};
  }
  return py::error_text(e);
}

Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  return py::check(py::host::call_method(obj, name, args));
}

bool truthy(PyObject* o) {
  int t = py::host::is_true(o);
  if (t < 0) throw Raised{};
  return t == 1;
}

// Runs Python's signal handlers: a Ctrl-C raises here between steps and
// between wait slices, or sets the host's stop event through its handler.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw Raised{};
}

// The controller's probe asks the same stop event.
bool stop_requested(AgentService& s) { return py::unwrap(an::stop_requested(s.controller->stop_event.get())); }

void emit(Run& r, std::string_view event, const Json* payload = nullptr) {
  if (!emit_tool_event(r.s, event, payload)) throw Raised{};
}

Py_ssize_t list_size(const Ref& l) { return PyList_Size(l.get()); }

// The last item, held (empty for an empty list).
Ref last_item(const Ref& list) {
  const Py_ssize_t n = list_size(list);
  return n > 0 ? Ref::borrow(PyList_GetItem(list.get(), n - 1)) : Ref();
}

bool last_slot_pending(const Ref& tools) {
  Ref last = last_item(tools);
  return last && last.get() == Py_None;
}

// Drops the last item. Its release may run the host's code, which may
// change the list; the caller reads the list again afterwards.
void pop_last(const Ref& list) {
  const Py_ssize_t n = list_size(list);
  if (n <= 0) {
    PyErr_SetString(PyExc_IndexError, "pop from empty list");
    throw Raised{};
  }
  py::check_rc(PySequence_DelItem(list.get(), n - 1));
}

Next end_run(Run& r, RunOutcome outcome) {
  r.outcome = std::move(outcome);
  return Next::Stop;
}

void append(const Ref& list, PyObject* item) { py::check_rc(PyList_Append(list.get(), item)); }

void append_text(const Ref& list, std::string_view text) {
  Ref s = py::str(text);
  append(list, s.get());
}

// The length is read after the new str exists: making it may start a
// collection, whose __del__ calls can change the list.
void set_last(const Ref& list, std::string_view text) {
  Ref s = py::str(text);
  const Py_ssize_t n = list_size(list);
  if (n <= 0) return;
  py::check_rc(PyList_SetItem(list.get(), n - 1, s.release_ref()));
}

llm::LLMManager& manager(AgentService& s) { return py::native_value<llm::LLMManager>(s.llm.get()); }

LogIdentity log_identity(AgentService& s) {
  const auto& m = manager(s);
  return LogIdentity{m.provider, m.model_id};
}

// ------------------------------------------------------------------ resume

void resume(Run& r, PyObject* prior) {
  Ref steps = call_method(prior, "get", {py::str("assistant_messages").get()});
  if (!truthy(steps.get())) return;
  Ref it = py::check(py::host::iter(steps.get()));
  while (Ref item = Ref::steal(py::host::next(it.get()))) append(r.assistant, item.get());
  if (PyErr_Occurred()) throw Raised{};

  Ref slots = call_method(prior, "get", {py::str("tool_responses").get()});
  if (truthy(slots.get())) {
    Ref sit = py::check(py::host::iter(slots.get()));
    while (list_size(r.tools) < list_size(r.assistant)) {
      Ref item = Ref::steal(py::host::next(sit.get()));
      if (!item) break;
      append(r.tools, item.get());
    }
    if (PyErr_Occurred()) throw Raised{};
  }
  while (list_size(r.tools) < list_size(r.assistant)) append(r.tools, Py_None);
  r.fresh = false;
  r.step_tag = "updated_user_request";

  Ref task = call_method(prior, "get", {py::str("task").get()});
  if (truthy(task.get())) r.task = py::str_text(task.get());

  const std::vector<std::string> entries = read_entry_texts(r.assistant.get(), UINT64_MAX);
  std::vector<std::string> text_slots;
  bool pending = false;
  {
    Ref sit = py::check(py::host::iter(r.tools.get()));
    while (Ref slot = Ref::steal(py::host::next(sit.get()))) {
      pending = slot.get() == Py_None;
      // Read the way every other history text is read: a lone surrogate a
      // stored file may hold becomes a replacement, not an encoding error.
      if (PyUnicode_Check(slot.get())) text_slots.push_back(py::str_text(slot.get()));
    }
    if (PyErr_Occurred()) throw Raised{};
  }
  if (auto filed = resumed_request_slot(entries, pending, text_slots, r.request)) set_last(r.tools, *filed);
  print_line(fmt::format("Resumed memory: {} prior step(s) loaded\n", list_size(r.assistant)));
}

// ---------------------------------------------------------------- messages

// The memory file as the model sees it. It is read as the tools write it
// (no link followed, nothing but a regular file, never waiting), since any
// other program may put something in its place between two steps: what is
// not the run's own file reads as no file.
std::string memory_file(const fs::path& p, std::string_view label) {
  auto text = read_regular_file(p);
  if (!text) {
    const int e = text.error();
    if (e != ENOENT && e != ENOTDIR && e != ELOOP && e != EINVAL)
      print_line(fmt::format("Error reading {} file: {}\n", label, std::strerror(e)));
    return memory_file_text(std::nullopt);
  }
  if (!valid_utf8(*text)) {
    print_line(fmt::format("Error reading {} file: stream did not contain valid UTF-8\n", label));
    return memory_file_text(std::nullopt);
  }
  return memory_file_text(*text);
}

// The chat message list of this step, from the history as it reads now.
Json step_chat_messages(Run& r, const std::string& user_text) {
  HistoryTexts history;
  history.entries = read_entry_texts(r.assistant.get(), UINT64_MAX);
  history.slots = read_slot_texts(r.tools.get(), history.entries.size());
  return chat_messages(r.s.system_prompt, r.task, std::move(history), user_text);
}

// ------------------------------------------------------------ action phase

void fill_pending_slot(Run& r, const PendingTurn& p, std::string_view text) {
  if (!last_slot_pending(r.tools)) return;
  if (auto slot = pending_slot_text(p.calls, p.note_messages, p.error_messages, text)) set_last(r.tools, *slot);
}

// Sleeps the wait left to the caller (controller::wait_left_to_caller),
// with the stop event and the signal handlers polled before each slice. A
// Python error travels as Raised, so the wait itself never fails.
void sleep_wait(Run& r, double seconds) {
  (void)sliced_wait(
      seconds, kDriverWaitSlice,
      [&]() -> Result<bool> {
        if (stop_requested(r.s)) return true;
        check_signals();
        return false;
      },
      [](std::chrono::duration<double> d) { py::without_gil([&] { std::this_thread::sleep_for(d); }); });
}

// The step that never ran leaves no trace in the history: removed when it is
// still the last entry and its slot still pending.
void discard_step(Run& r, const std::string& step_text) {
  if (!last_slot_pending(r.tools)) return;
  Ref last = last_item(r.assistant);
  if (!last || !PyUnicode_Check(last.get()) || py::utf8(last.get()) != step_text) return;
  last = Ref();
  pop_last(r.assistant);
  pop_last(r.tools);
}

Next run_action_phase(Run& r, const std::string& step_text, const TurnPlan& plan) {
  if (stop_requested(r.s)) {
    discard_step(r, step_text);
    print_line("\nAgent stopped by user (step discarded - no action ran).\n");
    return end_run(r, {RunEnd::Stopped});
  }
  print_line("\nExecuting action...\n");
  auto mapping = browser::locked(r.s.scanner_handle().state, [](browser::ScannerState& st) { return st.element_mapping; });
  if (!mapping) raise_error(mapping.error());
  controller::set_element_mapping(*r.s.controller, std::move(*mapping));
  auto result = controller::execute_actions(*r.s.controller, plan.action_steps);
  if (!result) raise_error(result.error());

  const ActionOutcome outcome = read_action_result(*result);
  auto write_slot = [&] {
    set_last(r.tools, batch_slot_text(plan.action_calls, plan.note_messages, plan.error_messages, *result));
  };
  switch (outcome.kind) {
    case ActionOutcome::Kind::Stopped:
      print_line("\nAgent stopped by user (action interrupted).\n");
      write_slot();
      return end_run(r, {RunEnd::Stopped});
    case ActionOutcome::Kind::Done:
      print_line(fmt::format("\nTask Complete: {}\n", outcome.summary));
      print_line("Agent has finished all tasks. Exiting loop.\n");
      write_slot();
      return end_run(r, {RunEnd::Done, outcome.summary});
    case ActionOutcome::Kind::Other:
      break;
  }
  write_slot();
  if (outcome.wait) {
    print_line(fmt::format("Waiting {}s (requested) before next scan...\n", outcome.wait_text));
    sleep_wait(r, *outcome.wait);
  }
  for (const auto& line : outcome.console) print_line(line);
  r.fresh = false;
  return Next::Continue;
}

// -------------------------------------------------------------- model turn

std::string summary_of(const std::string& content, const Json& calls) {
  return pretty_json_text(native_turn_to_legacy(content, calls));
}

void snapshot(Run& r, const Json& messages, std::string_view response, bool screenshot) {
  save_conversation_snapshot(fs::path(), r.s.save_conversation, log_identity(r.s), messages, response, screenshot,
                             r.step, summary_of, print_line);
}

void call_text_callback(Run& r, const std::string& summary_text) {
  const Ref callback = r.s.text_callback;
  if (!callback) return;
  Ref text = py::str(format_response_text(summary_text, false));
  Ref out = py::check(py::host::call(callback.get(), {text.get()}));
}

void say_in_bubble(Run& r, const Json& summary) {
  const std::string text = bubble_text(summary);
  if (!text.empty()) (void)browser::say_in_cursor_bubble(r.s.scanner_handle(), text);
}

std::string encode_turn(const TurnPlan& plan, const Json& wire) {
  const Json* meta = plan.provider_meta && is_truthy(*plan.provider_meta) ? &*plan.provider_meta : nullptr;
  return encode_step_text(plan.text, wire, meta);
}

Json wire_calls_or_raise(const Json& calls) {
  auto wire = collect_wire_calls(calls);
  if (!wire) raise_error(wire.error());
  return std::move(*wire);
}

Next record_with_calls(Run& r, TurnPlan& plan, const Json& messages, bool screenshot) {
  Json all = plan.accepted;
  for (const Json& c : plan.rejected) all.push_back(c);
  const std::string step_text = encode_turn(plan, wire_calls_or_raise(all));
  const Json summary = turn_summary(plan);
  say_in_bubble(r, summary);
  const std::string summary_text = pretty_json_text(summary);
  snapshot(r, messages, summary_text, screenshot);
  append_text(r.assistant, step_text);
  append(r.tools, Py_None);
  r.pending = PendingTurn{plan.action_calls, plan.note_messages, plan.error_messages};
  print_line(format_response_text(summary_text, true) + "\n");
  call_text_callback(r, summary_text);
  Json payload = Json::object();
  payload["tools"] = extract_tools_from_response(summary_text);
  emit(r, "received", &payload);
  for (const Json& c : plan.rejected) {
    const Json* name = member(c, "name");
    print_line(fmt::format("invalid tool call '{}' - error returned to the model\n",
                           name ? display_value(*name) : std::string("None")));
  }
  if (plan.kind == TurnKind::Invalid) {
    const InvalidTail tail = invalid_tail(r.counters);
    set_last(r.tools, messages_slot_text({&plan.note_messages, &plan.error_messages}));
    print_line(tail.console);
    if (tail.stop) return end_run(r, {RunEnd::Strikes, *tail.stop});
    r.fresh = false;
    return Next::Continue;
  }
  try {
    return run_action_phase(r, step_text, plan);
  } catch (const Raised&) {
    const std::string text = take_exception_text();
    print_line(fmt::format("Error processing action: {}\n", text));
    fill_pending_slot(r, *r.pending, fmt::format("error: {}", text));
    r.fresh = false;
    return Next::Continue;
  }
}

Next record_note_only(Run& r, TurnPlan& plan, const Json& messages, bool screenshot) {
  const std::string step_text = encode_turn(plan, wire_calls_or_raise(plan.accepted));
  const Json summary = turn_summary(plan);
  say_in_bubble(r, summary);
  const std::string summary_text = pretty_json_text(summary);
  snapshot(r, messages, summary_text, screenshot);
  append_text(r.assistant, step_text);
  append_text(r.tools, messages_slot_text({&plan.note_messages}));
  print_line(format_response_text(summary_text, true) + "\n");
  call_text_callback(r, summary_text);
  Json payload = Json::object();
  payload["tools"] = Json::array();
  emit(r, "received", &payload);
  r.fresh = false;
  return Next::Continue;
}

Next record_text_only(Run& r, const TurnPlan& plan, const Json& messages, bool screenshot) {
  const std::string step_text = encode_turn(plan, Json::array());
  snapshot(r, messages, plan.text, screenshot);
  append_text(r.assistant, step_text);
  Json note = Json::object();
  note["message"] = "no tool called";
  append_text(r.tools, wrap_tool_response(pretty_json_text(note)));
  r.fresh = false;
  return Next::Continue;
}

Next run_agent_step(Run& r, const Json& messages, const std::optional<std::string>& screenshot) {
  if (screenshot) print_line("Screenshot sent to LLM (annotated)\n");
  if (stop_requested(r.s)) return end_run(r, {RunEnd::Stopped});
  llm::LLMManager& m = manager(r.s);
  auto stop = py::request_stop_probe(r.s.stop_event.get());
  const llm::RequestContext ctx{.stop = stop.get()};
  auto reply = py::without_gil([&] { return llm::send_with_fallback(m, messages, screenshot, ctx); });
  if (!reply && reply.error().stopped()) {
    if (stop && stop->failure()) raise_error(*stop->failure());  // a signal handler or is_set raised: as between steps
    print_line("\nAgent stopped by user (response discarded).\n");
    return end_run(r, {RunEnd::Stopped});
  }
  if (!reply) raise_error(Error(ErrorKind::Exception, reply.error().message));

  if (const Ref callback = r.s.token_callback) {
    Ref usage = py::json_to_py(llm::clone_last_usage(m));
    PyObject* out = py::host::call(callback.get(), {usage.get()});
    if (out) Py_DECREF(out);
    else if (!py::clear_if_exception()) throw Raised{};
  }
  if (stop_requested(r.s)) {
    print_line("\nAgent stopped by user (response discarded).\n");
    return end_run(r, {RunEnd::Stopped});
  }
  {
    Ref task = py::str(r.task);
    call_method(r.s.compression.get(), "maybe_trigger", {r.assistant.get(), r.tools.get(), task.get()});
  }
  print_line("LLM response received\n");
  save_raw_response(fs::path(), r.s.save_conversation,
                    reply->is_object() ? pretty_json_text(*reply) : display_value(*reply), r.step, print_line);

  TurnPlan plan = plan_turn(*reply, r.s.speed, r.async_tools);
  for (const auto& line : plan.console) print_line(line);
  const TurnVerdict verdict = judge_turn(plan, r.counters, r.async_tools);
  if (verdict.console) print_line(*verdict.console);
  if (verdict.stop) return end_run(r, {RunEnd::Strikes, *verdict.stop});
  if (verdict.retry) {
    --r.step;
    return Next::Continue;
  }
  const bool with_image = screenshot.has_value();
  switch (plan.kind) {
    case TurnKind::Action:
    case TurnKind::Invalid:
      return record_with_calls(r, plan, messages, with_image);
    case TurnKind::NoteOnly:
      return record_note_only(r, plan, messages, with_image);
    case TurnKind::TextOnly:
      return record_text_only(r, plan, messages, with_image);
    case TurnKind::Empty:
      break;
  }
  return Next::Continue;
}

// ---------------------------------------------------------------- the loop

struct ScanData {
  std::string tree;
  std::optional<std::string> image;
  std::string tabs;
};

// The checks before a step's scan: the stop event, the compression
// controller's pending hand-off and the step limit. Then the step is
// announced. Stop ends the run.
Next begin_step(Run& r) {
  check_signals();
  if (stop_requested(r.s)) {
    print_line("\nAgent stopped by user.\n");
    return end_run(r, {RunEnd::Stopped});
  }
  call_method(r.s.compression.get(), "apply_pending", {r.assistant.get(), r.tools.get(), Py_None});
  if (++r.step > kMaxStepsPerRun) {
    print_line(step_limit_line());
    return end_run(r, {RunEnd::StepLimit});
  }
  Json turn = Json::object();
  turn["hasImage"] = true;
  emit(r, "turn", &turn);
  print_line(fmt::format("\n{}\nStep {}: Scanning snapshot.\n", std::string(60, '='), r.step));
  return Next::Continue;
}

// Scans the page and reads what the scan left (fast speed drops the
// screenshot). Nothing when the run ends here.
std::optional<ScanData> scan_page(Run& r) {
  const browser::ScannerHandle& h = r.s.scanner_handle();
  if (auto scanned = tree::run_scan(h); !scanned) {
    if (!py::is_exception_error(scanned.error())) raise_error(scanned.error());
    const std::string text = py::error_text(scanned.error());
    print_line(fmt::format("Error processing request: {}\n", text));
    end_run(r, {RunEnd::Error, fmt::format("could not read the page: {}", text)});
    return std::nullopt;
  }
  if (stop_requested(r.s)) {
    end_run(r, {RunEnd::Stopped});
    return std::nullopt;
  }
  ScanData scan = py::unwrap(browser::locked(h.state, [](browser::ScannerState& st) {
    return ScanData{st.tree_text, st.annotated_image, st.all_tabs_text};
  }));
  if (r.s.speed == "fast") scan.image.reset();
  const double seconds = py::unwrap(browser::locked(h.state, [](browser::ScannerState& st) { return st.last_scan_seconds; }));
  const std::string time_text = fmt::format("total time - {:.2f}s", seconds);
  if (scan.image)
    print_line(fmt::format("Image captured - annotated: {} chars ({})\n", scan.image->size(), time_text));
  else if (r.s.speed == "fast")
    print_line(fmt::format("Tree only - fast mode sends no screenshot ({})\n", time_text));
  else
    print_line(fmt::format("NO IMAGE - annotated image is None! ({})\n", time_text));
  return scan;
}

// The step's chat message list, cache mark set, also stored as the
// service's last_messages.
std::shared_ptr<const Json> step_messages(Run& r, const ScanData& scan) {
  UserMessageParts parts;
  parts.request = r.request;
  parts.todo = memory_file(r.s.controller->todo_file, "todo");
  parts.scratchpad = memory_file(r.s.controller->milestone_file, "scratchpad");
  parts.all_tabs = scan.tabs;
  parts.element_tree = scan.tree;
  parts.headless = r.s.headless;
  parts.screenshot = scan.image.has_value();
  parts.step_tag = r.step_tag;
  Json messages = step_chat_messages(r, user_message_text(parts, r.fresh));
  apply_cache_mark(messages, manager(r.s).provider);
  auto shared = std::make_shared<const Json>(std::move(messages));
  store_last_messages(r.s, shared);
  return shared;
}

// The model turn; an Exception out of it ends the run as an error, with the
// slot of a turn it recorded answered.
Next take_turn(Run& r, const Json& messages, const std::optional<std::string>& image) {
  r.pending.reset();
  try {
    return run_agent_step(r, messages, image);
  } catch (const Raised&) {
    const std::string text = take_exception_text();
    print_line(fmt::format("Error processing request: {}\n", text));
    if (r.pending) fill_pending_slot(r, *r.pending, fmt::format("error: {}", text));
    return end_run(r, {RunEnd::Error, text});
  }
}

// One step; false ends the run.
bool run_step(Run& r) {
  if (begin_step(r) == Next::Stop) return false;
  const std::optional<ScanData> scan = scan_page(r);
  if (!scan) return false;
  const std::shared_ptr<const Json> messages = step_messages(r, *scan);
  const Next next = take_turn(r, *messages, scan->image);
  compact_last_messages(r.s);
  return next == Next::Continue;
}

// A long history's messages are freed as hundreds of thousands of small
// blocks that the allocator would otherwise keep for the life of the host
// process; the run's end hands the free pages back.
void give_back_free_memory() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

// Closes the DevTools socket at the end of a run; the browser stays. A
// pending exception is kept for the caller.
void stop_scanner_keeping_error(AgentService& s) {
  // At exit the host's interpreter is ending this thread: the socket goes
  // with the process, and Python may not be called any more.
  if (py::thread_ending()) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  (void)browser::stop_scanner(s.scanner_handle());
  PyErr_Restore(type, value, tb);
}

// The run's steps, with the socket closed on every way out. Not a guard's
// destructor: closing takes the Python lock back, which may end this thread
// (py.hpp), and an unwind cannot leave a destructor.
void run_steps(Run& r) {
  try {
    call_method(r.s.compression.get(), "reset", {});
    if (r.s.prior_history) resume(r, r.s.prior_history.get());
    print_line(fmt::format("\nProcessing with {}\n", manager(r.s).model_id));
    emit(r, "run_start");
    while (run_step(r)) {
    }
  } catch (...) {
    stop_scanner_keeping_error(r.s);
    throw;
  }
  stop_scanner_keeping_error(r.s);
}

}  // namespace

PyObject* process_request(AgentService& s, PyObject* task) {
  if (!s.compression || !s.llm || !s.scanner) {
    PyErr_SetString(PyExc_RuntimeError, "AgentService was cleared");
    throw Raised{};
  }
  Run r{s};
  r.request = py::str_text(task);
  r.task = r.request;
  r.assistant = py::check(PyList_New(0));
  r.tools = py::check(PyList_New(0));
  {
    const Json* v = member(manager(s).primary_model_info, "async_tools");
    r.async_tools = v && v->is_boolean() && v->get<bool>();
  }
  run_steps(r);
  const RunEndTexts end = run_end_texts(r.outcome);
  if (end.event) {
    Json e = Json::object();
    e["text"] = *end.event;
    emit(r, "error", &e);
  }
  emit(r, "run_end");
  call_method(s.compression.get(), "finish_run", {});
  Ref replaced_steps = r.assistant, replaced_slots = r.tools;
  {
    std::lock_guard<std::mutex> lk(s.history_mutex);
    std::swap(s.assistant_messages, replaced_steps);
    std::swap(s.tool_responses, replaced_slots);
  }
  // The lists replaced are released here, after the lock: an item's __del__
  // may read a history getter, which takes the same lock.
  replaced_steps = Ref();
  replaced_slots = Ref();
  give_back_free_memory();
  Ref result = py::check(PyDict_New());
  py::check_rc(PyDict_SetItemString(result.get(), "status", py::str(end.status).get()));
  py::check_rc(PyDict_SetItemString(result.get(), "message", py::str(end.message).get()));
  return result.release_ref();
}

}  // namespace an::agent
