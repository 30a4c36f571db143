// The BrowserScanner's value and the locked call every scanner operation
// goes through: release the Python lock, then take the scanner mutex; give
// the mutex back before the Python lock is taken again. Python objects are
// only touched with the Python lock held and the mutex free, so the two
// locks can never wait for each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "browser/scanner_state.hpp"
#include "lib/error.hpp"
#include "lib/py/py.hpp"

namespace an::browser {

// The native value of a BrowserScanner object; never changes after
// construction.
struct ScannerHandle {
  SharedScanner state;
  py::Ref frontend_callback;  // empty when None was given
  std::uint16_t port = 0;
};

// A new scanner state for the browser asset directory, with the element
// configuration read from beside it. Needs the Python lock; no browser
// traffic.
ScannerHandle init_scanner_state(const std::filesystem::path& base_dir, std::uint16_t port,
                                 py::Ref frontend_callback, const std::optional<std::filesystem::path>& out_dir,
                                 bool single_tab);

// A BrowserScanner object holding the handle. Throws py::Raised on failure.
PyObject* new_browser_scanner_object(ScannerHandle handle);

// In test builds, an internal fault forced from outside for the poisoning
// tests; nothing otherwise.
void scanner_fault_point();

namespace detail {
template <class R>
struct Locked { using type = Result<R>; };
template <>
struct Locked<void> { using type = Status; };
template <class T>
struct Locked<Result<T>> { using type = Result<T>; };
}  // namespace detail

// Runs f(ScannerState&) as a locked call, from a thread that holds the
// Python lock. A poisoned state gives "scanner state poisoned by an earlier
// panic" without running f; an exception out of f poisons the state for
// good and goes on to the caller. f returning Result<T> is passed through;
// any other R becomes Result<R> (void: Status).
template <class F>
auto locked(const SharedScanner& cell, F&& f) -> typename detail::Locked<std::invoke_result_t<F&, ScannerState&>>::type {
  using R = std::invoke_result_t<F&, ScannerState&>;
  using Out = typename detail::Locked<R>::type;
  py::GilRelease unlocked;
  SharedScanner keep = cell;  // the last holder may let go meanwhile
  auto guard = keep->lock();
  if (!guard) return Out(poisoned_failure());
  scanner_fault_point();
  if constexpr (std::is_void_v<R>) {
    f(**guard);
    return Out();
  } else {
    return Out(f(**guard));
  }
}

// Closes the DevTools socket and forgets the enabled sessions; the binding
// and the last scan stay, the browser keeps running.
Status stop_scanner(const ScannerHandle& h);

// Shows `text` in the cursor's bubble in the bound tab (cursor on).
Status say_in_cursor_bubble(const ScannerHandle& h, std::string text);

}  // namespace an::browser
