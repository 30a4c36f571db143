#include "browser/navigation.hpp"

#include <deque>
#include <thread>
#include <unordered_set>
#include <vector>

#include "lib/unicode.hpp"

namespace an::browser {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLoadEvent = "Page.loadEventFired";
constexpr std::string_view kStartedLoading = "Page.frameStartedLoading";
constexpr std::string_view kStoppedLoading = "Page.frameStoppedLoading";

bool session_attached(const CdpConnection& c, const std::string& session_id) {
  for (const auto& [target, session] : c.target_sessions())
    if (session == session_id) return true;
  return false;
}

// The session's buffered load and frame-loading events, oldest first,
// removed from the buffer; the other events keep their order.
std::vector<Json> take_load_progress(CdpConnection& c, const std::string& session_id) {
  std::vector<Json> taken;
  std::deque<Json> rest;
  for (auto& e : c.events()) {
    const std::string* method = string_member(e, "method");
    const std::string* session = string_member(e, "sessionId");
    bool ours = method && session && *session == session_id &&
                (*method == kLoadEvent || *method == kStartedLoading || *method == kStoppedLoading);
    if (ours) taken.push_back(std::move(e));
    else rest.push_back(std::move(e));
  }
  c.events() = std::move(rest);
  return taken;
}

std::string frame_of(const Json& event) {
  const Json* params = member(event, "params");
  const std::string* id = params ? string_member(*params, "frameId") : nullptr;
  return id ? *id : std::string();
}

}  // namespace

std::string url_as_read(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  for (char ch : url) {
    if (ch == '\t' || ch == '\n' || ch == '\r') continue;
    out.push_back(ch);
  }
  return out;
}

std::string url_as_parsed(std::string_view url) { return ascii_lowered(url_as_read(url)); }

std::optional<std::string> address_scheme(std::string_view url) {
  std::string seen = url_as_parsed(url);
  auto alpha = [](char ch) { return ch >= 'a' && ch <= 'z'; };
  if (seen.empty() || !alpha(seen.front())) return std::nullopt;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const char ch = seen[i];
    if (ch == ':') return seen.substr(0, i);
    if (!alpha(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Whether the text before its first ':' is a scheme rather than a host
// followed by its port (digits, then the end or the path, query or fragment).
bool names_scheme(std::string_view text) {
  const auto scheme = address_scheme(text);
  if (!scheme) return false;
  const std::string seen = url_as_parsed(text);
  std::string_view rest = std::string_view(seen).substr(scheme->size() + 1);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const bool port = digits != 0 && (digits == std::string_view::npos || std::string_view("/?#").find(rest[digits]) !=
                                                                            std::string_view::npos);
  return !port;
}

}  // namespace

std::string normalize_url(const Json& value) {
  if (value.is_null()) return {};
  std::string shown = display_value(value);
  std::string text(trim_unicode_space(shown));
  if (text.empty() || text.find("://") != std::string::npos || names_scheme(text)) return text;
  return "https://" + text;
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

void drop_load_events(CdpConnection& c, const std::string& session_id) {
  c.drain_events(256);
  (void)take_load_progress(c, session_id);
}

void wait_for_history_move(CdpConnection& c, const std::string& session_id, const std::string& main_frame_id,
                           std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unordered_set<std::string> loading;  // frames that started loading since the move
  // Whether the events seen so far end the move.
  auto finished = [&] {
    for (const Json& e : take_load_progress(c, session_id)) {
      const std::string& method = e["method"].get_ref<const std::string&>();
      if (method == kLoadEvent) return true;
      std::string frame = frame_of(e);
      if (method == kStartedLoading) {
        loading.insert(frame);
      } else if (frame == main_frame_id || (loading.erase(frame) > 0 && loading.empty())) {
        return true;
      }
    }
    return false;
  };
  for (;;) {
    if (finished()) return;
    if (std::chrono::steady_clock::now() >= deadline || !c.connected() || !session_attached(c, session_id)) return;
    c.drain_events(250);
    if (finished()) return;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace an::browser
