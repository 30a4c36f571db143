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


}  // namespace an::py::body
