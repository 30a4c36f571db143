#include "browser/page_prep.hpp"

#include <chrono>

#include "browser/launch.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_hooks.hpp"
#include "browser/tab_numbers.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto kDomTimeout = 5000ms;

std::int64_t node_id_of(const Json& v) {
  if (!v.is_object()) return 0;
  auto it = v.find("nodeId");
  if (it == v.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

// Removing and re-setting the icon link's href makes the browser fetch the
// icon of a page painted in place (the logo page keeps the blank address).
void refresh_favicon(ScannerState& s, const Json& entry, const std::string& session) {
  if (entry.is_object()) {
    auto icon = entry.find("faviconUrl");
    if (icon != entry.end() && is_truthy(*icon)) return;
  }
  if (!is_blank_url(entry_text(entry, "url"))) return;
  auto& c = s.connection;
  auto doc = c.send_command("DOM.getDocument", Json{{"depth", 0}}, session, kDomTimeout);
  if (!doc) return;
  std::int64_t root = doc->is_object() && doc->contains("root") ? node_id_of((*doc)["root"]) : 0;
  auto found = c.send_command("DOM.querySelector", Json{{"nodeId", root}, {"selector", "link[rel~=icon]"}}, session,
                              kDomTimeout);
  if (!found) return;
  std::int64_t icon = node_id_of(*found);
  if (icon == 0) return;
  auto attrs = c.send_command("DOM.getAttributes", Json{{"nodeId", icon}}, session, kDomTimeout);
  if (!attrs || !attrs->is_object() || !attrs->contains("attributes") || !(*attrs)["attributes"].is_array()) return;
  const Json& list = (*attrs)["attributes"];
  std::string href;
  bool have = false;
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    if (list[i].is_string() && list[i].get_ref<const std::string&>() == "href") {
      if (list[i + 1].is_string()) href = list[i + 1].get<std::string>();
      have = true;
      break;
    }
  }
  if (!have || href.empty()) return;
  if (!c.send_command("DOM.removeAttribute", Json{{"nodeId", icon}, {"name", "href"}}, session, kDomTimeout)) return;
  (void)c.send_command("DOM.setAttributeValue", Json{{"nodeId", icon}, {"name", "href"}, {"value", href}}, session,
                       kDomTimeout);
}

}  // namespace

void prepare_page_targets(ScannerState& s) {
  const std::string& overlay = overlay_script(s);
  if (overlay.empty()) return;
  auto& c = s.connection;
  if (c.epoch() != s.epoch_seen) {
    s.injected_sessions.clear();
    s.epoch_seen = c.epoch();
  }
  std::vector<Json> entries = list_pages(s.port);
  if (s.single_tab) {
    const std::string& bound = s.bound_id();
    std::erase_if(entries, [&](const Json& e) { return entry_text(e, "id") != bound; });
  }
  c.drain_events(500);
  for (const Json& entry : entries) {
    std::string id = entry_text(entry, "id");
    if (id.empty()) continue;
    auto session = c.attach_target(id);
    if (!session) {
      c.forget_target_session(id);
      continue;
    }
    if (!s.injected_sessions.contains(*session)) {
      (void)c.send_command_nowait("Page.enable", Json::object(), *session);
      (void)c.send_command_nowait("Page.addScriptToEvaluateOnNewDocument", Json{{"source", overlay}}, *session);
      (void)c.send_command_nowait("Runtime.evaluate", Json{{"expression", overlay}, {"returnByValue", true}}, *session);
      s.injected_sessions.emplace(*session, id);
    }
    if (id == s.bound_id()) refresh_favicon(s, entry, *session);
  }
}

Result<std::string> render_logo_page(ScannerState& s) {
  std::string html = read_html_one_line(s.logo_path);
  if (html.empty()) return std::string();
  if (s.bound_id().empty()) return fail(ErrorKind::Scanner, std::string(kNoTabText));
  auto& c = s.connection;
  auto session = c.attach_target(s.bound_id());
  if (!session) return std::unexpected(session.error());
  auto tree = c.send_command("Page.getFrameTree", Json::object(), *session, 5000ms);
  if (!tree) return std::unexpected(tree.error());
  std::string frame;
  if (tree->is_object()) {
    const Json* ft = tree->contains("frameTree") ? &(*tree)["frameTree"] : nullptr;
    const Json* f = ft && ft->is_object() && ft->contains("frame") ? &(*ft)["frame"] : nullptr;
    if (f && f->is_object()) frame = entry_text(*f, "id");
  }
  if (frame.empty()) return fail(ErrorKind::Scanner, "no frame to render into");
  auto set = c.send_command("Page.setDocumentContent", Json{{"frameId", frame}, {"html", html}}, *session, 5000ms);
  if (!set) return std::unexpected(set.error());
  return std::string();
}

}  // namespace an::browser
