// The router and the steps around one action. Every result text here is read
// by the model, so key orders and wordings are fixed.
#include "controller/router.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "browser/page_cursor.hpp"
#include "controller/coerce.hpp"
#include "controller/memory_tools.hpp"
#include "controller/pointer_tools.hpp"
#include "controller/tab_tools.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"
#include "tools/vocabulary.hpp"

namespace an::controller {

using browser::ScannerState;

namespace {

// Frames read without blocking before an action (everything since the
// scan) and after it (what the action itself caused).
constexpr std::size_t kDrainBeforeAction = 20000;
constexpr std::size_t kDrainAfterAction = 256;

constexpr double kLongestWait = 30.0;

// Whether the focused field offers suggestions; an answer that is not a
// plain true (an error, a time-out) means it does not.
bool offers_suggestions(ScannerState& s, const std::string& session, const browser::SettleLimits& limits) {
  Json params = Json::object();
  params["expression"] = std::string(browser::kSuggestingFieldCheck);
  params["returnByValue"] = true;
  auto r = s.connection.send_command("Runtime.evaluate", params, session, limits.page_command);
  const Json* inner = r ? member(*r, "result") : nullptr;
  const Json* value = inner ? member(*inner, "value") : nullptr;
  return value && value->is_boolean() && value->get<bool>();
}

// The handler of a tool name, with what it is given.
struct ToolEntry {
  std::string_view name;
  HandlerOutcome (*run)(ActionController& c, const Json& action, const Json& mapping);
};

HandlerOutcome run_todo_list(ActionController& c, const Json& action, const Json&) {
  return todo_list_tool(c.todo_file, get_arg(action, "value"));
}
HandlerOutcome run_update_todo(ActionController& c, const Json& action, const Json&) {
  return update_todo_tool(c.todo_file, get_arg(action, "value"));
}
HandlerOutcome run_scratchpad(ActionController& c, const Json& action, const Json&) {
  return scratchpad_tool(c.milestone_file, get_arg(action, "value"));
}
HandlerOutcome run_wait(ActionController&, const Json& action, const Json&) {
  return wait_result(get_arg(action, "value"));
}
HandlerOutcome run_done(ActionController& c, const Json& action, const Json&) {
  // A poisoned state leaves the cursor alone; done itself cannot fail.
  (void)with_scanner(c, [](ScannerState& s) {
    if (s.cursor_enabled) browser::evaluate_in_all_sessions(s, browser::kCursorHideCall);
  });
  return done_result(get_arg(action, "value"));
}

template <PageToolHandler F>
HandlerOutcome page_tool(ActionController& c, const Json& action, const Json&) {
  return F(c, action);
}

namespace t = an::tools;

constexpr std::array<ToolEntry, 16> kTools = {{
    {t::kClick, click_tool},
    {t::kHoldClick, hold_click_tool},
    {t::kInput, input_tool},
    {t::kScroll, scroll_tool},
    {t::kTodoList, run_todo_list},
    {t::kUpdateTodo, run_update_todo},
    {t::kScratchpad, run_scratchpad},
    {t::kKeyboard, page_tool<keyboard_tool>},
    {t::kNewTab, page_tool<new_tab_tool>},
    {t::kSwitchTab, page_tool<switch_tab_tool>},
    {t::kCloseTab, page_tool<close_tab_tool>},
    {t::kUpdateTab, page_tool<update_tab_tool>},
    {t::kNavigateTab, page_tool<navigate_tab_tool>},
    {t::kRunScript, page_tool<run_script_tool>},
    {t::kWait, run_wait},
    {t::kDone, run_done},
}};

// Every tool the model is offered has exactly one handler, and no handler
// waits for a tool the model is never offered.
constexpr bool handlers_match_vocabulary() {
  if (kTools.size() != t::kActionTools.size()) return false;
  for (const auto& tool : t::kActionTools)
    if (std::count_if(kTools.begin(), kTools.end(), [&](const ToolEntry& e) { return e.name == tool.name; }) != 1)
      return false;
  return true;
}
static_assert(handlers_match_vocabulary());

}  // namespace

Json error_record(std::string_view tool, std::string message) {
  Json r = Json::object();
  r["status"] = "error";
  r["tool"] = std::string(tool);
  r["message"] = std::move(message);
  return r;
}

std::string action_tool_name(const Json& action) {
  const Json* type = member(action, "type");
  return type ? json_text_if_truthy(*type) : std::string();
}

Result<Json> route_action(ActionController& c, const Json& action) {
  const std::string name = action_tool_name(action);
  const Json mapping = copy_element_mapping(c);
  if (c.single_tab && t::is_tab_tool(name)) return error_record(name, std::string(kSingleTabRefusal));
  auto entry = std::find_if(kTools.begin(), kTools.end(), [&](const ToolEntry& e) { return e.name == name; });
  if (entry == kTools.end()) return error_record(name, fmt::format("no handler for action '{}'", name));
  HandlerOutcome outcome = entry->run(c, action, mapping);
  if (outcome) return std::move(*outcome);
  if (outcome.error().kind == ErrorKind::Python) return std::unexpected(std::move(outcome.error()));
  return error_record(name, std::move(outcome.error().message));
}

void append_notes(Json& result, const std::vector<std::string>& notes) {
  if (notes.empty() || !result.is_object()) return;
  const std::string* old = string_member(result, "message");
  const std::string_view m = old ? trim_unicode_space(*old) : std::string_view();
  const std::string joined = fmt::format("{}", fmt::join(notes, " "));
  std::string message = m.empty() ? joined : fmt::format("{} Note: {}", m, joined);
  result["message"] = std::move(message);
}

Result<Json> route_action_with_notes(ActionController& c, const Json& action) {
  // A poisoned state only means that nothing is drained and no notes come.
  (void)with_scanner(c, [](ScannerState& s) {
    s.connection.drain_events(kDrainBeforeAction);
    browser::forget_before_action(s);
  });
  auto result = route_action(c, action);
  if (!result) return result;
  auto notes = with_scanner(c, [](ScannerState& s) {
    s.connection.drain_events(kDrainAfterAction);
    return s.connection.take_notices();
  });
  if (notes) append_notes(*result, *notes);
  return result;
}

void settle_after_action(ActionController& c, const Json& result, const browser::SettleLimits& limits) {
  const std::string* status = string_member(result, "status");
  const std::string* tool = string_member(result, "tool");
  if (!status || *status != "success" || !tool || !t::settles_after(*tool)) return;
  // A stop probe that fails does not stop the settle.
  if (auto stop = stop_requested(c.stop_event.get()); stop && *stop) return;
  const auto acted_at = browser::SettleClock::now();
  const std::string script = settle_script(limits.page_quiet.count(), limits.page_cap.count());
  (void)with_scanner(c, [&](ScannerState& s) {
    browser::note_settled_action(s, std::nullopt);
    const std::string bound = s.bound_id();
    if (bound.empty()) return;
    auto session = s.connection.attach_target(bound);
    if (!session) return;
    Json params = Json::object();
    params["expression"] = script;
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    // The page is only given the chance to settle; whatever comes back (the
    // settle text, an error, a time-out) changes nothing.
    (void)s.connection.send_command("Runtime.evaluate", params, *session, limits.page_command);
    if (browser::may_start_search(*tool) && offers_suggestions(s, *session, limits))
      browser::note_settled_action(s, acted_at);
  });
}

Json wait_result(const Json& value) {
  std::optional<double> read;
  if (is_truthy(value)) read = parse_float_text(trim_unicode_space(display_value(value)));
  // Unreadable text and not-a-number both mean the default pause.
  double seconds = read && !std::isnan(*read) ? *read : 1.0;
  seconds = std::clamp(seconds, 0.0, kLongestWait);
  Json r = Json::object();
  r["status"] = "success";
  r["tool"] = "wait";
  r["duration"] = seconds;
  r["message"] = fmt::format("waiting {}s", format_positional_float(seconds));
  return r;
}

Json done_result(const Json& value) {
  std::string summary(trim_unicode_space(json_text_if_truthy(value)));
  if (summary.empty()) summary = "Task completed";
  Json r = Json::object();
  r["status"] = "success";
  r["action"] = "done";
  r["tool"] = "done";
  r["summary"] = std::move(summary);
  return r;
}

}  // namespace an::controller
