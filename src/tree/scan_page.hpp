// One scan of the bound tab as the scanner state sees it: keep the binding,
// prepare the session, run the page scanner and store what it found.
#pragma once

#include <string>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"
#include "tree/scan.hpp"

namespace an::tree {

// The page scanner's view of the browser connection.
class ConnectionChannel : public ScanChannel {
 public:
  explicit ConnectionChannel(browser::CdpConnection& c) : c_(c) {}
  Result<std::string> send_raw(std::string_view method, const Json& params, std::optional<std::string_view> session,
                               std::chrono::milliseconds timeout) override;
  void pump_events(std::chrono::milliseconds d) override { c_.pump_events(d); }
  std::vector<Json> take_events(std::string_view method, std::optional<std::string_view> session) override {
    return c_.take_events(method, session);
  }
  void discard_events() override { c_.events().clear(); }
  bool connected() override { return c_.connected(); }
  bool session_dead(std::string_view s) override { return c_.dead_sessions().contains(std::string(s)); }
  std::uint64_t epoch() override { return c_.epoch(); }
  bool document_loading(std::string_view s) override { return c_.navigation_pending().contains(std::string(s)); }
  std::vector<std::string> open_event_streams(std::string_view s) override { return c_.open_event_streams(s); }
  browser::ChannelRuns channel_runs(std::string_view s) override { return c_.channel_runs(s); }
  std::optional<std::string> main_frame_id(std::string_view s) override {
    for (const auto& [target, session] : c_.target_sessions())
      if (session == s) return target;
    return std::nullopt;
  }

 private:
  browser::CdpConnection& c_;
};

// Returns the one-line scan summary; on failure the scan results of the
// state keep the values of the last successful scan.
Result<std::string> scan_page(browser::ScannerState& s);

}  // namespace an::tree
