// The host's stop as a probe (lib/stop.hpp): the host's stop event (any
// object with an `is_set` method) and, where asked, Python's pending signal
// handlers, so that a Ctrl-C on the main thread stops work that runs there
// with the lock released. A look takes the Python lock for its moment when
// the thread does not hold it, and is made as well by a thread that does.
#pragma once

#include <memory>
#include <optional>

#include "lib/py/py.hpp"
#include "lib/stop.hpp"

namespace an::py {

class PythonStopProbe final : public StopProbe {
 public:
  // How long a look's stop holds.
  enum class Span {
    Look,  // each look asks afresh (a session's probe: its host clears the event between runs)
    Call,  // once a look said stop or failed, every later look of this call says the same
  };

  // `event` may be empty (no event). With `signals`, every look runs the
  // pending signal handlers first; a handler that raises stops the work.
  PythonStopProbe(Ref event, bool signals, Span span = Span::Look);

  // Stop when `is_set()` is true. A handler or `is_set` that raises gives
  // its exception, carried unchanged, as the error.
  Result<bool> stop_requested() override;

  // The error of the last look that failed. Work that a failed look ended
  // reports only that it was stopped; its caller raises this.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  Ref event_;
  bool signals_;
  Span span_;
  bool stopped_ = false;
  std::optional<Error> failure_;
};

// The probe of a model request made for the host on this thread: the stop
// event when one is given, and the signal handlers on the main thread (the
// only one Python runs them on). None when nothing could stop the request,
// so that its wait never asks for the Python lock. Call with the lock held.
// A stop it saw holds for the rest of the request: a Ctrl-C is seen once,
// by the look whose handler raised, and the pause before a next attempt
// must not end in that attempt.
std::unique_ptr<PythonStopProbe> request_stop_probe(PyObject* stop_event);

}  // namespace an::py
