#include "controller/pointer_tools.hpp"

namespace an::controller {

HandlerOutcome click_tool(ActionController&, const Json&, const Json&) {
  return tool_failure("click is not available in this build yet");
}
HandlerOutcome hold_click_tool(ActionController&, const Json&, const Json&) {
  return tool_failure("hold_click is not available in this build yet");
}
HandlerOutcome input_tool(ActionController&, const Json&, const Json&) {
  return tool_failure("input is not available in this build yet");
}
HandlerOutcome scroll_tool(ActionController&, const Json&, const Json&) {
  return tool_failure("scroll is not available in this build yet");
}
HandlerOutcome keyboard_tool(ActionController&, const Json&) {
  return tool_failure("keyboard is not available in this build yet");
}

}  // namespace an::controller
