// A wait that a stop request can cut short: the time is slept in slices, and
// the stop event is asked before each slice, so a stop is honoured within
// one slice. The controller and the agent driver each choose their slice.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "lib/error.hpp"

namespace an {

// Sleeps `seconds` (nothing when it is not above zero) in slices of at most
// `slice` seconds. `stop()` is called before every slice and gives
// Result<bool>: true ends the wait early (not a failure), an error ends it
// with that error. `sleep(d)` sleeps one slice. Either may also throw; the
// exception passes through.
template <class Stop, class Sleep>
Status sliced_wait(double seconds, double slice, Stop&& stop, Sleep&& sleep) {
  for (double left = seconds; left > 0;) {
    Result<bool> stopped = stop();
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped) return {};
    const double d = std::min(left, slice);
    sleep(std::chrono::duration<double>(d));
    left -= d;
  }
  return {};
}

}  // namespace an
