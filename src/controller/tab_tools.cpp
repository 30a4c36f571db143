/*
 * Carries out the tab tools and the pure checks behind them. Each tool first reads and checks its
 * argument without the browser (address scheme, tab number, move), then runs its browser steps in
 * one with_scanner call, and finally extends the record() base into its success record. A failure
 * inside the scanner step returns at once and keeps whatever the earlier steps already changed.
 * navigate_tab reads the bound tab's address in one scanner call and moves in a second, so the
 * label names the page being left.
 */
#include "controller/tab_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "browser/devtools_http.hpp"
#include "browser/navigation.hpp"
#include "browser/page_cursor.hpp"
#include "browser/page_prep.hpp"
#include "browser/tab_model.hpp"
#include "browser/tab_numbers.hpp"
#include "controller/coerce.hpp"
#include "lib/unicode.hpp"

namespace an::controller {

using browser::ScannerState;
using browser::url_as_parsed;

namespace {

constexpr std::string_view kLastTabText = "cannot close the last tab - navigate it instead";
constexpr std::string_view kNotClosedText = "tab did not close";
constexpr std::string_view kNoUrlText = "update_tab needs a url in `value`";
constexpr std::string_view kNoHistoryText = "could not read the tab's history";

// The tab number of `id`, checked against the last tab list.
Result<std::int64_t> listed_tab_number(ActionController& c, const Json& id) {
  // A value that is not an integer is refused before the scanner is touched; the number is then
  // judged against the count of the last listed tabs.
  auto n = json_as_int(id);
  if (!n) return tool_failure(invalid_tab_number_text(id));
  auto complaint = with_scanner(c, [&](ScannerState& s) {
    return browser::tab_number_complaint(*n, s.listed_tab_ids.size());
  });
  // Outer error: the scanner step itself failed, passed on unchanged.
  if (!complaint) return std::unexpected(complaint.error());
  // Inner value: a complaint about the number, returned to the model as a tool failure.
  if (*complaint) return tool_failure(std::move(**complaint));
  return *n;
}

// The shared start of every success record; each tool adds its own fields.
Json record(std::string_view tool) {
  Json r = Json::object();
  r["status"] = "success";
  r["tool"] = std::string(tool);
  return r;
}

// Moves the bound tab one step through its history and waits until the
// move has finished.
Status move_in_history(ScannerState& s, const std::string& session, int step, const TabTimes& times) {
  auto& c = s.connection;
  auto history = c.send_command("Page.getNavigationHistory", Json::object(), session, times.history);
  if (!history) return std::unexpected(history.error());
  auto entry = history_entry_id(*history, step);
  if (!entry) return std::unexpected(entry.error());
  // Load events are dropped after the history read and before the move is sent, so that events the
  // move itself raises stay for the wait below.
  browser::drop_load_events(c, session);
  auto moved = c.send_command("Page.navigateToHistoryEntry", Json{{"entryId", *entry}}, session, times.command);
  if (!moved) return std::unexpected(moved.error());
  // The main frame's id is the tab's target id.
  browser::wait_for_history_move(c, session, s.bound_id(), times.load);
  return {};
}

Status reload(ScannerState& s, const std::string& session, const TabTimes& times) {
  auto& c = s.connection;
  browser::drop_load_events(c, session);
  auto reloaded = c.send_command("Page.reload", Json::object(), session, times.command);
  if (!reloaded) return std::unexpected(reloaded.error());
  browser::wait_for_load_event(c, session, times.load);
  return {};
}

}  // namespace

// ------------------------------------------------------------ pure parts

bool opens_local_file(std::string_view url) {
  std::string seen = url_as_parsed(url);
  std::string_view rest = seen;
  for (;;) {
    if (rest.starts_with("file:")) return true;
    if (!rest.starts_with("view-source:")) return false;
    rest.remove_prefix(std::string_view("view-source:").size());
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 0x20) rest.remove_prefix(1);
  }
}

bool is_web_address(std::string_view url) {
  // An empty address counts as the blank page, which new_tab opens as its start page.
  if (url.empty()) return true;  // the blank page
  const auto scheme = address_scheme(url);
  if (!scheme) return false;
  if (*scheme == "http" || *scheme == "https") return true;
  if (*scheme != "about") return false;
  // about:blank, also with a query or a fragment, is the blank page. Only
  // the scheme may be in any case: the browser blocks "about:BLANK" and
  // every other about: page, and shows about:blank#blocked instead.
  const std::string seen = browser::url_as_read(url);
  std::string_view page = std::string_view(seen).substr(std::string_view("about:").size());
  // Only the part before any '?' or '#' is compared: "about:blank#top" gives "blank" and passes,
  // "about:blanket" does not.
  return page.substr(0, page.find_first_of("?#")) == "blank";
}

std::string local_file_refusal(std::string_view tool) {
  return fmt::format("local files cannot be opened - `{}` loads web addresses only (http or https)", tool);
}

std::string address_refusal(std::string_view tool, std::string_view url) {
  if (opens_local_file(url)) return local_file_refusal(tool);
  const auto scheme = address_scheme(url);
  // No readable scheme, so the refusal cannot name one.
  if (!scheme) return fmt::format("this address cannot be opened - `{}` loads web addresses only (http or https)", tool);
  return fmt::format("{}: addresses cannot be opened - `{}` loads web addresses only (http or https)", *scheme, tool);
}

std::string invalid_tab_number_text(const Json& id) {
  return fmt::format("'{}' is not a valid tab number", display_value(id));
}

Result<std::string> parse_tab_move(const Json& value) {
  if (!value.is_null()) {
    // Matched after trimming and lower-casing, so " Back " becomes "back"; a null value skips
    // straight to the refusal.
    std::string move = unicode_lower(trim_unicode_space(display_value(value)));
    if (move == "back" || move == "forward" || move == "reload") return move;
  }
  return tool_failure(
      fmt::format("'{}' is not a tab move — use one of back, forward, reload", display_value(value)));
}

Result<std::int64_t> history_entry_id(const Json& history, int step) {
  const Json* current = member(history, "currentIndex");
  const Json* entries = member(history, "entries");
  if (!current || !current->is_number_integer() || !entries || !entries->is_array())
    return tool_failure(std::string(kNoHistoryText));
  // An unsigned index past the signed range is as far off as it gets.
  const std::int64_t index = current->is_number_unsigned() && current->get<std::uint64_t>() > INT64_MAX
                                 ? INT64_MAX
                                 : current->get<std::int64_t>();
  const std::int64_t target = index == INT64_MAX && step > 0 ? index : index + step;
  // With currentIndex 2 and three entries, a forward step gives 3, which is not below 3, so the
  // forward refusal follows; a step that ends below 0 gives the back refusal.
  if (target < 0 || target >= static_cast<std::int64_t>(entries->size())) {
    return tool_failure(step < 0 ? "no page to go back to - this tab is at the start of its history"
                                 : "no page to go forward to - this tab is at the end of its history");
  }
  // The target entry is in range but may still lack an integer id.
  const Json* id = member((*entries)[static_cast<std::size_t>(target)], "id");
  if (!id || !id->is_number_integer()) return tool_failure(no_history_id_error());
  return id->get<std::int64_t>();
}

std::string new_tab_message(std::string_view url) {
  return fmt::format("opened a new tab on {}", url.empty() ? std::string_view("a blank page") : url);
}

std::string new_tab_load_failure(std::string_view failure, std::optional<std::size_t> number) {
  // No number when the new tab was not found in the listed ids.
  if (!number) return fmt::format("{}. The new tab stays open and is the current tab", failure);
  return fmt::format("{}. The new tab stays open as tab [{}] and is the current tab", failure, *number);
}

std::string navigate_tab_message(std::string_view move, std::string_view label) {
  if (move == "reload") return fmt::format("reloaded {}", label);
  return fmt::format(
      "went {} from {}. The tab is on a different page now — read the new element_tree before acting.", move, label);
}

// ------------------------------------------------------------ the tools

HandlerOutcome new_tab_tool(ActionController& c, const Json& action) {
  const std::string url = browser::normalize_url(get_arg(action, "value"));
  // The address is normalized first, so the scheme check judges what will actually be loaded.
  if (!is_web_address(url)) return tool_failure(address_refusal("new_tab", url));
  auto opened = with_scanner(c, [&](ScannerState& s) -> Status {
    auto target = browser::open_target(s.port);
    if (!target) return std::unexpected(target.error());
    if (auto bound = browser::switch_to_tab(s, *target); !bound) return bound;
    // Rebuilt right after binding, before any page load, so the tab list shows the new tab even
    // when its load fails.
    s.all_tabs_text = browser::build_all_tabs_text(s);
    // The tab is open and bound whatever becomes of its start page: a
    // failed painting must not send the model to open another.
    if (url.empty()) {
      browser::offer_start_page(s);
      return {};
    }
    auto session = browser::bound_session(s);
    if (!session) return std::unexpected(session.error());
    auto loaded = browser::navigate_to(s.connection, *session, url);
    if (!loaded) {
      // The tab stays open and bound whatever became of its first load, as
      // it does when the start page is not painted: closing it would be a
      // second change that can fail on its own. The model is told where it
      // now stands instead.
      std::optional<std::size_t> number;
      const auto& ids = s.listed_tab_ids;
      // Tab numbers are 1-based positions in the listed ids: the third id is tab [3].
      if (auto at = std::find(ids.begin(), ids.end(), *target); at != ids.end())
        number = static_cast<std::size_t>(at - ids.begin()) + 1;
      loaded.error().message = new_tab_load_failure(loaded.error().message, number);
    }
    return loaded;
  });
  if (!opened) return std::unexpected(opened.error());
  Json r = record("new_tab");
  r["url"] = url;
  r["message"] = new_tab_message(url);
  return r;
}

HandlerOutcome switch_tab_tool(ActionController& c, const Json& action) {
  auto number = listed_tab_number(c, get_arg(action, "id"));
  if (!number) return std::unexpected(number.error());
  auto switched = with_scanner(c, [&](ScannerState& s) -> Status {
    // The number was checked against the last list outside; here it is turned into a target id.
    auto target = browser::resolve_tab_number(s, *number);
    if (!target) return std::unexpected(target.error());
    if (auto bound = browser::switch_to_tab(s, *target); !bound) return bound;
    auto session = browser::bound_session(s);
    if (!session) return std::unexpected(session.error());
    // A tab still loading its page is read only once the page is there.
    if (s.connection.navigation_pending().contains(*session)) browser::wait_for_load_event(s.connection, *session);
    return {};
  });
  if (!switched) return std::unexpected(switched.error());
  Json r = record("switch_tab");
  r["id"] = *number;
  r["message"] = fmt::format("switched to tab [{}]", *number);
  return r;
}

HandlerOutcome close_tab_tool(ActionController& c, const Json& action) {
  auto number = listed_tab_number(c, get_arg(action, "id"));
  if (!number) return std::unexpected(number.error());
  auto closed = with_scanner(c, [&](ScannerState& s) -> Status {
    auto target = browser::resolve_tab_number(s, *number);
    if (!target) return std::unexpected(target.error());
    // Counts the agent's tabs before closing, so the last one is never closed.
    if (browser::list_agent_tabs(s).size() <= 1) return tool_failure(std::string(kLastTabText));
    // Decided before the close; an empty bound id never matches a target.
    const bool was_bound = !s.bound_id().empty() && s.bound_id() == *target;
    auto gone = browser::close_target(s.port, *target);
    if (!gone) return std::unexpected(gone.error());
    // The close request went through but reported the tab as not closed.
    if (!*gone) return tool_failure(std::string(kNotClosedText));
    s.connection.forget_target_session(*target);
    if (was_bound) {
      std::vector<std::string> open_ids;
      // Open ids are read again after the close, so the choice of the next tab sees the tab as
      // gone; when no tab is chosen, nothing is bound anew.
      for (const Json& page : browser::list_pages(s.port)) open_ids.push_back(browser::entry_text(page, "id"));
      if (auto next = tab_to_bind_after_close(s.listed_tab_ids, *number, *target, open_ids)) {
        if (auto bound = browser::switch_to_tab(s, *next); !bound) return bound;
      }
    }
    // Rebuilt whether or not another tab was bound.
    s.all_tabs_text = browser::build_all_tabs_text(s);
    return {};
  });
  if (!closed) return std::unexpected(closed.error());
  Json r = record("close_tab");
  r["id"] = *number;
  r["message"] = fmt::format(
      "closed tab [{}]. The remaining tabs are re-numbered — read the fresh <all_tabs> in the next input before any "
      "other tab action.",
      *number);
  return r;
}

HandlerOutcome update_tab_tool(ActionController& c, const Json& action) {
  const std::string url = browser::normalize_url(get_arg(action, "value"));
  // Unlike new_tab, an empty address is refused here rather than taken as the blank page.
  if (url.empty()) return tool_failure(std::string(kNoUrlText));
  if (!is_web_address(url)) return tool_failure(address_refusal("update_tab", url));
  auto loaded = with_scanner(c, [&](ScannerState& s) -> Status {
    auto session = browser::bound_session(s);
    if (!session) return std::unexpected(session.error());
    return browser::navigate_to(s.connection, *session, url);
  });
  if (!loaded) return std::unexpected(loaded.error());
  Json r = record("update_tab");
  r["url"] = url;
  r["message"] = fmt::format("navigated the current tab to {}", url);
  return r;
}

// The default waits of TabTimes.
HandlerOutcome navigate_tab_tool(ActionController& c, const Json& action) { return navigate_tab_tool(c, action, {}); }

HandlerOutcome navigate_tab_tool(ActionController& c, const Json& action, const TabTimes& times) {
  auto move = parse_tab_move(get_arg(action, "value"));
  if (!move) return std::unexpected(move.error());
  // The address is read before the move, so the label names the page the tab is leaving.
  auto url = with_scanner(c, [](ScannerState& s) { return browser::bound_tab_url(s); });
  if (!url) return std::unexpected(url.error());
  const std::string label = url->empty() ? std::string("the current tab") : *url;
  auto moved = with_scanner(c, [&](ScannerState& s) -> Status {
    auto session = browser::bound_session(s);
    if (!session) return std::unexpected(session.error());
    if (*move == "reload") return reload(s, *session, times);
    // "back" steps -1 through history, "forward" +1.
    return move_in_history(s, *session, *move == "back" ? -1 : 1, times);
  });
  if (!moved) return std::unexpected(moved.error());
  Json r = record("navigate_tab");
  r["value"] = *move;
  r["url"] = label;
  r["message"] = navigate_tab_message(*move, label);
  return r;
}

}  // namespace an::controller
