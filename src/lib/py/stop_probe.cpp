/*
 * Answers stop looks for native waits. Each look takes the Python lock, runs the pending signal
 * handlers when asked, then calls the event's is_set and keeps the answer. With Span::Call, a stop
 * or a failure once seen is returned again without touching Python. request_stop_probe builds a
 * request's probe and turns signal checks on only on Python's main thread.
 */
#include "lib/py/stop_probe.hpp"

#include <utility>

#include "lib/py/host_code.hpp"
namespace an::py {

PythonStopProbe::PythonStopProbe(Ref event, bool signals, Span span)
    : event_(std::move(event)), signals_(signals), span_(span) {}

Result<bool> PythonStopProbe::stop_requested() {
  if (span_ == Span::Call) {
    if (failure_) return std::unexpected(*failure_);
    if (stopped_) return true;
  }
  GilHold hold;
  auto failed = [&] {
    failure_ = fetch_error();
    return std::unexpected(*failure_);
  };
  if (signals_ && PyErr_CheckSignals() != 0) return failed();
  if (!event_) return false;
  Ref answer = Ref::steal(host::call_method(event_.get(), "is_set"));
  if (!answer) return failed();
  const int truth = host::is_true(answer.get());
  if (truth < 0) return failed();
  stopped_ = truth == 1;
  return stopped_;
}

namespace {

bool on_main_thread() {
  Ref threading = check(PyImport_ImportModule("threading"));
  Ref main = check(host::call_method(threading.get(), "main_thread"));
  Ref ident = check(PyObject_GetAttrString(main.get(), "ident"));
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  // PyLong_AsUnsignedLong reports failure as (unsigned long)-1, so that value counts as an error
  // only when an exception is also set.
  if (main_ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw Raised{};
  return main_ident == PyThread_get_thread_ident();
}

}  // namespace

std::unique_ptr<PythonStopProbe> request_stop_probe(PyObject* stop_event) {
  const bool signals = on_main_thread();
  if (!stop_event && !signals) return nullptr;
  return std::make_unique<PythonStopProbe>(Ref::borrow(stop_event), signals, PythonStopProbe::Span::Call);
}

}  // namespace an::py
