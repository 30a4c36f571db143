#include "browser/tab_model.hpp"

#include <chrono>

#include <fmt/format.h>

#include "browser/launch.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_cursor.hpp"
#include "browser/page_prep.hpp"
#include "browser/tab_numbers.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

// Binds a freshly chosen tab; the next scan enables its domains again.
void bind(ScannerState& s, std::string id) {
  s.bound_target_id = std::move(id);
  s.bound_opener_id.clear();
  s.enabled_sessions.clear();
}

// The tab that opened `target_id`, or "" (none, or it cannot be read).
std::string opener_of(CdpConnection& c, const std::string& target_id) {
  auto info = c.send_command("Target.getTargetInfo", Json{{"targetId", target_id}}, std::nullopt, 5000ms);
  if (!info) return {};
  const Json* target = member(*info, "targetInfo");
  const std::string* opener = target ? string_member(*target, "openerId") : nullptr;
  return opener ? *opener : std::string();
}

// The tab to look at once the bound tab closed by itself: its opener when
// still open, else the neighbour close_tab would bind; "" when no other tab
// is open (or only the agent's own tab counts).
std::string successor_of_closed_tab(const ScannerState& s, const std::vector<const Json*>& pages) {
  if (s.single_tab || !s.bound_target_id) return {};
  std::vector<std::string> open_ids;
  for (const Json* e : pages)
    if (std::string id = entry_text(*e, "id"); !id.empty() && id != *s.bound_target_id) open_ids.push_back(id);
  return tab_to_bind_after_loss(s.listed_tab_ids, *s.bound_target_id, s.bound_opener_id, open_ids).value_or("");
}

}  // namespace

Result<std::string> bound_session(ScannerState& s) {
  const std::string& bound = s.bound_id();
  if (bound.empty()) return fail(ErrorKind::Scanner, std::string(kNoTabText));
  return s.connection.attach_target(bound);
}

Status refresh_tabs(ScannerState& s) {
  // A tab opened here shows its blank page whatever the list says of it.
  bool opened = false;
  if (s.bound_target_id && s.connection.take_crashed_target(*s.bound_target_id)) {
    if (auto r = recreate_bound_tab(s); !r) return r;
    opened = true;
  }

  auto listed = devtools_request(s.port, "/json/list", "GET");
  if (!listed) return std::unexpected(listed.error());
  if (!listed->is_array())
    return failf(ErrorKind::Scanner, "/json/list on port {} did not answer with a list: {}", s.port,
                 to_json_text(*listed));
  std::vector<const Json*> pages;
  for (const auto& e : *listed)
    if (e.is_object() && e.contains("type") && e["type"].is_string() && e["type"].get_ref<const std::string&>() == "page")
      pages.push_back(&e);

  bool keep = false;
  if (s.bound_target_id)
    for (const Json* e : pages)
      if (entry_text(*e, "id") == *s.bound_target_id) keep = true;
  // A tab that closed itself can stay listed for a moment while it goes.
  if (keep && s.connection.target_closed(*s.bound_target_id)) keep = false;

  if (!keep) {
    // A bound tab that went away is followed to the tab the user would look
    // at next, never to a new one.
    std::string chosen = successor_of_closed_tab(s, pages);
    if (chosen.empty() && !s.single_tab) {
      for (const Json* e : pages) {
        // An empty url is a page committing, not a blank tab.
        if (!is_known_blank_url(entry_text(*e, "url"))) continue;
        chosen = entry_text(*e, "id");
        break;
      }
    }
    if (chosen.empty()) {
      auto target = open_target(s.port);
      if (!target) return std::unexpected(target.error());
      chosen = std::move(*target);
      opened = true;
    }
    bind(s, std::move(chosen));
  }

  if (opened || is_known_blank_url(bound_tab_url(s))) offer_start_page(s);
  prepare_page_targets(s);
  return {};
}

Status recreate_bound_tab(ScannerState& s) {
  std::optional<std::string> old = std::exchange(s.bound_target_id, std::nullopt);
  if (old) {
    (void)close_target(s.port, *old);
    s.connection.forget_target_session(*old);
    std::erase_if(s.injected_sessions, [&](const auto& kv) { return kv.second == *old; });
  }
  s.enabled_sessions.clear();
  auto opened = open_target(s.port);
  if (!opened) return std::unexpected(opened.error());
  s.bound_target_id = std::move(*opened);
  s.bound_opener_id.clear();
  return {};
}

Status switch_to_tab(ScannerState& s, const std::string& target_id) {
  if (!is_target_listed(s.port, target_id)) return fail(ErrorKind::Scanner, "that tab is no longer open");
  s.bound_target_id = target_id;
  s.bound_opener_id.clear();
  if (!target_id.empty()) {
    if (auto session = s.connection.attach_target(target_id))
      (void)s.connection.send_command("Page.bringToFront", Json::object(), *session, 5000ms);
    s.bound_opener_id = opener_of(s.connection, target_id);
  }
  prepare_page_targets(s);
  return {};
}

std::vector<Json> list_agent_tabs(const ScannerState& s) {
  std::vector<Json> pages = list_pages(s.port);
  if (s.single_tab) {
    const std::string& bound = s.bound_id();
    std::erase_if(pages, [&](const Json& e) { return entry_text(e, "id") != bound; });
  }
  return pages;
}

std::string build_all_tabs_text(ScannerState& s) {
  std::string bound = s.bound_id();
  std::vector<Json> entries = list_agent_tabs(s);
  return number_tabs(entries, bound, s.single_tab, s.tab_order, s.listed_tab_ids);
}

bool bound_tab_gone(ScannerState& s) {
  const std::string& bound = s.bound_id();
  if (bound.empty()) return false;
  return s.connection.target_closed(bound) || !is_target_listed(s.port, bound);
}

Result<std::string> resolve_tab_number(const ScannerState& s, std::int64_t number) {
  auto id = listed_tab_id(number, s.listed_tab_ids);
  if (!id) return id;
  if (!is_target_listed(s.port, *id)) return fail(ErrorKind::Scanner, closed_tab_text(number));
  return id;
}

}  // namespace an::browser
