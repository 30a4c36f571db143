/*
 * Runs one scan of the bound tab for the Python side and hands the scanner's stored results to
 * Python. run_scan works in two locked calls with a Python callback between them. The first call
 * scans, retries once when the bound tab crashed or closed, and picks the image to hand over. The
 * callback then runs outside the scanner lock. The second call prepares page targets and records
 * the elapsed time. The other functions each read or set scanner state inside a locked call, and
 * build Python objects only after the lock is given back.
 */
#include "tree/scan_py.hpp"

#include <chrono>

#include "browser/page_cursor.hpp"
#include "browser/page_prep.hpp"
#include "browser/tab_model.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/native_object.hpp"
#include "tree/element_config.hpp"
#include "tree/scan_page.hpp"

namespace an::tree {

using browser::locked;
using browser::ScannerState;

Result<std::string> run_scan(const browser::ScannerHandle& h) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> image;
  auto summary = locked(h.state, [&](ScannerState& s) -> Result<std::string> {
    auto r = scan_page(s);
    if (!r) {
      // A failed scan is retried only when a tab is bound and that tab either crashed or is closed
      // or gone; any other failure returns as it is.
      const std::string bound = s.bound_id();
      if (bound.empty()) return r;
      // A crashed target is re-created before the retry; if re-creating fails, its error ends the
      // scan.
      if (s.connection.take_crashed_target(bound)) {
        if (auto re = browser::recreate_bound_tab(s); !re) return std::unexpected(re.error());
      } else if (browser::cdp_failure(r.error()) != browser::CdpFailure::TargetClosed && !browser::bound_tab_gone(s)) {
        return r;
      }
      // Once more on the re-created tab, or on the one the next refresh binds
      // in place of a tab that closed itself (a popup done with its form).
      r = scan_page(s);
      if (!r) return r;
    }
    // The raw image goes to the frontend when there is one, else the annotated image.
    image = s.raw_image ? s.raw_image : s.annotated_image;
    return r;
  });
  if (!summary) return summary;
  // The callback runs outside the scanner lock, because Python objects are touched only while the
  // scanner mutex is free.
  if (const py::Ref callback = h.frontend_callback; callback && image) {
    py::Ref text = py::str(*image);
    PyObject* out = py::host::call(callback.get(), {text.get()});
    if (out) Py_DECREF(out);
    // The callback's own failure cannot fail the scan; a Ctrl-C that lands
    // in it is the user's, and must reach the caller.
    else if (!py::clear_if_exception()) return std::unexpected(py::fetch_error());
  }
  // Target preparation and timing run in a second locked call, so the recorded time also covers
  // the callback.
  auto done = locked(h.state, [&](ScannerState& s) {
    browser::prepare_page_targets(s);
    const auto spent = std::chrono::steady_clock::now() - start;
    s.last_scan_seconds = spent.count() < 0 ? 0.0 : std::chrono::duration<double>(spent).count();
  });
  // A failure here replaces the summary of a scan that already succeeded.
  if (!done) return std::unexpected(done.error());
  return summary;
}

}  // namespace an::tree

namespace an::py::body {

using an::browser::ScannerHandle;
using an::browser::ScannerState;
using an::browser::locked;

namespace {
ScannerHandle& handle_of(PyObject* self) { return native_value<ScannerHandle>(self); }
}  // namespace

PyObject* scanner_scan_elements(PyObject* self) {
  std::string summary = unwrap(an::tree::run_scan(handle_of(self)));
  return str(summary).release_ref();
}

PyObject* scanner_get_scan_data(PyObject* self) {
  struct Data {
    std::string tree;
    std::optional<std::string> image;
    std::string tabs;
  };
  Data d = unwrap(locked(handle_of(self).state, [](ScannerState& s) {
    return Data{s.tree_text, s.annotated_image, s.all_tabs_text};
  }));
  Ref tree = str(d.tree);
  // A missing annotated image becomes None in the tuple.
  Ref image = d.image ? str(*d.image) : Ref::borrow(Py_None);
  Ref tabs = str(d.tabs);
  return check(PyTuple_Pack(3, tree.get(), image.get(), tabs.get())).release_ref();
}

PyObject* scanner_get_elements_mapping(PyObject* self) {
  Json copy = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.element_mapping; }));
  return json_to_py(copy).release_ref();
}

PyObject* scanner_current_url(PyObject* self) {
  std::string url = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.current_url; }));
  return str(url).release_ref();
}

PyObject* scanner_viewport_rect(PyObject* self) {
  auto rect = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return an::browser::read_root_rect(s); }));
  // No root rectangle gives None, not an empty list.
  if (!rect) return none();
  Ref list = check(PyList_New(4));
  // PyList_SetItem takes over the float's reference, which is why it is released from its Ref in
  // the call.
  for (Py_ssize_t k = 0; k < 4; ++k) check_rc(PyList_SetItem(list.get(), k, check(PyFloat_FromDouble((*rect)[static_cast<size_t>(k)])).release_ref()));
  return list.release_ref();
}

PyObject* scanner_set_marks(PyObject* self, Args& a) {
  bool on = a.to_bool(0, true);
  unwrap(locked(handle_of(self).state, [&](ScannerState& s) { s.marks = on; }));
  return none();
}

PyObject* scanner_reload_config(PyObject* self) {
  unwrap(locked(handle_of(self).state,
                [](ScannerState& s) { s.element_config = an::tree::load_element_config(s.config_path.string()); }));
  return none();
}

PyObject* scanner_dpr(PyObject* self) {
  double v = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.dpr; }));
  return check(PyFloat_FromDouble(v)).release_ref();
}

PyObject* scanner_last_scan_seconds(PyObject* self) {
  double v = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.last_scan_seconds; }));
  return check(PyFloat_FromDouble(v)).release_ref();
}

}  // namespace an::py::body
