// One action of the model: the router that reads the tool name and hands the
// action to its handler, the notes and settle steps around it, and the two
// tools that act on nothing (`wait`, `done`).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/settle_rules.hpp"
#include "controller/controller.hpp"
#include "controller/outcome.hpp"
#include "lib/json.hpp"

namespace an::controller {

inline constexpr std::string_view kSingleTabRefusal =
    "this session drives a single dedicated tab - there are no tab tools here. Navigate the current tab with "
    "`update_tab` (url) or `navigate_tab` (back/forward/reload) instead.";

// The settle script after an action (its home is the wait's own file).
using browser::settle_script;

// The error record {"status": "error", "tool": tool, "message": message}.
Json error_record(std::string_view tool, std::string message);

// The tool name of an action: the display text of a truthy "type", else "".
std::string action_tool_name(const Json& action);

// Reads the tool name, copies the mapping, refuses the tab tools in
// single-tab mode, runs the handler and turns its outcome into a record.
// Fails only with a host error a handler carried.
Result<Json> route_action(ActionController& c, const Json& action);

// route_action between two passes over the connection: old events dropped
// before, the notices queued meanwhile appended to the message after.
Result<Json> route_action_with_notes(ActionController& c, const Json& action);

// Appends the notes to a result's message (" Note: " between), as
// route_action_with_notes does.
void append_notes(Json& result, const std::vector<std::string>& notes);

// Waits for the page to come to rest after a successful page action and
// marks the scanner state so that the next scan knows an action ran (and
// whether it typed into a field that offers suggestions). Never fails.
void settle_after_action(ActionController& c, const Json& result, const browser::SettleLimits& limits = {});

// The wait record: the value read as seconds, clamped to 0..30 (absent,
// falsy, unreadable and not-a-number values give 1.0). Nothing is slept.
Json wait_result(const Json& value);
// The done record (the cursor step is done by the router).
Json done_result(const Json& value);

}  // namespace an::controller
