// Everything one BrowserScanner knows, behind one mutex that every holder
// (the Python object, the action controller, the agent service) shares.
// Every operation on it runs with the mutex held and the Python lock
// released.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browser/cdp_connection.hpp"
#include "browser/scanner_assets.hpp"
#include "browser/settle_rules.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"

namespace an::browser {

inline constexpr std::string_view kPoisonedText = "scanner state poisoned by an earlier panic";
// The one failure of every operation on a poisoned state, whoever asks (it
// reaches Python as ScannerError, a RuntimeError).
inline std::unexpected<Error> poisoned_failure() { return fail(ErrorKind::Scanner, std::string(kPoisonedText)); }
inline constexpr std::string_view kNoTabText = "no tab bound yet";

struct ScannerState {
  ScannerState(std::uint16_t port, const ScannerPaths& paths, bool single_tab);

  // Where the on-page cursor was last sent in each tab (CSS px, by target
  // id), the centre of the last cursor_to rectangle there: a cursor belongs
  // to the tab it was drawn in.
  std::map<std::string, std::pair<double, double>, std::less<>> cursor_points;
  CdpConnection connection;
  std::filesystem::path out_dir;
  std::filesystem::path logo_path;
  std::filesystem::path glow_css_path;
  std::filesystem::path glow_js_path;
  std::filesystem::path config_path;

  // The last successful scan.
  std::string tree_text;
  std::string all_tabs_text;
  std::string current_url;
  Json element_mapping = Json::object();  // element number text -> mapping entry
  std::optional<std::string> annotated_image;  // base64 JPEG for the model
  std::optional<std::string> raw_image;        // base64 JPEG without marks

  // Tab numbering: ids in the order of [1], [2], ... of the last <all_tabs>,
  // and the stable order tabs were first seen in.
  std::vector<std::string> listed_tab_ids;
  std::vector<std::string> tab_order;
  std::optional<std::string> bound_target_id;
  // The tab that opened the bound tab (a popup's opener), when the binding
  // was made by a switch; "" otherwise. The bound tab's successor when it
  // closes itself.
  std::string bound_opener_id;

  Json element_config = Json::object();
  std::unordered_set<std::string> enabled_sessions;
  std::unordered_map<std::string, std::string> injected_sessions;  // session -> target
  std::uint64_t scan_count = 0;
  // What the page scanner keeps from one scan to the next (its parsers,
  // whose buffers a scan at every step would otherwise take from the system
  // and hand back each time); made by the first scan, opaque here.
  std::shared_ptr<void> scan_buffers;
  double dpr = 1.0;
  double last_scan_seconds = 0.0;
  std::uint64_t epoch_seen = 0;
  std::uint16_t port;
  bool marks = true;
  bool action_since_scan = false;
  // When the last action ended typing into a field that offers suggestions
  // (settle_rules.hpp).
  std::optional<std::chrono::steady_clock::time_point> suggestions_typed_at;
  bool cursor_enabled = true;
  bool single_tab;

  // The bound target id, or "" when none is bound.
  const std::string& bound_id() const;
};

using ScannerCell = PoisonMutex<ScannerState>;
using SharedScanner = std::shared_ptr<ScannerCell>;

// A fresh state for the browser asset directory `base_dir` (the package
// directory joined with "browser"). `load_config` reads the element
// configuration file (its path as text); nothing talks to the browser yet.
SharedScanner make_scanner_state(const std::filesystem::path& base_dir, std::uint16_t port,
                                 const std::optional<std::filesystem::path>& out_dir, bool single_tab,
                                 const std::function<Json(const std::string&)>& load_config);

// The wait before a scan, as the state carries it from the action to the
// scan (the rules themselves are in settle_rules.hpp).
// Before an action: the wait after it sees only what the action starts.
void forget_before_action(ScannerState& s);
// After an action that may have changed the page.
void note_settled_action(ScannerState& s, std::optional<SettleClock::time_point> typed_at);
// At the scan: reads and clears the cue. After an action the buffered wait
// events stay for the wait; otherwise the buffer is emptied, so that a scan
// with no action before it starts from an empty picture.
SettleCue take_settle_cue(ScannerState& s);

// The overlay script of this process (built on the first call from this
// state's glow files; empty when they cannot be read).
const std::string& overlay_script(const ScannerState& s);

}  // namespace an::browser
