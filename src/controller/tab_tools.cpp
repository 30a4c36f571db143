#include "controller/tab_tools.hpp"

namespace an::controller {

HandlerOutcome new_tab_tool(ActionController&, const Json&) {
  return tool_failure("new_tab is not available in this build yet");
}
HandlerOutcome switch_tab_tool(ActionController&, const Json&) {
  return tool_failure("switch_tab is not available in this build yet");
}
HandlerOutcome close_tab_tool(ActionController&, const Json&) {
  return tool_failure("close_tab is not available in this build yet");
}
HandlerOutcome update_tab_tool(ActionController&, const Json&) {
  return tool_failure("update_tab is not available in this build yet");
}
HandlerOutcome navigate_tab_tool(ActionController&, const Json&) {
  return tool_failure("navigate_tab is not available in this build yet");
}
HandlerOutcome run_script_tool(ActionController&, const Json&) {
  return tool_failure("run_script is not available in this build yet");
}

}  // namespace an::controller
