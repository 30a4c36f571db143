#include "browser/navigation.hpp"

#include <thread>

#include "lib/unicode.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLoadEvent = "Page.loadEventFired";

bool session_attached(const CdpConnection& c, const std::string& session_id) {
  for (const auto& [target, session] : c.target_sessions())
    if (session == session_id) return true;
  return false;
}

}  // namespace

std::string normalize_url(const Json& value) {
  if (value.is_null()) return {};
  std::string shown = display_value(value);
  std::string text(trim_unicode_space(shown));
  if (!text.empty() && text.find("://") == std::string::npos) return "https://" + text;
  return text;
}

Status navigate_to(CdpConnection& c, const std::string& session_id, const std::string& url) {
  // A load event from before the navigation must not end the wait.
  (void)c.take_events(kLoadEvent, session_id);
  auto reply = c.send_command("Page.navigate", Json{{"url", url}}, session_id, 10000ms);
  if (!reply) return std::unexpected(reply.error());
  bool new_document = false;
  if (reply->is_object()) {
    auto err = reply->find("errorText");
    if (err != reply->end() && err->is_string() && !err->get_ref<const std::string&>().empty())
      return failf(ErrorKind::Scanner, "could not load {}: {}", url, err->get_ref<const std::string&>());
    // The browser names a loader only for a navigation that loads a new
    // document. One within the page (to a fragment) or one that became a
    // download never fires a load event: waiting for it would only hold the
    // scanner for the whole load wait.
    auto loader = reply->find("loaderId");
    auto download = reply->find("isDownload");
    new_document = loader != reply->end() && loader->is_string() && !loader->get_ref<const std::string&>().empty() &&
                   !(download != reply->end() && download->is_boolean() && download->get<bool>());
  }
  if (new_document) wait_for_load_event(c, session_id);
  return {};
}

void wait_for_load_event(CdpConnection& c, const std::string& session_id, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!c.take_events(kLoadEvent, session_id).empty()) return;
    if (std::chrono::steady_clock::now() >= deadline || !c.connected() || !session_attached(c, session_id)) return;
    c.drain_events(250);
    if (!c.take_events(kLoadEvent, session_id).empty()) return;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace an::browser
