// The AgentService value: one agent session with its model router, its
// browser scanner, its action controller and the host's compression
// controller, plus the history lists that carry the conversation from step
// to step and from run to run.
//
// Threading: every member is read and written on the thread that calls into
// the service, with the Python lock held. The history mutex guards only the
// three history references (the getters and the run loop swap them); it is
// never held while the Python lock is released, so the garbage collector,
// which runs with the Python lock, may read them without it. Nothing is
// released while it is held: a replaced list goes after the lock, since an
// item's __del__ may read a getter on the same thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "controller/controller.hpp"
#include "lib/console.hpp"
#include "lib/devtools_port.hpp"
#include "lib/json.hpp"
#include "lib/py/py.hpp"
#include "tree/scanner_py.hpp"

namespace an::agent {

struct AgentService {
  std::string speed;          // "fast" or "quality"
  std::string system_prompt;  // as sent: substituted, blocks appended
  std::unique_ptr<controller::ActionController> controller;
  py::Ref llm;      // LLMManager object
  py::Ref scanner;  // BrowserScanner object
  py::Ref compression;
  py::Ref stop_event;
  py::Ref text_callback;
  py::Ref tool_callback;
  py::Ref token_callback;
  py::Ref prior_history;  // a dict, or empty

  std::mutex history_mutex;
  py::Ref assistant_messages;  // list
  py::Ref tool_responses;      // list
  py::Ref last_messages;       // list of the latest step, or None; empty while unread_messages holds it
  // The latest step's messages until the host first reads last_messages,
  // which makes its list from them then: that list is several times the
  // size of a long history, and most hosts never read it. While the step
  // runs they are the step's own messages (shared, not copied); after it,
  // their JSON text, a fraction of that size.
  std::variant<std::monostate, std::shared_ptr<const Json>, std::shared_ptr<const std::string>> unread_messages;

  std::uint16_t browser_port = kDefaultDevToolsPort;
  bool headless = false;
  bool save_conversation = false;

  const browser::ScannerHandle& scanner_handle() const;
};

// Sends a tool event to the host's tool_callback: the payload (a JSON value,
// or nothing for None) as a Python object. An Exception raised by the
// callback is dropped; anything else (KeyboardInterrupt) is left pending and
// reported as false.
bool emit_tool_event(AgentService& s, std::string_view event, const Json* payload);

// The garbage collector's view of a service: every Python object it holds.
// The controller's second reference to the stop event is not shown: it can
// only keep that object alive longer, never free it early.
int traverse_service(const AgentService& s, visitproc visit, void* arg);

// Stores a step's messages as the service's last_messages (under the
// history lock; what they replace is released after it).
void store_last_messages(AgentService& s, std::shared_ptr<const Json> messages);
// Keeps the stored messages, when still unread, as their JSON text from
// here on: the step no longer needs them parsed.
void compact_last_messages(AgentService& s);
void clear_service(AgentService& s);

// Runs one task (run_loop_py.cpp).
PyObject* process_request(AgentService& s, PyObject* task);

}  // namespace an::agent
