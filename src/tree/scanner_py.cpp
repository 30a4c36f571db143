// The Python face of the browser session: the BrowserScanner class and the
// locked scanner operations the agent and the controller share.
#include "tree/scanner_py.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "browser/page_cursor.hpp"
#include "browser/page_hooks.hpp"
#include "browser/page_prep.hpp"
#include "browser/tab_model.hpp"
#include "browser/tab_numbers.hpp"
#include "lib/devtools_port.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"
#include "lib/py/args.hpp"
#include "lib/py/host_code.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/native_object.hpp"
#include "lib/py/web_dir.hpp"
#include "tree/element_config.hpp"

namespace an::browser {

namespace fs = std::filesystem;

namespace {

// The element configuration for a new scanner, read from `path`.
Json element_config_for(const std::string& path) { return tree::load_element_config(path); }

}  // namespace

void scanner_fault_point() {
#ifdef AN_TEST_HOOKS
  // Set by the poisoning tests: the next locked call fails inside the lock
  // the way a broken invariant would.
  if (const char* v = std::getenv("AN_TEST_SCANNER_FAULT"); v && *v)
    throw InternalFault("forced internal fault inside the scanner lock");
#endif
}

// The port is kept in the handle as well as the state, so scanner_port can answer without taking
// the lock.
ScannerHandle init_scanner_state(const fs::path& base_dir, std::uint16_t port, py::Ref frontend_callback,
                                 const std::optional<fs::path>& out_dir, bool single_tab) {
  ScannerHandle h;
  h.state = make_scanner_state(base_dir, port, out_dir, single_tab, element_config_for);
  h.frontend_callback = std::move(frontend_callback);
  h.port = port;
  return h;
}

PyObject* new_browser_scanner_object(ScannerHandle handle) {
  return py::wrap_native(py::ClassId::BrowserScanner, new ScannerHandle(std::move(handle)));
}

Status stop_scanner(const ScannerHandle& h) {
  return locked(h.state, [](ScannerState& s) {
    s.enabled_sessions.clear();
    s.connection.disconnect();
  });
}

Status say_in_cursor_bubble(const ScannerHandle& h, std::string text) {
  return locked(h.state, [&](ScannerState& s) {
    // With the cursor off, nothing is sent and the call still succeeds.
    if (!s.cursor_enabled) return;
    evaluate_in_bound_tab(s, say_call(text));
  });
}

namespace {

// ------------------------------------------------------------ rectangles

// One item of a rectangle: a number by Python's float protocol, else its
// str() read as a number. Empty at the iterator's end; false when the item
// is no number or Python fails. Every Python error is cleared here: a
// rectangle that cannot be read only means that nothing is probed or moved.
bool next_rect_number(PyObject* it, std::optional<double>& out) {
  // out is reset first, so neither a false return nor the iterator's end leaves a stale number in
  // it.
  out.reset();
  py::Ref item = py::Ref::steal(py::host::next(it));
  // A null item with no Python error set is the iterator's normal end.
  if (!item) {
    if (!PyErr_Occurred()) return true;
    PyErr_Clear();
    return false;
  }
  double d = PyFloat_AsDouble(item.get());
  // -1.0 is also a valid float, so only -1.0 together with a set error means the float protocol
  // failed.
  if (!(d == -1.0 && PyErr_Occurred())) {
    out = d;
    return true;
  }
  // The float protocol failed, so its error is cleared and the item's str() is read instead: a
  // text such as " 12.5 " gives 12.5 after trimming.
  PyErr_Clear();
  py::Ref text = py::Ref::steal(py::host::str(item.get()));
  Py_ssize_t n = 0;
  const char* p = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
  if (!p) {
    PyErr_Clear();
    return false;
  }
  // Text that does not parse as a number leaves out empty, which makes this item a failure.
  out = parse_float_text(trim_unicode_space(std::string_view(p, static_cast<size_t>(n))));
  return out.has_value();
}

// A rectangle from any iterable of exactly four numbers, else none.
std::optional<Rect> extract_rect(PyObject* o) {
  // An object that is not iterable is no rectangle, and its TypeError is cleared.
  py::Ref it = py::Ref::steal(py::host::iter(o));
  if (!it) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Every item is read and counted, but only four are kept: a long
  // iterable costs time, never memory.
  double nums[4] = {};
  std::size_t count = 0;
  // The loop stops at the first unreadable item, which means no rectangle, or at the iterator's
  // end, where the count decides: three or five numbers give none, four give a Rect.
  for (std::optional<double> next; next_rect_number(it.get(), next);) {
    if (!next) return count == 4 ? std::optional<Rect>(Rect{nums[0], nums[1], nums[2], nums[3]}) : std::nullopt;
    if (count < 4) nums[count] = *next;
    ++count;
  }
  // Reached only when an item could not be read.
  return std::nullopt;
}

ScannerHandle& handle_of(PyObject* self) { return py::native_value<ScannerHandle>(self); }

}  // namespace

}  // namespace an::browser

namespace an::py::body {

using namespace an::browser;

PyObject* scanner_new(PyTypeObject*, Args& a) {
  // Argument 0 is the DevTools port, with the default port when it is not given; 1 is the frontend
  // callback or null; 2 an optional output directory; 3 single-tab mode.
  auto port = a.to_int<std::uint16_t>(0, kDefaultDevToolsPort);
  Ref callback = Ref::borrow(a.object_or_null(1));
  std::optional<std::string> out_dir = a.to_opt_str(2);
  bool single_tab = a.to_bool(3, false);
  // If the browser directory cannot be found, construction stops before any scanner state exists.
  fs::path browser_dir = unwrap(resolve_browser_dir());
  std::optional<fs::path> out;
  if (out_dir) out = fs::path(*out_dir);
  return new_browser_scanner_object(init_scanner_state(browser_dir, port, std::move(callback), out, single_tab));
}

PyObject* scanner_start(PyObject* self) {
  // Starting only refreshes the tabs under the lock and returns None.
  unwrap(locked(handle_of(self).state, [](ScannerState& s) { return refresh_tabs(s); }));
  return none();
}

PyObject* scanner_stop(PyObject* self) {
  unwrap(stop_scanner(handle_of(self)));
  return none();
}

PyObject* scanner_show_blank_page(PyObject* self) {
  std::string text = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return render_logo_page(s); }));
  return str(text).release_ref();
}

PyObject* scanner_scroll_probe(PyObject* self, Args& a) {
  // A rectangle that cannot be read gives None without taking the scanner lock.
  auto rect = extract_rect(a.get(0));
  if (!rect) return none();
  auto probe = unwrap(locked(handle_of(self).state, [&](ScannerState& s) { return probe_scroll_surfaces(s, *rect); }));
  if (!probe) return none();
  return json_to_py(*probe).release_ref();
}

PyObject* scanner_cursor_to(PyObject* self, Args& a) {
  auto rect = extract_rect(a.get(0));
  // False here means the argument was no rectangle; from the locked call it means the cursor did
  // not move.
  if (!rect) return boolean(false);
  bool moved = unwrap(locked(handle_of(self).state, [&](ScannerState& s) { return move_cursor_to(s, *rect); }));
  return boolean(moved);
}

PyObject* scanner_cursor_press(PyObject* self, Args& a) {
  bool down = a.to_bool(0, false);
  unwrap(locked(handle_of(self).state, [&](ScannerState& s) {
    // Press and release go only to the bound tab, and only while the cursor is on.
    if (s.cursor_enabled) evaluate_in_bound_tab(s, down ? kCursorDownCall : kCursorUpCall);
  }));
  return none();
}

PyObject* scanner_set_cursor(PyObject* self, Args& a) {
  bool enabled = a.to_bool(0, false);
  unwrap(locked(handle_of(self).state, [&](ScannerState& s) {
    // The hide is sent while the flag is still on; once the flag is off, scanner_cursor_hide sends
    // nothing.
    if (!enabled && s.cursor_enabled) evaluate_in_all_sessions(s, kCursorHideCall);
    s.cursor_enabled = enabled;
  }));
  return none();
}

PyObject* scanner_cursor_say(PyObject* self, Args& a) {
  // The text is converted before any lock is taken, while Python objects may still be touched.
  std::string text = convert_str(a.name(0), a.get(0));
  unwrap(say_in_cursor_bubble(handle_of(self), std::move(text)));
  return none();
}

PyObject* scanner_cursor_hide(PyObject* self) {
  unwrap(locked(handle_of(self).state, [](ScannerState& s) {
    if (s.cursor_enabled) evaluate_in_all_sessions(s, kCursorHideCall);
  }));
  return none();
}

PyObject* scanner_application_name(PyObject* self) {
  // The name is derived from a copy of the URL after the lock is given back.
  std::string url = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.current_url; }));
  return str(application_name_from_url(url)).release_ref();
}

PyObject* scanner_tabs(PyObject* self) {
  // Builds the tab text afresh, where scanner_all_tabs returns the text already kept in the state.
  std::string text = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return build_all_tabs_text(s); }));
  return str(text).release_ref();
}

PyObject* scanner_bind_tab(PyObject* self, Args& a) {
  auto number = a.to_int<std::int64_t>(0, 0);
  std::string id = unwrap(locked(handle_of(self).state, [&](ScannerState& s) -> Result<std::string> {
    // Resolving and switching happen in one locked call, so no other scanner call can change the
    // tabs in between; a failure of either step returns its error.
    auto target = resolve_tab_number(s, number);
    if (!target) return target;
    if (auto r = switch_to_tab(s, *target); !r) return std::unexpected(r.error());
    return target;
  }));
  return str(id).release_ref();
}

PyObject* scanner_all_tabs(PyObject* self) {
  std::string text = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.all_tabs_text; }));
  return str(text).release_ref();
}

// Garbage-collector traversal: the frontend callback is the only Python object the handle holds,
// so it is the only one visited.
int scanner_traverse(void* value, visitproc visit, void* arg) {
  if (!value) return 0;
  if (PyObject* cb = static_cast<ScannerHandle*>(value)->frontend_callback.get()) Py_VISIT(cb);
  return 0;
}

void scanner_clear(void* value) {
  if (!value) return;
  // The callback is moved into a local that drops it at scope end, which breaks any reference
  // cycle running through it.
  py::Ref dropped = std::move(static_cast<ScannerHandle*>(value)->frontend_callback);
}

// Read without the lock, since the handle never changes after construction.
PyObject* scanner_port(PyObject* self) { return PyLong_FromLong(handle_of(self).port); }

PyObject* scanner_out_dir(PyObject* self) {
  std::string dir = unwrap(locked(handle_of(self).state, [](ScannerState& s) { return s.out_dir.string(); }));
  return str(dir).release_ref();
}

}  // namespace an::py::body
