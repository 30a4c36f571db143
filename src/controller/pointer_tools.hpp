// The tools that act with the pointer and the keyboard in the bound tab:
// click, hold_click, input and scroll on a numbered element (with the
// router's private copy of the element mapping), and keyboard.
#pragma once

#include "controller/outcome.hpp"

namespace an::controller {

HandlerOutcome click_tool(ActionController& c, const Json& action, const Json& mapping);
HandlerOutcome hold_click_tool(ActionController& c, const Json& action, const Json& mapping);
HandlerOutcome input_tool(ActionController& c, const Json& action, const Json& mapping);
HandlerOutcome scroll_tool(ActionController& c, const Json& action, const Json& mapping);
HandlerOutcome keyboard_tool(ActionController& c, const Json& action);

}  // namespace an::controller
