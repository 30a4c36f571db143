// The module frame: PyInit, the module functions, the four classes and the
// trampolines that carry every Python call to its body.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "module/bodies.hpp"
#include "lib/py/host_code.hpp"
#include "lib/registration.hpp"
#include "lib/devtools_port.hpp"
#include "lib/py/console.hpp"

namespace an::py {

namespace {

// ---------------------------------------------------------------- trampolines

using FnBody = PyObject* (*)(Args&);
using MethodBody = PyObject* (*)(PyObject*, Args&);
using NoArgsBody = PyObject* (*)(PyObject*);
using CtorBody = PyObject* (*)(PyTypeObject*, Args&);

// Throws Raised with a TypeError naming the expected class and the received type, or "nothing" for
// a null self. get_type can itself throw when the class cannot be built, and a failed
// PyType_GetName leaves its own exception set.
void check_self(PyObject* self, ClassId id) {
  PyTypeObject* type = get_type(id);
  if (!self || !PyObject_TypeCheck(self, type)) {
    PyObject* name = PyType_GetName(type);
    if (!name) throw Raised{};
    PyErr_Format(PyExc_TypeError, "expected a '%U' instance, got '%s'", name,
                 self ? type_name(self).c_str() : "nothing");
    Py_DECREF(name);
    throw Raised{};
  }
}

// Module-function trampoline for METH_FASTCALL | METH_KEYWORDS. It matches the vector of
// positional values plus keyword names against spec S, then passes the matched Args to body B, all
// inside the same guard every trampoline here uses.
template <const ParamSpec* S, FnBody B>
PyObject* fn_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    Args a(*S);
    a.match_fast(args, nargs, kwnames);
    return B(a);
  });
}

// METH_NOARGS trampoline: CPython passes the module as the first argument and null as the second,
// and only the module reaches the body.
template <NoArgsBody B>
PyObject* fn_noargs(PyObject* module, PyObject*) {
  return guarded([&] { return B(module); });
}

// Arguments are matched before self is checked, so a call with both bad arguments and a foreign
// self reports the argument error.
template <const ParamSpec* S, ClassId C, MethodBody B>
PyObject* method_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    Args a(*S);
    a.match_fast(args, nargs, kwnames);
    check_self(self, C);
    return B(self, a);
  });
}

// Zero-argument method trampoline: checks that self is an instance of class C, then runs the body.
template <ClassId C, NoArgsBody B>
PyObject* method_noargs(PyObject* self, PyObject*) {
  return guarded([&] {
    check_self(self, C);
    return B(self);
  });
}

// tp_new receives a tuple and a dict rather than a vector, so the constructor matches with
// match_tuple instead of match_fast.
template <const ParamSpec* S, CtorBody B>
PyObject* ctor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Args a(*S);
    a.match_tuple(args, kwargs);
    return B(type, a);
  });
}

// Carried through the closure pointer of a PyGetSetDef, so one getter function can serve every
// attribute of every class.
struct GetterSpec {
  ClassId cls;
  NoArgsBody body;
};

// Turns the closure back into the GetterSpec that AN_G stored, checks self against its class and
// returns whatever the body gives.
PyObject* common_getter(PyObject* self, void* closure) {
  auto* spec = static_cast<const GetterSpec*>(closure);
  return guarded([&] {
    check_self(self, spec->cls);
    return spec->body(self);
  });
}

// ------------------------------------------------------------ argument specs

#define AN_SPEC(var, entry, req, extra, ...) const ParamSpec var{entry, {__VA_ARGS__}, req, extra};

// Each spec gives the entry name used in messages, the parameter names in order, how many leading
// names are required, and whether unknown keywords are accepted. For example kEncodeStep requires
// 2, so text and calls must be given and meta is optional, as its docstring "encode_step(text,
// calls, meta=None)" shows; kAgentNew alone passes true, matching the **_extra in its class
// docstring.
AN_SPEC(kLaunchChrome, "launch_chrome", 0, false, "port", "headless", "profile_dir")
AN_SPEC(kIsBlankPage, "is_blank_page", 0, false, "url")
AN_SPEC(kEnsureTab, "ensure_tab", 1, false, "port")
AN_SPEC(kToolCallsDebug, "_tool_calls_to_steps_debug", 1, false, "tool_calls", "speed")
AN_SPEC(kMainToolsDebug, "_main_tools_debug", 0, false, "speed", "strict")
AN_SPEC(kResponsesToolsDebug, "_responses_tools_debug", 0, false, "speed")
AN_SPEC(kRouteActionDebug, "_route_action_debug", 2, false, "scanner", "actions", "application_name")
AN_SPEC(kCompressionDump, "compression_dump", 4, false, "assistant_messages", "tool_responses", "k", "task")
AN_SPEC(kCompressionEntry, "compression_entry", 2, false, "step_k_entry", "handoff_text")
AN_SPEC(kDecodeStep, "decode_step", 1, false, "raw")
AN_SPEC(kEncodeStep, "encode_step", 2, false, "text", "calls", "meta")
AN_SPEC(kDecodeResults, "decode_results", 0, false, "raw")
AN_SPEC(kEncodeResults, "encode_results", 0, false, "results")
AN_SPEC(kWireCallsFrom, "wire_calls_from", 0, false, "calls")
AN_SPEC(kSnapshotTurn, "snapshot_turn", 2, false, "text", "calls")
AN_SPEC(kLooksNative, "_looks_native", 1, false, "raw")

AN_SPEC(kScannerNew, "BrowserScanner", 0, false, "port", "frontend_callback", "out_dir", "single_tab")
AN_SPEC(kScrollProbe, "BrowserScanner.scroll_probe", 1, false, "rect")
AN_SPEC(kCursorTo, "BrowserScanner.cursor_to", 1, false, "rect")
AN_SPEC(kCursorPress, "BrowserScanner.cursor_press", 1, false, "down")
AN_SPEC(kSetCursor, "BrowserScanner.set_cursor", 1, false, "enabled")
AN_SPEC(kCursorSay, "BrowserScanner.cursor_say", 1, false, "text")
AN_SPEC(kBindTab, "BrowserScanner.bind_tab", 1, false, "index")
AN_SPEC(kSetMarks, "BrowserScanner.set_marks", 1, false, "on")

AN_SPEC(kLlmNew, "LLMManager", 2, false, "provider", "model", "api_key", "cli_agent", "mode", "speed")
AN_SPEC(kSendRequest, "LLMManager.send_request", 1, false, "messages", "annotated_screenshot_base64")

AN_SPEC(kAgentNew, "AgentService", 2, true, "provider", "model", "save_conversation", "frontend_callback",
        "text_callback", "web_callback", "shell_callback", "cli_callback", "tool_callback", "token_callback",
        "api_key", "stop_event", "prior_history", "speed", "headless", "browser_port", "session_id",
        "single_tab", "browser_profile")
AN_SPEC(kProcessRequest, "AgentService.process_request", 1, false, "task")

AN_SPEC(kFormatterNew, "AgentResponseFormatter", 0, false)
AN_SPEC(kExtractTools, "AgentResponseFormatter.extract_tools", 1, false, "normalized_response")
AN_SPEC(kFormatResponse, "AgentResponseFormatter.format_response", 1, false, "normalized_response",
        "include_action")

#undef AN_SPEC

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// Casting through void (*)() is the usual way to store a fastcall function in the PyCFunction
// field without a cast-function-type warning; the kFast flags tell CPython the real signature.
#define AN_FN(name, spec, fn, doc) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fn_fast<&spec, &body::fn>)), kFast, doc}
// The position of each entry in g_functions matters: init_module adds functions by index range.
#define AN_FN0(name, fn, doc) {name, &fn_noargs<&body::fn>, METH_NOARGS, doc}

// ------------------------------------------------------------ module functions

PyMethodDef g_functions[] = {
    AN_FN("launch_chrome", kLaunchChrome, launch_chrome,
          "launch_chrome(port=..., headless=False, profile_dir=None)\n--\n\n"
          "Open the CDP session the whole run hangs off. True if we launched it.\n"
          "Already listening -> attach to what is there, so a browser the user\n"
          "already has open (or a previous run's) is reused rather than duplicated."),
    AN_FN("is_blank_page", kIsBlankPage, is_blank_page,
          "is_blank_page(url=None)\n--\n\nTrue for the surfaces that carry no page of their own."),
    AN_FN0("blank_html", blank_html,
           "blank_html()\n--\n\nThe logo page as one line of HTML, ready to render into a blank tab."),
    AN_FN("ensure_tab", kEnsureTab, ensure_tab,
          "ensure_tab(port)\n--\n\nGuarantee the browser has a tab for the agent to work in."),
    AN_FN("_tool_calls_to_steps_debug", kToolCallsDebug, tool_calls_to_steps_debug,
          "_tool_calls_to_steps_debug(tool_calls, speed=None)\n--\n\n"),
    AN_FN("_main_tools_debug", kMainToolsDebug, main_tools_debug,
          "_main_tools_debug(speed=None, strict=False)\n--\n\n"
          "The registry a speed mode sends (quality unless \"fast\"), for tests; with\n"
          "`strict`, as the OpenAI strict dialect rewrites it."),
    AN_FN("_responses_tools_debug", kResponsesToolsDebug, responses_tools_debug,
          "_responses_tools_debug(speed=None)\n--\n\n"
          "Debug hook: the registry as the Responses endpoint receives it for an\n"
          "`async_tools` model (flattened, `async: true` on every tool but `done`)."),
    AN_FN("_route_action_debug", kRouteActionDebug, route_action_debug,
          "_route_action_debug(scanner, actions, application_name=None)\n--\n\n"),
    AN_FN("compression_dump", kCompressionDump, compression_dump,
          "compression_dump(assistant_messages, tool_responses, k, task)\n--\n\n"
          "Main-driver flavor of memory_compression's build_dump: steps [0..k] in the\n"
          "compressor prompt's <input> format, mixed-generation aware. MAIN-THREAD\n"
          "ONLY: snapshots the list content into one string so the worker thread\n"
          "never reads the live lists."),
    AN_FN("compression_entry", kCompressionEntry, compression_entry,
          "compression_entry(step_k_entry, handoff_text)\n--\n\n"
          "(entry, tool_slot) replacing entries [0..k] after a handoff lands: ONE\n"
          "content-only native assistant turn carrying the wrapped handoff, paired\n"
          "with the plain-string note slot. step_k_entry is unused \xe2\x80\x94 signature parity\n"
          "with the controller's default."),
    AN_FN("decode_step", kDecodeStep, decode_step, "decode_step(raw)\n--\n\n"),
    AN_FN("encode_step", kEncodeStep, encode_step, "encode_step(text, calls, meta=None)\n--\n\n"),
    AN_FN("decode_results", kDecodeResults, decode_results, "decode_results(raw=None)\n--\n\n"),
    AN_FN("encode_results", kEncodeResults, encode_results, "encode_results(results=None)\n--\n\n"),
    AN_FN("wire_calls_from", kWireCallsFrom, wire_calls_from, "wire_calls_from(calls=None)\n--\n\n"),
    AN_FN("snapshot_turn", kSnapshotTurn, snapshot_turn, "snapshot_turn(text, calls)\n--\n\n"),
    AN_FN("_looks_native", kLooksNative, looks_native, "_looks_native(raw)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

#undef AN_FN
#undef AN_FN0

// ------------------------------------------------------------------- classes

#define AN_M(name, cls, spec, fn, doc)                                                                   \
  {name,                                                                                                   \
   reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_fast<&spec, ClassId::cls, &body::fn>)), \
   kFast, doc}
// The class id in each method entry is what check_self tests self against before the body runs.
#define AN_M0(name, cls, fn, doc) {name, &method_noargs<ClassId::cls, &body::fn>, METH_NOARGS, doc}
// Static methods reuse the module-function trampoline because they have no self. make_item wraps
// these entries in Python's staticmethod rather than making method descriptors.
#define AN_STATIC(name, spec, fn, doc)                                                            \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fn_fast<&spec, &body::fn>)), \
   kFast | METH_STATIC, doc}

// Each name here must also appear in the class's order string in g_classes, or check_class_tables
// rejects the type.
PyMethodDef g_scanner_methods[] = {
    AN_M0("start", BrowserScanner, scanner_start, "start($self)\n--\n\n"),
    AN_M0("stop", BrowserScanner, scanner_stop,
          "stop($self)\n--\n\nQuit the scanner. Chrome stays up \xe2\x80\x94 the browser outlives the run."),
    AN_M0("scan_elements", BrowserScanner, scanner_scan_elements, "scan_elements($self)\n--\n\n"),
    AN_M0("get_scan_data", BrowserScanner, scanner_get_scan_data,
          "get_scan_data($self)\n--\n\n(element_tree_text, annotated_image_base64, all_tabs_text)."),
    AN_M0("get_elements_mapping", BrowserScanner, scanner_get_elements_mapping, "get_elements_mapping($self)\n--\n\n"),
    AN_M0("show_blank_page", BrowserScanner, scanner_show_blank_page,
          "show_blank_page($self)\n--\n\nPaint the logo into the current tab, leaving the address bar alone."),
    AN_M("scroll_probe", BrowserScanner, kScrollProbe, scanner_scroll_probe,
         "scroll_probe($self, rect)\n--\n\n"
         "Where the surfaces under `rect`'s centre currently sit, as\n"
         "[innerX, innerY, pageX, pageY]; None when it cannot be read."),
    AN_M("cursor_to", BrowserScanner, kCursorTo, scanner_cursor_to,
         "cursor_to($self, rect)\n--\n\nSend the cursor to `rect` \xe2\x80\x94 returns whether it moved, and never raises."),
    AN_M("cursor_press", BrowserScanner, kCursorPress, scanner_cursor_press, "cursor_press($self, down)\n--\n\n"),
    AN_M("set_cursor", BrowserScanner, kSetCursor, scanner_set_cursor,
         "set_cursor($self, enabled)\n--\n\nSwitch the cursor off (fast mode) or back on. Never raises."),
    AN_M("cursor_say", BrowserScanner, kCursorSay, scanner_cursor_say,
         "cursor_say($self, text)\n--\n\n"
         "Say `text` in the cursor's bubble, a word at a time. Never raises: the\n"
         "bubble is commentary, and commentary must not fail a step."),
    AN_M0("cursor_hide", BrowserScanner, scanner_cursor_hide,
          "cursor_hide($self)\n--\n\nTake the cursor off the page \xe2\x80\x94 the run is over. Never raises."),
    AN_M0("tabs", BrowserScanner, scanner_tabs,
          "tabs($self)\n--\n\nThe open tabs as `<all_tabs>` would show them, read fresh."),
    AN_M("bind_tab", BrowserScanner, kBindTab, scanner_bind_tab,
         "bind_tab($self, index)\n--\n\n"
         "Read tab [n] from `tabs()` instead of the current one.\n\n"
         "The agent uses the switch_tab TOOL, which does this and reports it to\n"
         "the model. This is the same move without the reporting, for driving the\n"
         "scanner by hand."),
    AN_M("set_marks", BrowserScanner, kSetMarks, scanner_set_marks,
         "set_marks($self, on)\n--\n\nNumbered marks painted on the screenshot, on or off."),
    AN_M0("reload_config", BrowserScanner, scanner_reload_config,
          "reload_config($self)\n--\n\nRe-read tree/element.config.json without restarting."),
    {nullptr, nullptr, 0, nullptr},
};

// The closure points at the GetterSpec in getter_specs that has the same name as the body
// function. The setter is null, so every attribute built this way is read-only.
#define AN_G(name, cls, fn, doc)                                                   \
  {name, &common_getter, nullptr, doc,                                                \
   const_cast<void*>(static_cast<const void*>(&getter_specs::fn))}

namespace getter_specs {
// Each spec is named after its body function, which lets AN_G find it by that function's name.
#define AN_GS(cls, fn) constexpr GetterSpec fn{ClassId::cls, &body::fn};
AN_GS(BrowserScanner, scanner_current_url)
AN_GS(BrowserScanner, scanner_application_name)
AN_GS(BrowserScanner, scanner_viewport_rect)
AN_GS(BrowserScanner, scanner_all_tabs)
AN_GS(BrowserScanner, scanner_dpr)
AN_GS(BrowserScanner, scanner_last_scan_seconds)
AN_GS(BrowserScanner, scanner_port)
AN_GS(BrowserScanner, scanner_out_dir)
AN_GS(LLMManager, llm_provider)
AN_GS(LLMManager, llm_model_short_name)
AN_GS(LLMManager, llm_runtime_api_key)
AN_GS(LLMManager, llm_cli_agent)
AN_GS(LLMManager, llm_mode)
AN_GS(LLMManager, llm_speed)
AN_GS(LLMManager, llm_native_tools)
AN_GS(LLMManager, llm_model)
AN_GS(LLMManager, llm_display_name)
AN_GS(LLMManager, llm_has_vision)
AN_GS(LLMManager, llm_model_info)
AN_GS(LLMManager, llm_last_usage)
AN_GS(LLMManager, llm_last_call_seconds)
AN_GS(AgentService, agent_assistant_messages)
AN_GS(AgentService, agent_tool_responses)
AN_GS(AgentService, agent_last_messages)
AN_GS(AgentService, agent_speed)
AN_GS(AgentService, agent_headless)
AN_GS(AgentService, agent_save_conversation)
AN_GS(AgentService, agent_browser_port)
AN_GS(AgentService, agent_system_prompt)
#undef AN_GS
}  // namespace getter_specs

// Several entries have a null doc, which leaves the attribute without a docstring.
PyGetSetDef g_scanner_getters[] = {
    AN_G("current_url", BrowserScanner, scanner_current_url, nullptr),
    AN_G("application_name", BrowserScanner, scanner_application_name,
         "Current page's host \xe2\x80\x94 the browser's answer to macOS's app name."),
    AN_G("viewport_rect", BrowserScanner, scanner_viewport_rect,
         "[x, y, w, h] of the page, in CSS px \xe2\x80\x94 element [1] of the last scan.\nNone before the first scan."),
    AN_G("_all_tabs", BrowserScanner, scanner_all_tabs, nullptr),
    AN_G("dpr", BrowserScanner, scanner_dpr, nullptr),
    AN_G("last_scan_seconds", BrowserScanner, scanner_last_scan_seconds, nullptr),
    AN_G("port", BrowserScanner, scanner_port, nullptr),
    AN_G("out_dir", BrowserScanner, scanner_out_dir, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// get_model_name and get_provider_name are plain methods, while the rest of LLMManager's data is
// exposed through the getters below.
PyMethodDef g_llm_methods[] = {
    AN_M("send_request", LLMManager, kSendRequest, llm_send_request,
         "send_request($self, messages, annotated_screenshot_base64=None)\n--\n\n"
         "Send request to the selected provider with idempotent retries."),
    AN_M0("get_model_name", LLMManager, llm_get_model_name,
          "get_model_name($self)\n--\n\nCurrent model short name (preserves vertex suffix for routing)."),
    AN_M0("get_provider_name", LLMManager, llm_get_provider_name, "get_provider_name($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The thirteen read-only attributes of LLMManager; each one also appears in the LLMManager order
// string.
PyGetSetDef g_llm_getters[] = {
    AN_G("provider", LLMManager, llm_provider, nullptr),
    AN_G("model_short_name", LLMManager, llm_model_short_name, nullptr),
    AN_G("runtime_api_key", LLMManager, llm_runtime_api_key, nullptr),
    AN_G("cli_agent", LLMManager, llm_cli_agent, nullptr),
    AN_G("mode", LLMManager, llm_mode, nullptr),
    AN_G("speed", LLMManager, llm_speed, nullptr),
    AN_G("native_tools", LLMManager, llm_native_tools, nullptr),
    AN_G("model", LLMManager, llm_model, nullptr),
    AN_G("display_name", LLMManager, llm_display_name, nullptr),
    AN_G("has_vision", LLMManager, llm_has_vision, nullptr),
    AN_G("model_info", LLMManager, llm_model_info, nullptr),
    AN_G("last_usage", LLMManager, llm_last_usage, nullptr),
    AN_G("last_call_seconds", LLMManager, llm_last_call_seconds, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// AgentService exposes its state only through these read-only attributes; its one method follows.
PyGetSetDef g_agent_getters[] = {
    AN_G("assistant_messages", AgentService, agent_assistant_messages, nullptr),
    AN_G("tool_responses", AgentService, agent_tool_responses, nullptr),
    AN_G("last_messages", AgentService, agent_last_messages, nullptr),
    AN_G("speed", AgentService, agent_speed, nullptr),
    AN_G("headless", AgentService, agent_headless, nullptr),
    AN_G("save_conversation", AgentService, agent_save_conversation, nullptr),
    AN_G("browser_port", AgentService, agent_browser_port, nullptr),
    AN_G("system_prompt", AgentService, agent_system_prompt, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// process_request is AgentService's only method; it comes last in the class's order string.
PyMethodDef g_agent_methods[] = {
    AN_M("process_request", AgentService, kProcessRequest, agent_process_request,
         "process_request($self, task)\n--\n\n"
         "Process a user request in an iterative loop until completion.\n"
         "Returns {\"status\", \"message\"}: \"success\" (a `done` action ran),\n"
         "\"error\" (a critical exception ended the loop), or \"incomplete\"."),
    {nullptr, nullptr, 0, nullptr},
};

// Both entries are static, since the formatter is created with a null value (formatter_new) and
// has no instance state to read.
PyMethodDef g_formatter_methods[] = {
    AN_STATIC("extract_tools", kExtractTools, formatter_extract_tools,
              "extract_tools(normalized_response)\n--\n\n"
              "Pull this turn's tools from the parsed action block, in execution\n"
              "order, for the frontend tool-flow chain."),
    AN_STATIC("format_response", kFormatResponse, formatter_format_response,
              "format_response(normalized_response, include_action=False)\n--\n\n"
              "Format normalized JSON response into readable terminal output with\n"
              "emojis. include_action: If True, include the action block (terminal);\n"
              "if False, omit it (frontend stream)."),
    {nullptr, nullptr, 0, nullptr},
};

#undef AN_M
#undef AN_M0
#undef AN_STATIC
#undef AN_G

// Deallocates every native class. It untracks the object from the garbage collector when the class
// has GC, releases the native value through its drop function, frees the memory through the type's
// tp_free (or PyObject_Free when there is none), and releases the type last, because freeing still
// needs the type.
void native_dealloc(PyObject* self) {
  CallScope scope;
  PyTypeObject* type = Py_TYPE(self);
  // Untracked before the value goes, so that a collection started by a
  // release below never visits a half-destroyed object.
  if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
  auto* obj = reinterpret_cast<NativeObject*>(self);
  // A null value (the formatter) or a null drop function means there is nothing to release.
  if (obj->value && obj->drop) {
    try {
      obj->drop(obj->value);
    } catch (...) {
      // A destructor fault must not reach CPython; the value is abandoned.
    }
  }
  // Cleared so that nothing reads the value after it has been dropped.
  obj->value = nullptr;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  if (!free_fn) free_fn = PyObject_Free;
  free_fn(self);
  Py_DECREF(type);  // heap-type instances hold a reference to their type
}

// The garbage collector's hooks of a class whose value holds Python objects
// (callbacks that are often bound methods of the host's own object, which
// holds this one: a cycle only the collector can free).
using TraverseFn = int (*)(void* value, visitproc visit, void* arg);
using ClearFn = void (*)(void* value);

// Visits the type first, then lets the class's own traverse visit the Python objects held inside
// the native value.
template <TraverseFn T>
int native_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));  // heap types own a reference to their type
  return T(reinterpret_cast<NativeObject*>(self)->value, visit, arg);
}

// Calls the class's clear hook on the value to break reference cycles. The value itself stays in
// place until native_dealloc drops it. Always reports success.
template <ClearFn C>
int native_clear(PyObject* self) {
  CallScope scope;
  C(reinterpret_cast<NativeObject*>(self)->value);
  return 0;
}

// A class gets Py_TPFLAGS_HAVE_GC only when traverse is non-null; kGc always sets both hooks.
struct GcHooks {
  traverseproc traverse;
  inquiry clear;
};
// Default for classes whose value holds no Python objects (LLMManager and the formatter).
constexpr GcHooks kNoGc{nullptr, nullptr};
template <TraverseFn T, ClearFn C>
constexpr GcHooks kGc{&native_traverse<T>, &native_clear<C>};

// One row of g_classes. It holds what create_type needs to build a heap type and to add its items
// in a fixed order.
struct ClassDef {
  const char* qualified_name;
  const char* doc;
  newfunc tp_new;
  PyMethodDef* methods;
  PyGetSetDef* getters;
  PyObject* (*class_attribute)();  // FIELD_EMOJIS
  const char* class_attribute_name;
  // Every item's name in the order it is registered on the type (methods,
  // getters and the class attribute interleaved).
  const char* order;
  // Only BrowserScanner and AgentService override this default.
  GcHooks gc = kNoGc;
};

// A constant tp_new pointer that binds a parameter spec to a constructor body, so each row of
// g_classes can name its constructor inline.
template <const ParamSpec* S, CtorBody B>
constexpr newfunc kCtor = &ctor<S, B>;

// get_type indexes this table with static_cast<int>(ClassId), so the row order must follow
// ClassId's numbering. The "builtins." prefix is what PyType_FromSpec uses as the classes'
// __module__.
const ClassDef g_classes[] = {
    {"builtins.BrowserScanner",
     "BrowserScanner(port=..., frontend_callback=None, out_dir=None, single_tab=False)\n--\n\n",
     kCtor<&kScannerNew, &body::scanner_new>, g_scanner_methods, g_scanner_getters, nullptr, nullptr,
     "start stop scan_elements get_scan_data get_elements_mapping show_blank_page scroll_probe cursor_to "
     "cursor_press set_cursor cursor_say cursor_hide current_url application_name viewport_rect tabs bind_tab "
     "set_marks reload_config _all_tabs dpr last_scan_seconds port out_dir",
     kGc<&body::scanner_traverse, &body::scanner_clear>},
    {"builtins.LLMManager",
     "LLMManager(provider, model, api_key=None, cli_agent=False, mode=None, speed=None)\n--\n\n"
     "Manager to route requests to the correct LLM provider.",
     kCtor<&kLlmNew, &body::llm_new>, g_llm_methods, g_llm_getters, nullptr, nullptr,
     "send_request get_model_name get_provider_name provider model_short_name runtime_api_key cli_agent mode "
     "speed native_tools model display_name has_vision model_info last_usage last_call_seconds"},
    {"builtins.AgentService",
     "AgentService(provider, model, save_conversation=False, frontend_callback=None, text_callback=None, "
     "web_callback=None, shell_callback=None, cli_callback=None, tool_callback=None, token_callback=None, "
     "api_key=None, stop_event=None, prior_history=None, speed=None, headless=False, browser_port=None, "
     "session_id=None, single_tab=False, browser_profile=None, **_extra)\n--\n\n",
     kCtor<&kAgentNew, &body::agent_new>, g_agent_methods, g_agent_getters, nullptr, nullptr,
     "assistant_messages tool_responses last_messages speed headless save_conversation browser_port "
     "system_prompt process_request",
     kGc<&body::agent_traverse, &body::agent_clear>},
    {"builtins.AgentResponseFormatter", "AgentResponseFormatter()\n--\n\n",
     kCtor<&kFormatterNew, &body::formatter_new>, g_formatter_methods, nullptr, &body::formatter_field_emojis,
     "FIELD_EMOJIS", "FIELD_EMOJIS extract_tools format_response"},
};

// The descriptor or value for one item of a class, found by name.
PyObject* make_item(PyObject* type, const ClassDef& def, std::string_view name) {
  // Searches methods first, then getters, then the class attribute, and returns the first match.
  for (PyMethodDef* m = def.methods; m && m->ml_name; ++m) {
    if (name != m->ml_name) continue;
    // A static entry becomes a free function with no bound self, wrapped in Python's staticmethod.
    // That way, calls through the class or through an instance both reach fn_fast without a self
    // argument.
    if (m->ml_flags & METH_STATIC) {
      Ref fn = Ref::steal(PyCFunction_NewEx(m, nullptr, nullptr));
      if (!fn) return nullptr;
      Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
      if (!builtins) return nullptr;
      Ref wrap = Ref::steal(PyObject_GetAttrString(builtins.get(), "staticmethod"));
      return wrap ? host::call(wrap.get(), {fn.get()}) : nullptr;
    }
    // An ordinary method becomes a method descriptor, which binds the instance as self when looked
    // up through an instance.
    return PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type), m);
  }
  // Getters become getset descriptors owned by the type; with no setter, assigning to them raises.
  for (PyGetSetDef* g = def.getters; g && g->name; ++g)
    if (name == g->name) return PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(type), g);
  // FIELD_EMOJIS is built by calling its body once, when the formatter type is created, and the
  // result is stored as a plain class attribute.
  if (def.class_attribute && name == def.class_attribute_name) return guarded([&] { return def.class_attribute(); });
  // Reached for a name in the order string that matches no table entry and no class attribute.
  PyErr_Format(PyExc_SystemError, "no item named %.100s", std::string(name).c_str());
  return nullptr;
}

// Every entry of the class's tables must be named once in its order, and
// the order must name nothing else: an entry left out would vanish.
bool check_class_tables(const ClassDef& def) {
  // Collects every name the tables define, and every name the order string lists, so the two lists
  // can be compared.
  std::vector<std::string> table, registered;
  for (PyMethodDef* m = def.methods; m && m->ml_name; ++m) table.emplace_back(m->ml_name);
  for (PyGetSetDef* g = def.getters; g && g->name; ++g) table.emplace_back(g->name);
  if (def.class_attribute) table.emplace_back(def.class_attribute_name);
  // Splits on single spaces. For "start stop", find gives 5, so "start" is taken and "stop"
  // remains; the next find gives npos, so "stop" is taken and the view becomes empty. A doubled
  // space would yield an empty name.
  std::string_view order(def.order);
  while (!order.empty()) {
    const size_t end = order.find(' ');
    registered.emplace_back(order.substr(0, end));
    order = end == std::string_view::npos ? std::string_view() : order.substr(end + 1);
  }
  // When the two name lists disagree, the mismatch message becomes a SystemError and the type is
  // not built.
  if (auto mismatch = registration_mismatch(def.qualified_name, table, registered)) {
    PyErr_SetString(PyExc_SystemError, mismatch->c_str());
    return false;
  }
  return true;
}

// Builds one heap type from its ClassDef. Type creation fails with an exception set if the tables
// and the order string disagree, or if any item cannot be made or attached.
PyObject* create_type(const ClassDef& def) {
  if (!check_class_tables(def)) return nullptr;
  // Whether the class takes part in garbage collection depends only on the traverse hook being
  // set.
  const bool gc = def.gc.traverse != nullptr;
  // For a class without GC, the traverse entry gets slot id 0, which PyType_FromSpec reads as the
  // end of the array, so neither the traverse nor the clear slot is passed.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(def.doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(def.tp_new)},
      {gc ? Py_tp_traverse : 0, reinterpret_cast<void*>(def.gc.traverse)},
      {gc ? Py_tp_clear : 0, reinterpret_cast<void*>(def.gc.clear)},
      {0, nullptr},
  };
  // Py_TPFLAGS_HAVE_GC must accompany the traverse slot; without GC the objects are never tracked,
  // and native_dealloc skips the untrack.
  const unsigned flags = Py_TPFLAGS_DEFAULT | (gc ? Py_TPFLAGS_HAVE_GC : 0);
  // Instances are exactly one NativeObject (value plus drop pointer) with no variable-size part.
  PyType_Spec spec{def.qualified_name, static_cast<int>(sizeof(NativeObject)), 0, flags, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) return nullptr;
  // Items are added one by one so that the class lists them in their table
  // order, getters among the methods.
  std::string_view order(def.order);
  // Walks the order string with the same single-space split as check_class_tables, so the two see
  // the same names.
  while (!order.empty()) {
    size_t end = order.find(' ');
    std::string name(order.substr(0, end));
    order = end == std::string_view::npos ? std::string_view() : order.substr(end + 1);
    PyObject* item = make_item(type, def, name);
    // Py_XDECREF covers both a failed make_item (null item) and a failed setattr. Releasing the
    // half-built type means a failed creation leaves nothing behind.
    if (!item || PyObject_SetAttrString(type, name.c_str(), item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(type);
      return nullptr;
    }
    // The type's dict now holds its own reference to the item, so the local one is released.
    Py_DECREF(item);
  }
  return type;
}

// Serialises type creation, so that each class is built only once even when threads race to it.
std::mutex g_type_mutex;
// One cell per ClassId, null until the type is built. Once stored, a type is never released, and
// its reference lasts for the life of the process.
std::atomic<PyObject*> g_types[4];

}  // namespace

// Double-checked creation. The fast path is a single acquire load; the slow path takes the mutex,
// checks again, and builds the type.
PyTypeObject* get_type(ClassId id) {
  auto& cell = g_types[static_cast<int>(id)];
  if (PyObject* t = cell.load(std::memory_order_acquire)) return reinterpret_cast<PyTypeObject*>(t);
  // The mutex is waited for with the GIL released. A thread that holds the mutex while building a
  // type may need the GIL, and waiting while holding the GIL could then deadlock.
  std::unique_lock<std::mutex> lk = without_gil([] { return std::unique_lock<std::mutex>(g_type_mutex); });
  // Another thread may have built the type while this one waited for the mutex.
  if (PyObject* t = cell.load(std::memory_order_acquire)) return reinterpret_cast<PyTypeObject*>(t);
  PyObject* t = create_type(g_classes[static_cast<int>(id)]);
  // The cell stays null on failure, so a later call tries to build the type again.
  if (!t) {
    ensure_error_set();
    throw Raised{};
  }
  // The release store pairs with the acquire loads above, so a thread that sees the pointer also
  // sees a fully built type.
  cell.store(t, std::memory_order_release);
  return reinterpret_cast<PyTypeObject*>(t);
}

// LLMManager's path: a creation failure is written out as unraisable, then an internal fault
// naming the class is raised, and Raised is thrown again.
PyTypeObject* get_llm_manager_class() {
  try {
    return get_type(ClassId::LLMManager);
  } catch (const Raised&) {
    PyErr_WriteUnraisable(nullptr);
    raise_internal_fault("failed to create type object for `LLMManager`");
    throw;
  }
}

// Takes ownership of value. On every failure path, drop runs before the throw, so the caller must
// not release value after calling this.
PyObject* new_native_object(ClassId id, void* value, void (*drop)(void*) noexcept) {
  PyTypeObject* type;
  try {
    // LLMManager goes through its own lookup so that a failure to build its type is reported as an
    // internal fault.
    type = id == ClassId::LLMManager ? get_llm_manager_class() : get_type(id);
  } catch (...) {
    if (value && drop) drop(value);
    throw;
  }
  // Uses the type's tp_alloc slot, or PyType_GenericAlloc when none is set. For a heap type, that
  // allocation takes a reference to the type, and native_dealloc's final Py_DECREF gives it back.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  if (!alloc) alloc = PyType_GenericAlloc;
  // The new object comes back zero-filled, so value and drop stay null until the two assignments
  // below.
  PyObject* obj = alloc(type, 0);
  if (!obj) {
    if (value && drop) drop(value);
    ensure_error_set();
    throw Raised{};
  }
  auto* native = reinterpret_cast<NativeObject*>(obj);
  native->value = value;
  native->drop = drop;
  return obj;
}

// ------------------------------------------------------------------ the module

namespace {

// The module name here must match the suffix of the PyInit_agent_native entry point.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "agent_native",
    "",
    0,  // no per-module state: CPython calls PyInit again on a re-import
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// -1 until the first successful import records the importing interpreter's id.
std::atomic<std::int64_t> g_interpreter_id{-1};
PyObject* g_module = nullptr;  // written under the Python lock

// Consumes the value reference even on failure. A null value means its creation failed with an
// exception already set, which is thrown as Raised. Each name is also appended to __all__, which
// is created as an empty list the first time; any error other than AttributeError on that lookup
// propagates.
void add(PyObject* module, const char* name, PyObject* value /* new reference */) {
  Ref hold = Ref::steal(value);
  if (!hold) throw Raised{};
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw Raised{};
    PyErr_Clear();
    all = check(PyList_New(0));
    check_rc(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref key = str(name);
  check_rc(PyList_Append(all.get(), key.get()));
  check_rc(PyObject_SetAttr(module, key.get(), hold.get()));
}

// Adds the function at this index of g_functions, with the module as its self and the module's
// name as its __module__, and records the name for the coverage check.
void add_function(PyObject* module, int index, std::vector<std::string>& added) {
  PyMethodDef* def = &g_functions[index];
  added.emplace_back(def->ml_name);
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) throw Raised{};
  PyObject* fn = PyCFunction_NewEx(def, module, modname.get());
  add(module, def->ml_name, fn);
}

// add consumes one reference while g_types keeps its own, so one extra reference is taken for the
// module.
void add_class(PyObject* module, ClassId id, const char* name) {
  PyTypeObject* type = get_type(id);
  Py_INCREF(reinterpret_cast<PyObject*>(type));
  add(module, name, reinterpret_cast<PyObject*>(type));
}

void init_module(PyObject* m) {
  // add consumes one reference, so one is taken for it after the exception type is fetched.
  PyObject* scanner_error = scanner_error_type();
  if (!scanner_error) throw Raised{};
  Py_INCREF(scanner_error);
  add(m, "ScannerError", scanner_error);
  // Exposes the default DevTools port, the same value the port parameters of the launch and
  // scanner entries refer to.
  add(m, "CHROME_PORT", PyLong_FromLong(kDefaultDevToolsPort));
  std::vector<std::string> added;
  add_class(m, ClassId::BrowserScanner, "BrowserScanner");
  // Classes and functions are interleaved so that module attributes and __all__ follow this order.
  // Indices 0–3 run from launch_chrome to ensure_tab, 4–6 are the three tool debug hooks, and 7–16
  // run from _route_action_debug to _looks_native.
  for (int i = 0; i <= 3; ++i) add_function(m, i, added);
  add_class(m, ClassId::AgentService, "AgentService");
  add_class(m, ClassId::LLMManager, "LLMManager");
  for (int i = 4; i <= 6; ++i) add_function(m, i, added);
  add_class(m, ClassId::AgentResponseFormatter, "AgentResponseFormatter");
  for (int i = 7; i <= 16; ++i) add_function(m, i, added);
  // The ranges above must cover the function table exactly.
  std::vector<std::string> table;
  // Walks g_functions up to its null sentinel, so an appended function that no range above covers
  // shows up as a mismatch, and the import fails with a SystemError.
  for (PyMethodDef* f = g_functions; f->ml_name; ++f) table.emplace_back(f->ml_name);
  if (auto mismatch = registration_mismatch("module functions", table, added)) {
    PyErr_SetString(PyExc_SystemError, mismatch->c_str());
    throw Raised{};
  }
}

PyObject* module_init() {
  // A second interpreter is turned away before the call context is entered,
  // which would carry out releases queued for the first interpreter's objects.
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // PyInterpreterState_GetID reports failure with -1.
  if (id == -1) {
    ensure_error_set();
    return nullptr;
  }
  std::int64_t expected = -1;
  // The first import stores its interpreter id. Later imports pass only when the stored id equals
  // theirs: for example, after 0 is stored, interpreter 0 is let through, while interpreter 3 sees
  // expected become 0 and gets the ImportError.
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "agent_native keeps process-wide state and cannot be imported into a "
                    "sub-interpreter; import it from the main interpreter only");
    return nullptr;
  }
  return guarded([]() -> PyObject* {
    // A re-import from the same interpreter returns the module already built, with a new reference
    // for the caller.
    if (g_module) {
      Py_INCREF(g_module);
      return g_module;
    }
    // While init_module runs, m owns the new module, so an exception thrown from it releases the
    // module.
    Ref m = Ref::steal(PyModule_Create(&g_module_def));
    if (!m) throw Raised{};
    init_module(m.get());
    // The console lines go where the host's own prints go.
    static std::once_flag console_once;
    // The console is installed once per process, even if the module is created again.
    std::call_once(console_once, install_python_console);
    // init_module waits for once cells with the lock released, so a thread
    // importing under the other name may have stored its module meanwhile:
    // the first one stored is the module, this one is dropped.
    if (!g_module) g_module = m.release_ref();
    // g_module keeps its reference for the life of the process, so the caller gets a separate one.
    Py_INCREF(g_module);
    return g_module;
  });
}

}  // namespace
}  // namespace an::py

// CPython finds the module by this exported symbol name, so default visibility must hold even when
// other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_agent_native(void) {
  return an::py::module_init();
}
