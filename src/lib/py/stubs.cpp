// Entries registered with their final signatures whose bodies have not been
// built yet. Each raises NotImplementedError naming the entry; a subsystem
// that implements an entry removes its line here and defines the body in its
// own Python face.
#include "lib/py/bodies.hpp"

namespace an::py::body {

namespace {
[[noreturn]] void missing(const char* entry) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not available in this build yet", entry);
  throw Raised{};
}
}  // namespace

#define AN_STUB_FN(fn, entry) \
  PyObject* fn(Args&) { missing(entry); }
#define AN_STUB_SELF(fn, entry) \
  PyObject* fn(PyObject*) { missing(entry); }
#define AN_STUB_METHOD(fn, entry) \
  PyObject* fn(PyObject*, Args&) { missing(entry); }
#define AN_STUB_CTOR(fn, entry) \
  PyObject* fn(PyTypeObject*, Args&) { missing(entry); }

AN_STUB_FN(compression_dump, "compression_dump")
AN_STUB_FN(compression_entry, "compression_entry")
AN_STUB_FN(decode_step, "decode_step")
AN_STUB_FN(encode_step, "encode_step")
AN_STUB_FN(decode_results, "decode_results")
AN_STUB_FN(wire_calls_from, "wire_calls_from")
AN_STUB_FN(snapshot_turn, "snapshot_turn")
AN_STUB_FN(looks_native, "_looks_native")



AN_STUB_CTOR(agent_new, "AgentService")
AN_STUB_SELF(agent_assistant_messages, "AgentService.assistant_messages")
AN_STUB_SELF(agent_tool_responses, "AgentService.tool_responses")
AN_STUB_SELF(agent_last_messages, "AgentService.last_messages")
AN_STUB_SELF(agent_speed, "AgentService.speed")
AN_STUB_SELF(agent_headless, "AgentService.headless")
AN_STUB_SELF(agent_save_conversation, "AgentService.save_conversation")
AN_STUB_SELF(agent_browser_port, "AgentService.browser_port")
AN_STUB_SELF(agent_system_prompt, "AgentService.system_prompt")
AN_STUB_METHOD(agent_process_request, "AgentService.process_request")

AN_STUB_FN(formatter_extract_tools, "AgentResponseFormatter.extract_tools")
AN_STUB_FN(formatter_format_response, "AgentResponseFormatter.format_response")

}  // namespace an::py::body
