#include "controller/controller.hpp"

#include <cstring>
#include <system_error>
#include <thread>

#include "lib/files.hpp"
#include "lib/paths.hpp"

namespace an::controller {

namespace fs = std::filesystem;

void ControllerHost::sleep_for(std::chrono::duration<double> d) {
  if (d.count() <= 0) return;
  run_unlocked([&] { std::this_thread::sleep_for(d); });
}

namespace {

// Creates the folder and its missing parents; an existing folder is fine.
// Below `base` no symbolic link is followed: the scratchpad is ours, and a
// link there would put the model's notes wherever it points.
Status make_folder(const fs::path& base, const fs::path& dir) {
  std::error_code ec;
  if (!base.empty()) fs::create_directories(base, ec);
  if (ec) return failf(ErrorKind::OS, "{}: {}", ec.message(), dir.string());
  if (auto made = make_folders_below(base, dir.lexically_relative(base.empty() ? fs::path(".") : base)); !made)
    return failf(ErrorKind::OS, "{}: {}", std::strerror(made.error()), dir.string());
  return {};
}

}  // namespace

Result<std::unique_ptr<ActionController>> new_action_controller(const fs::path& base,
                                                                const std::optional<std::string>& session_id,
                                                                bool single_tab, browser::SharedScanner scanner,
                                                                std::unique_ptr<StopProbe> stop_event,
                                                                std::shared_ptr<ControllerHost> host) {
  const fs::path root = scratchpad_dir(base, session_id);
  auto c = std::make_unique<ActionController>();
  c->todo_dir = root / "todo";
  c->todo_file = c->todo_dir / "todo.md";
  c->milestone_dir = root / "milestone";
  c->milestone_file = c->milestone_dir / "milestone.md";
  if (auto made = make_folder(base, c->todo_dir); !made) return std::unexpected(made.error());
  if (auto made = make_folder(base, c->milestone_dir); !made) return std::unexpected(made.error());
  c->scanner = std::move(scanner);
  c->stop_event = std::move(stop_event);
  c->single_tab = single_tab;
  c->host = host ? std::move(host) : std::make_shared<ControllerHost>();
  return c;
}

void set_element_mapping(ActionController& c, Json mapping) {
  auto guard = c.element_mapping.lock();
  if (!guard) throw InternalFault("action controller mapping poisoned");
  // The old mapping is released after the lock is given back.
  std::swap(**guard, mapping);
}

Json copy_element_mapping(ActionController& c) {
  auto guard = c.element_mapping.lock();
  if (!guard) throw InternalFault("action controller mapping poisoned");
  return **guard;
}

}  // namespace an::controller
