// The tools that open, bind, close and move tabs, and run_script.
//
// Each tool reads its argument out of the action, does its browser steps
// under the scanner mutex (with the host's lock let go, see controller.hpp)
// and ends in its success record or a message for the model. A failure
// leaves whatever the earlier steps did: a new tab whose navigation fails
// stays open and bound; a closed tab stays closed when the switch after it
// fails. A load wait that runs out of time is never a failure.
//
// Waits: navigation, reload and history moves 10 s a command and 30 s for
// the load; the history read 5 s (see TabTimes).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/navigation.hpp"
#include "browser/tab_numbers.hpp"
#include "controller/outcome.hpp"

namespace an::controller {

struct TabTimes {
  std::chrono::milliseconds command{10000};  // Page.reload, Page.navigateToHistoryEntry
  std::chrono::milliseconds history{5000};   // Page.getNavigationHistory
  std::chrono::milliseconds load{30000};     // the load wait after a move
};
struct ScriptLimits;  // run_script/script_text.hpp

HandlerOutcome new_tab_tool(ActionController& c, const Json& action);
HandlerOutcome switch_tab_tool(ActionController& c, const Json& action);
HandlerOutcome close_tab_tool(ActionController& c, const Json& action);
HandlerOutcome update_tab_tool(ActionController& c, const Json& action);
HandlerOutcome navigate_tab_tool(ActionController& c, const Json& action);
HandlerOutcome run_script_tool(ActionController& c, const Json& action);
// The same with shorter waits and limits, for tests.
HandlerOutcome navigate_tab_tool(ActionController& c, const Json& action, const TabTimes& times);
HandlerOutcome run_script_tool(ActionController& c, const Json& action, const ScriptLimits& limits);

// ---- pure parts (tested without a browser)

// Whether loading `url` would open a local file: the file scheme in any
// letter case, also behind "view-source:", read the way the browser reads
// an address (leading and trailing controls and blanks ignored, tabs and
// line breaks inside dropped).
bool opens_local_file(std::string_view url);
// The refusal for such an address in `tool`.
std::string local_file_refusal(std::string_view tool);

// The scheme of an address as the browser reads it (as above).
using browser::address_scheme;
// Whether new_tab and update_tab may load the address: http, https, the
// blank page (about:blank, or nothing at all). Every other scheme, and an
// address the browser could not read a scheme from, would reach pages that
// are no web page (the browser's own settings, history and files, scripts).
bool is_web_address(std::string_view url);
// The refusal of an address that is not a web address: the local-file
// text for files, else one naming the scheme.
std::string address_refusal(std::string_view tool, std::string_view url);

// "'{}' is not a valid tab number" for the id as given.
std::string invalid_tab_number_text(const Json& id);

// The move of navigate_tab: "back", "forward" or "reload" out of the value
// (trimmed, any letter case), or the refusal naming the value as given.
Result<std::string> parse_tab_move(const Json& value);

// The id of the history entry one step (-1 or +1) from the current one of
// a Page.getNavigationHistory result, or the refusal for the model.
Result<std::int64_t> history_entry_id(const Json& history, int step);

// The choice of the tab to bind after the bound tab closed lives with the
// tab numbering, where the tab refresh makes it too.
using browser::next_tab_after_close;
using browser::tab_to_bind_after_close;

// The success messages.
std::string new_tab_message(std::string_view url);
std::string navigate_tab_message(std::string_view move, std::string_view label);

// The failure of a new tab's first load, told with what is left of it: the
// tab stays open and current (its number when it was listed), so that the
// model does not take the next step for one in the tab it came from.
std::string new_tab_load_failure(std::string_view failure, std::optional<std::size_t> number);

}  // namespace an::controller
