// The action controller: one per agent session, the object through which a
// turn's tool calls are carried out in the bound tab.
//
// Threading: everything runs on the caller's thread. The host (the Python
// interpreter, when the controller is driven from Python) holds a lock of its
// own while it calls in; the controller lets it go through `ControllerHost`
// around every wait for the scanner mutex, every page command and every
// sleep, and takes it back before it calls the stop probe. The controller's
// own mutex guards only the element mapping and is held only to replace or
// copy it, never across a page operation or a call into the host.
//
// Files: the scratchpad folder base/"scratchpad"[/session]/ holds
// todo/todo.md and milestone/milestone.md; the folders exist from
// construction on, the files appear when the to-do and scratchpad tools
// first write them.
//
// Errors: `execute_actions` fails only with a host error carried unchanged
// (ErrorKind::Python: the stop probe raised, or a handler failed with a host
// exception); every page failure is a result record for the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"
#include "lib/stop.hpp"

namespace an::controller {

// What the controller needs of the runtime that calls it: a way to let the
// runtime's lock go around blocking work, and sleeping. The base class is
// the plain runtime with no lock of its own and real sleeps; tests derive
// from it to script time.
class ControllerHost {
 public:
  virtual ~ControllerHost() = default;
  // Runs `work` with the runtime's lock let go; exceptions pass through
  // after the lock is taken back.
  virtual void run_unlocked(const std::function<void()>& work) { work(); }
  // Sleeps with the runtime's lock let go.
  virtual void sleep_for(std::chrono::duration<double> d);
};

struct ActionController {
  std::filesystem::path todo_dir;
  std::filesystem::path todo_file;       // todo_dir / "todo.md"
  std::filesystem::path milestone_dir;
  std::filesystem::path milestone_file;  // milestone_dir / "milestone.md"
  browser::SharedScanner scanner;
  std::unique_ptr<StopProbe> stop_event;  // the host's stop event; null: none
  // Element number text -> mapping entry of the last scan handed over.
  PoisonMutex<Json> element_mapping{Json::object()};
  bool single_tab = false;
  std::shared_ptr<ControllerHost> host;  // never null after construction
};

// Creates base/"scratchpad"[/session_id]/{todo,milestone} (mode 0777 before
// the umask; existing folders are fine) and a controller with an empty
// mapping. Fails with the OS error of the first folder that cannot be made.
// A null `host` means the plain runtime.
Result<std::unique_ptr<ActionController>> new_action_controller(
    const std::filesystem::path& base, const std::optional<std::string>& session_id, bool single_tab,
    browser::SharedScanner scanner, std::unique_ptr<StopProbe> stop_event,
    std::shared_ptr<ControllerHost> host = nullptr);

// Replaces the mapping wholesale (the mapping of the latest scan).
void set_element_mapping(ActionController& c, Json mapping);
// A private deep copy of the mapping.
Json copy_element_mapping(ActionController& c);

// Carries out one turn: an object or a one-element array is one action and
// gives its result unwrapped; two or more give the batch record; anything
// else gives an empty successful batch. Called with the runtime's lock held.
Result<Json> execute_actions(ActionController& c, const Json& actions);

// Who sleeps a wait the model asked for: execute_actions sleeps, in slices of
// kBatchWaitSlice, each wait of a batch that has more actions behind it; the
// wait of a single action and the last wait of a batch come back unslept for
// the caller. This gives the duration member the caller has to sleep for the
// result of execute_actions: a number above zero, else null.
const Json* wait_left_to_caller(const Json& result);

// The longest slice of a wait inside a batch between two looks at the stop
// event.
inline constexpr double kBatchWaitSlice = 0.25;

// ---- seams the tool handlers use

template <class R>
struct ScannerCall {
  using type = Result<R>;
};
template <>
struct ScannerCall<void> {
  using type = Status;
};
template <class T>
struct ScannerCall<Result<T>> {
  using type = Result<T>;
};

// Runs f(ScannerState&) with the runtime's lock let go and the scanner mutex
// held. A poisoned state gives "scanner state poisoned by an earlier panic"
// without running f; an exception out of f poisons the state for good and
// goes on to the caller. f returning Result<T> is passed through; any other
// R becomes Result<R> (void: Status).
template <class F>
auto with_scanner(ActionController& c, F&& f) ->
    typename ScannerCall<std::invoke_result_t<F&, browser::ScannerState&>>::type {
  using R = std::invoke_result_t<F&, browser::ScannerState&>;
  using Out = typename ScannerCall<R>::type;
  std::optional<Out> out;
  c.host->run_unlocked([&] {
    browser::SharedScanner keep = c.scanner;
    auto guard = keep->lock();
    if (!guard) {
      out.emplace(browser::poisoned_failure());
      return;
    }
    if constexpr (std::is_void_v<R>) {
      f(**guard);
      out.emplace();
    } else {
      out.emplace(f(**guard));
    }
  });
  return std::move(*out);
}

// A pause with the runtime's lock let go and the scanner mutex free.
inline void pause(ActionController& c, std::chrono::duration<double> d) { c.host->sleep_for(d); }

}  // namespace an::controller
