// The tools that open, bind, close and move tabs, and run_script.
#pragma once

#include "controller/outcome.hpp"

namespace an::controller {

HandlerOutcome new_tab_tool(ActionController& c, const Json& action);
HandlerOutcome switch_tab_tool(ActionController& c, const Json& action);
HandlerOutcome close_tab_tool(ActionController& c, const Json& action);
HandlerOutcome update_tab_tool(ActionController& c, const Json& action);
HandlerOutcome navigate_tab_tool(ActionController& c, const Json& action);
HandlerOutcome run_script_tool(ActionController& c, const Json& action);

}  // namespace an::controller
