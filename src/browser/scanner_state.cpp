/*
 * Builds the shared scanner state and carries the settle cue from an action to the next scan.
 * make_scanner_state resolves the paths, wraps the state in the poison mutex and loads the element
 * config under its lock. forget_before_action runs before an action, note_settled_action after it,
 * and take_settle_cue at the scan reads and resets the cue, deciding which buffered connection
 * events the wait keeps.
 */
#include "browser/scanner_state.hpp"

namespace an::browser {

ScannerState::ScannerState(std::uint16_t port_, const ScannerPaths& paths, bool single_tab_)
    : connection(port_),
      out_dir(paths.out_dir),
      logo_path(paths.logo),
      glow_css_path(paths.glow_css),
      glow_js_path(paths.glow_js),
      config_path(paths.config),
      port(port_),
      single_tab(single_tab_) {}

const std::string& ScannerState::bound_id() const {
  // A static empty string keeps the returned reference valid when nothing is bound.
  static const std::string empty;
  return bound_target_id ? *bound_target_id : empty;
}

SharedScanner make_scanner_state(const std::filesystem::path& base_dir, std::uint16_t port,
                                 const std::optional<std::filesystem::path>& out_dir, bool single_tab,
                                 const std::function<Json(const std::string&)>& load_config) {
  ScannerPaths paths = scanner_paths(base_dir, out_dir);
  auto cell = std::make_shared<ScannerCell>(port, paths, single_tab);
  // Without load_config, element_config stays an empty object.
  if (load_config) {
    auto guard = cell->lock();
    (*guard)->element_config = load_config(paths.config.string());
  }
  return cell;
}

const std::string& overlay_script(const ScannerState& s) {
  return overlay_script_for(s.glow_css_path, s.glow_js_path);
}

void forget_before_action(ScannerState& s) {
  s.connection.events().clear();
  s.action_since_scan = false;
  s.suggestions_typed_at.reset();
}

void note_settled_action(ScannerState& s, std::optional<SettleClock::time_point> typed_at) {
  s.action_since_scan = true;
  s.suggestions_typed_at = typed_at;
}

SettleCue take_settle_cue(ScannerState& s) {
  // The cue is copied before the fields reset, so each cue is taken once: a second call with no
  // action between returns after_action false and empties the buffer.
  SettleCue cue{s.action_since_scan, s.suggestions_typed_at};
  s.action_since_scan = false;
  s.suggestions_typed_at.reset();
  auto& events = s.connection.events();
  if (!cue.after_action) {
    events.clear();
    return cue;
  }
  // Only events whose method is a wait event survive; one without a method string is dropped.
  std::erase_if(events, [](const Json& e) {
    const std::string* m = string_member(e, "method");
    return !m || !is_wait_event(*m);
  });
  return cue;
}

}  // namespace an::browser
