// How a caller stops work it handed to us: one probe, passed down as an
// argument with the work it may stop (a turn's actions, a model request),
// never found in per-thread state that a nested call could replace.
//
// The probe is asked at the points where the work can end cleanly: before
// each step, before each slice of a wait, every few tenths of a second while
// a request is in flight. A look must be brief; it may be made with or
// without the host runtime's lock held, and an implementation that needs
// that lock takes it itself, so that a waiting loop never holds it.
#pragma once

#include "lib/error.hpp"

namespace an {

class StopProbe {
 public:
  virtual ~StopProbe() = default;
  // Whether the caller asked for a stop. An error is the caller's own
  // failure (a host exception, carried unchanged); it ends the work as a
  // stop would, and the caller gets the error.
  virtual Result<bool> stop_requested() = 0;
};

// The look every waiting loop makes; no probe means the work is never
// stopped.
inline Result<bool> stop_requested(StopProbe* probe) { return probe ? probe->stop_requested() : Result<bool>(false); }

}  // namespace an
