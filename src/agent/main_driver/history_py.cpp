// The history codec's module functions: argument conversion around the pure
// codec of view.hpp; and the readers of the host's history lists.
#include "agent/main_driver/history_py.hpp"

#include "agent/main_driver/view.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/host_code.hpp"

namespace an::agent {

namespace {

// Calls f(item) for each of the first `n` items of an iterable, each item
// held for the length of the call.
template <class F>
void take_items(PyObject* iterable, std::uint64_t n, F&& f) {
  // `n` may exceed the iterable's length: a null from next() with no error set means the end and
  // stops quietly. A null with an error throws.
  py::Ref it = py::check(py::host::iter(iterable));
  for (std::uint64_t taken = 0; taken < n; ++taken) {
    py::Ref item = py::Ref::steal(py::host::next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) throw py::Raised{};
      return;
    }
    // The Ref keeps the item alive while `f` runs the host's __str__ or __bool__, even if the list
    // drops it meanwhile.
    f(item.get());
  }
}

}  // namespace

std::vector<std::string> read_entry_texts(PyObject* iterable, std::uint64_t limit) {
  std::vector<std::string> out;
  take_items(iterable, limit, [&](PyObject* item) { out.push_back(py::str_text(item)); });
  return out;
}

std::vector<std::optional<std::string>> read_slot_texts(PyObject* iterable, std::uint64_t limit) {
  std::vector<std::optional<std::string>> out;
  take_items(iterable, limit, [&](PyObject* item) {
    const int t = py::host::is_true(item);
    if (t < 0) throw py::Raised{};
    // A falsy item still takes a place as nullopt, so slot i stays aligned with entry i.
    out.push_back(t ? std::optional<std::string>(py::str_text(item)) : std::nullopt);
  });
  return out;
}

}  // namespace an::agent

namespace an::py::body {

namespace {

bool truthy(PyObject* o) {
  // A negative result means the truth test raised and the Python error is set, so it is passed on
  // as Raised.
  int t = host::is_true(o);
  if (t < 0) throw Raised{};
  return t == 1;
}

// Tool calls handed in: missing or None is no calls, else the JSON form.
Json calls_arg(Args& a, size_t i) {
  return a.object_or_null(i) ? a.to_json(i) : Json::array();
}

}  // namespace

// The result is a dict with exactly the keys content, tool_calls and meta.
PyObject* decode_step(Args& a) {
  agent::DecodedStep step = agent::decode_step_text(str_text(a.get(0)));
  Json out = Json::object();
  out["content"] = std::move(step.content);
  out["tool_calls"] = std::move(step.tool_calls);
  out["meta"] = std::move(step.meta);
  return json_to_py(out).release_ref();
}

PyObject* encode_step(Args& a) {
  PyObject* text = a.object_or_null(0);
  // A missing, None or falsy text gives empty content. meta is passed as a pointer only when it
  // was given, so None encodes with no meta.
  std::string content = text && truthy(text) ? str_text(text) : std::string();
  Json calls = calls_arg(a, 1);
  PyObject* meta_obj = a.object_or_null(2);
  Json meta = meta_obj ? a.to_json(2) : Json();
  return str(agent::encode_step_text(content, calls, meta_obj ? &meta : nullptr)).release_ref();
}

PyObject* looks_native(Args& a) { return boolean(agent::looks_native_step(str_text(a.get(0)))); }

PyObject* snapshot_turn(Args& a) {
  PyObject* text = a.object_or_null(0);
  // Unlike encode_step, the text is not truth-tested: any non-None value is converted with str().
  std::string content = text ? str_text(text) : std::string();
  Json calls = calls_arg(a, 1);
  return str(pretty_json_text(agent::native_turn_to_legacy(content, calls))).release_ref();
}

PyObject* decode_results(Args& a) {
  PyObject* raw = a.object_or_null(0);
  // A missing or falsy raw value gives an empty list without decoding.
  if (!raw || !truthy(raw)) return check(PyList_New(0)).release_ref();
  return json_to_py(agent::tool_slot_to_messages(str_text(raw))).release_ref();
}

PyObject* encode_results(Args& a) {
  Json results = a.to_json(0);
  Json list = Json::array();
  // A list is kept as it is, any other truthy value becomes a one-element list, and a falsy
  // non-list gives "[]".
  if (results.is_array())
    list = std::move(results);
  else if (is_truthy(results))
    list.push_back(std::move(results));
  return str(to_json_text(list)).release_ref();
}

PyObject* wire_calls_from(Args& a) {
  Json calls = calls_arg(a, 0);
  return json_to_py(unwrap(agent::collect_wire_calls(calls))).release_ref();
}

}  // namespace an::py::body
