#include "browser/page_prep.hpp"

#include <chrono>

#include <fmt/format.h>

#include "browser/launch.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_hooks.hpp"
#include "browser/tab_model.hpp"
#include "browser/tab_numbers.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

constexpr auto kDomTimeout = 5000ms;
constexpr std::size_t kDrainBeforePaint = 256;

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
  if (!is_known_blank_url(entry_text(entry, "url"))) return;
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

namespace {

struct LogoTarget {
  std::string html;  // empty: no logo to paint
  std::string session;
  std::string frame;
  std::string frame_url;
};

// The logo and the bound tab's main frame it would go into.
Result<LogoTarget> logo_target(ScannerState& s) {
  LogoTarget t;
  t.html = read_html_one_line(s.logo_path);
  if (t.html.empty()) return t;
  auto session = bound_session(s);
  if (!session) return std::unexpected(session.error());
  t.session = std::move(*session);
  auto tree = s.connection.send_command("Page.getFrameTree", Json::object(), t.session, kDomTimeout);
  if (!tree) return std::unexpected(tree.error());
  if (tree->is_object()) {
    const Json* ft = tree->contains("frameTree") ? &(*tree)["frameTree"] : nullptr;
    const Json* f = ft && ft->is_object() && ft->contains("frame") ? &(*ft)["frame"] : nullptr;
    if (f && f->is_object()) {
      t.frame = entry_text(*f, "id");
      t.frame_url = entry_text(*f, "url");
    }
  }
  if (t.frame.empty()) return fail(ErrorKind::Scanner, "no frame to render into");
  return t;
}

}  // namespace

std::string logo_paint_script(std::string_view html) {
  Json blank = Json::array();
  for (std::string_view u : kBlankSurfaces) blank.push_back(std::string(u));
  // document.open() in the document the script runs in: the decision and
  // the painting are one task of that document. A page whose policy refuses
  // written markup (the browser's own new-tab page) is asked first, on a
  // scratch document, so that it is never left emptied by a refused write.
  return fmt::format(
      "(function (blank, html) {{"
      " if (blank.indexOf(location.href) < 0 || document.readyState !== \"complete\") return \"left\";"
      " try {{ document.implementation.createHTMLDocument(\"\").write(\"\"); }} catch (e) {{ return \"refused\"; }}"
      " document.open(); document.write(html); document.close(); return \"painted\"; }})({}, {})",
      to_json_text(blank), to_json_text(Json(std::string(html))));
}

Result<std::string> render_logo_page(ScannerState& s) {
  auto t = logo_target(s);
  if (!t) return std::unexpected(t.error());
  if (t->html.empty()) return std::string();
  auto set = s.connection.send_command("Page.setDocumentContent", Json{{"frameId", t->frame}, {"html", t->html}},
                                       t->session, kDomTimeout);
  if (!set) return std::unexpected(set.error());
  return std::string();
}

namespace {

// Paints a blank page that refuses written markup through the document's
// DevTools node instead. The node id names the document it was read from:
// once a navigation commits another document, the id is void and the
// command fails rather than paint over the new page.
Result<std::string> paint_through_dom(ScannerState& s, const LogoTarget& t) {
  auto& c = s.connection;
  auto doc = c.send_command("DOM.getDocument", Json{{"depth", 0}}, t.session, kDomTimeout);
  if (!doc) return std::unexpected(doc.error());
  const Json* root = member(*doc, "root");
  const std::int64_t node = root ? node_id_of(*root) : 0;
  const std::string* url = root ? string_member(*root, "documentURL") : nullptr;
  c.drain_events(kDrainBeforePaint);
  if (node == 0 || !url || !is_known_blank_url(*url) || c.navigation_pending().contains(t.session))
    return std::string();
  auto set = c.send_command("DOM.setOuterHTML", Json{{"nodeId", node}, {"outerHTML", t.html}}, t.session, kDomTimeout);
  if (!set) return std::unexpected(set.error());
  return std::string();
}

}  // namespace

Result<std::string> paint_logo_if_blank(ScannerState& s) {
  auto& c = s.connection;
  // Navigation events waiting on the socket count before the decision.
  c.drain_events(kDrainBeforePaint);
  auto t = logo_target(s);
  if (!t) return std::unexpected(t.error());
  if (t->html.empty()) return std::string();
  if (c.navigation_pending().contains(t->session) || !is_known_blank_url(t->frame_url)) return std::string();
  Json params = Json::object();
  params["expression"] = logo_paint_script(t->html);
  params["returnByValue"] = true;
  auto painted = c.send_command("Runtime.evaluate", params, t->session, kDomTimeout);
  if (!painted) return std::unexpected(painted.error());
  const Json* result = member(*painted, "result");
  const std::string* outcome = result ? string_member(*result, "value") : nullptr;
  if (member(*painted, "exceptionDetails") || !outcome)
    return fail(ErrorKind::Scanner, "the start page could not be painted");
  if (*outcome == "refused") return paint_through_dom(s, *t);
  return std::string();
}

void offer_start_page(ScannerState& s) { (void)paint_logo_if_blank(s); }

}  // namespace an::browser
