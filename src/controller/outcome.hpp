// How a tool handler ends, and the signatures the router calls them by.
//
// A handler ends in one of three ways:
//   - a complete success record (it builds "status" and "tool" itself);
//   - a failure with a message for the model: an error of any kind but
//     Python, whose `message` the router puts into the error record
//     unchanged (so a browser-session failure can be passed straight on);
//   - a failure carrying a host exception (ErrorKind::Python), which the
//     router does not turn into a record but passes up unchanged.
#pragma once

#include <string>

#include "controller/controller.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::controller {

using HandlerOutcome = Result<Json>;

// A failure with a message for the model.
inline std::unexpected<Error> tool_failure(std::string message) {
  return fail(ErrorKind::Value, std::move(message));
}

// The tools that act on a numbered element get the router's private copy of
// the element mapping; the others read only the action.
using ElementToolHandler = HandlerOutcome (*)(ActionController& c, const Json& action, const Json& mapping);
using PageToolHandler = HandlerOutcome (*)(ActionController& c, const Json& action);

}  // namespace an::controller
