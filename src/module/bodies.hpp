// The bodies behind every Python entry of the module. Each subsystem defines
// its own in its Python face (a *_py.cpp file) without seeing this list: the
// frame sits above the faces. The trampolines in module.cpp carry calls here
// after matching the arguments. A body returns a new reference, or NULL /
// throws Raised with a Python exception set. A body whose definition drifts
// from its line here is left undefined, which the build refuses.
#pragma once

#include "lib/py/args.hpp"
#include "lib/py/native_object.hpp"

namespace an::py {

namespace body {

// Module functions.
PyObject* launch_chrome(Args& a);
PyObject* is_blank_page(Args& a);
PyObject* blank_html(PyObject* module);
PyObject* ensure_tab(Args& a);
PyObject* tool_calls_to_steps_debug(Args& a);
PyObject* main_tools_debug(Args& a);
PyObject* responses_tools_debug(Args& a);
PyObject* route_action_debug(Args& a);
PyObject* compression_dump(Args& a);
PyObject* compression_entry(Args& a);
PyObject* decode_step(Args& a);
PyObject* encode_step(Args& a);
PyObject* decode_results(Args& a);
PyObject* encode_results(Args& a);
PyObject* wire_calls_from(Args& a);
PyObject* snapshot_turn(Args& a);
PyObject* looks_native(Args& a);

// BrowserScanner.
PyObject* scanner_new(PyTypeObject* type, Args& a);
PyObject* scanner_start(PyObject* self);
PyObject* scanner_stop(PyObject* self);
PyObject* scanner_scan_elements(PyObject* self);
PyObject* scanner_get_scan_data(PyObject* self);
PyObject* scanner_get_elements_mapping(PyObject* self);
PyObject* scanner_show_blank_page(PyObject* self);
PyObject* scanner_scroll_probe(PyObject* self, Args& a);
PyObject* scanner_cursor_to(PyObject* self, Args& a);
PyObject* scanner_cursor_press(PyObject* self, Args& a);
PyObject* scanner_set_cursor(PyObject* self, Args& a);
PyObject* scanner_cursor_say(PyObject* self, Args& a);
PyObject* scanner_cursor_hide(PyObject* self);
PyObject* scanner_current_url(PyObject* self);
PyObject* scanner_application_name(PyObject* self);
PyObject* scanner_viewport_rect(PyObject* self);
PyObject* scanner_tabs(PyObject* self);
PyObject* scanner_bind_tab(PyObject* self, Args& a);
PyObject* scanner_set_marks(PyObject* self, Args& a);
PyObject* scanner_reload_config(PyObject* self);
PyObject* scanner_all_tabs(PyObject* self);
PyObject* scanner_dpr(PyObject* self);
PyObject* scanner_last_scan_seconds(PyObject* self);
PyObject* scanner_port(PyObject* self);
PyObject* scanner_out_dir(PyObject* self);
int scanner_traverse(void* value, visitproc visit, void* arg);
void scanner_clear(void* value);

// LLMManager.
PyObject* llm_new(PyTypeObject* type, Args& a);
PyObject* llm_send_request(PyObject* self, Args& a);
PyObject* llm_get_model_name(PyObject* self);
PyObject* llm_get_provider_name(PyObject* self);
PyObject* llm_provider(PyObject* self);
PyObject* llm_model_short_name(PyObject* self);
PyObject* llm_runtime_api_key(PyObject* self);
PyObject* llm_cli_agent(PyObject* self);
PyObject* llm_mode(PyObject* self);
PyObject* llm_speed(PyObject* self);
PyObject* llm_native_tools(PyObject* self);
PyObject* llm_model(PyObject* self);
PyObject* llm_display_name(PyObject* self);
PyObject* llm_has_vision(PyObject* self);
PyObject* llm_model_info(PyObject* self);
PyObject* llm_last_usage(PyObject* self);
PyObject* llm_last_call_seconds(PyObject* self);

// AgentService.
PyObject* agent_new(PyTypeObject* type, Args& a);
PyObject* agent_assistant_messages(PyObject* self);
PyObject* agent_tool_responses(PyObject* self);
PyObject* agent_last_messages(PyObject* self);
PyObject* agent_speed(PyObject* self);
PyObject* agent_headless(PyObject* self);
PyObject* agent_save_conversation(PyObject* self);
PyObject* agent_browser_port(PyObject* self);
PyObject* agent_system_prompt(PyObject* self);
PyObject* agent_process_request(PyObject* self, Args& a);
int agent_traverse(void* value, visitproc visit, void* arg);
void agent_clear(void* value);

// AgentResponseFormatter.
PyObject* formatter_new(PyTypeObject* type, Args& a);
PyObject* formatter_field_emojis();
PyObject* formatter_extract_tools(Args& a);
PyObject* formatter_format_response(Args& a);

}  // namespace body
}  // namespace an::py
