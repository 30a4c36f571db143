// The DevTools messages the browser sends, one per line: the head reader
// that classifies each, the parse with its surrogate repair, and the event
// routing that keeps sessions, frames, crashes and notices.
#include "browser/cdp_connection.hpp"
#include "browser/cdp_message.hpp"
#include "fuzz_target.hpp"
#include "lib/unicode.hpp"

using namespace an::browser;

AN_FUZZ_TARGET(cdp_message) {
  std::string_view input = an::fuzz::bytes(data, size);
  (void)parse_ws_url(input);
  // Never connected: routing never writes, and a dialog (which would be
  // answered over the socket) is left out below.
  CdpConnection c(1);
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    std::string text(input.substr(0, nl));
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);

    MessageHead head;
    if (!read_message_head(text, head)) continue;
    std::string copy = text;
    an::repair_lone_surrogates(copy);
    if (copy.size() != text.size()) __builtin_trap();  // repairs keep the length
    auto value = parse_message(text);
    if (!value || !head.method) continue;
    (void)is_routed_event(*head.method);
    (void)event_matches(*value, *head.method, head.session_id);
    if (*head.method != "Page.javascriptDialogOpening") c.handle_event(std::move(*value));
  }
  (void)c.take_events("Target.attachedToTarget");
  (void)c.take_notices();
  c.frame_targets().sync(c.epoch(), [&](std::string_view s) { return c.dead_sessions().contains(std::string(s)); });
  return 0;
}
