/*
 * Adapts the browser connection to the scanner's ScanChannel and runs one scan of the bound tab
 * for the scanner state. scan_page refreshes the tabs, attaches to the bound target and enables
 * its domains once per session. It then hands build_element_tree a request with the state's frame
 * table, config and long-lived parsers, and copies the result back into the state: url, filtered
 * tree text, base64 images, the element mapping with entry boxes, the tabs text and the scan
 * count.
 */
#include "tree/scan_page.hpp"

#include <chrono>
#include <memory>

#include "browser/page_cursor.hpp"
#include "browser/settle_rules.hpp"
#include "browser/tab_model.hpp"
#include "tree/mapping.hpp"
#include "tree/marks.hpp"

namespace an::tree {

using namespace std::chrono_literals;

Result<std::string> ConnectionChannel::send_raw(std::string_view method, const Json& params,
                                                std::optional<std::string_view> session,
                                                std::chrono::milliseconds timeout) {
  auto r = c_.send_raw(method, params, session, timeout);
  if (!r) return std::unexpected(r.error());
  return std::move(r->bytes);  // keeps its capacity, and so simdjson's padding
}

Result<std::string> scan_page(browser::ScannerState& s) {
  if (auto r = browser::refresh_tabs(s); !r) return std::unexpected(r.error());
  browser::restore_cursor(s);
  const bool marks = s.marks;
  Json config = s.element_config;
  const std::string& bound = s.bound_id();
  // Without a bound tab the scan fails with the fixed no-tab text as its error.
  if (bound.empty()) return fail(ErrorKind::Scanner, std::string(browser::kNoTabText));
  auto session = s.connection.attach_target(bound);
  if (!session) return std::unexpected(session.error());

  // The domains are enabled only once per session id; a session already in the set skips this
  // step.
  if (!s.enabled_sessions.contains(*session)) {
    for (const char* method : {"Page.enable", "DOM.enable", "Accessibility.enable", "Network.enable"}) {
      auto r = s.connection.send_command(method, Json::object(), *session, kScanTimeout);
      const std::string_view m = method;
      // Only a failed Page or DOM enable ends the scan; an Accessibility or Network failure is let
      // pass, and the session is still marked enabled.
      if (!r && (m == "Page.enable" || m == "DOM.enable")) return std::unexpected(r.error());
    }
    s.enabled_sessions.insert(*session);
  }

  const browser::SettleCue cue = browser::take_settle_cue(s);

  ConnectionChannel channel(s.connection);
  // The parsers are made on the first scan and kept in the state, so that later scans reuse their
  // grown buffers.
  if (!s.scan_buffers) s.scan_buffers = std::make_shared<ScanBuffers>();
  ScanRequest request{&channel, *session, std::move(config), &s.connection.frame_targets(), cue.typed_at,
                      static_cast<ScanBuffers*>(s.scan_buffers.get())};
  auto result = build_element_tree(request, marks);
  if (!result) return std::unexpected(result.error());

  s.current_url = result->url;
  s.tree_text = filter_landmark_lines(result->text);
  // An empty capture is no image at all.
  s.annotated_image = result->model_jpeg.empty() ? std::nullopt : std::optional(base64_encode(result->model_jpeg));
  s.raw_image = result->raw_jpeg.empty() ? std::nullopt : std::optional(base64_encode(result->raw_jpeg));
  browser::restore_cursor(s);
  // The mapping is built from the filtered text, so it must come after the filter.
  s.element_mapping = build_element_mapping(s.tree_text);
  s.dpr = result->dpr == 0 ? 1.0 : result->dpr;
  // Entry boxes go in only after s.dpr is set, since they are added with it.
  add_entry_boxes(s.element_mapping, result->entries, s.dpr);
  s.all_tabs_text = browser::build_all_tabs_text(s);
  ++s.scan_count;
  return scan_summary(*result);
}

}  // namespace an::tree
