// compression_dump and compression_entry: the history lists are read once,
// here, with the Python lock held; the dump itself is pure.
#include "agent/main_driver/history_py.hpp"
#include "agent/main_driver/host_py.hpp"
#include "agent/main_driver/view.hpp"
#include "lib/py/args.hpp"
#include "lib/py/host_code.hpp"

namespace an::py::body {

namespace {

// `k` as a signed 64-bit number (any object with __index__); an int beyond
// 64 bits is clamped, since only its place against the list lengths matters.
std::int64_t step_index_arg(Args& a, size_t i) {
  Ref index = Ref::steal(host::index(a.get(i)));
  if (!index) {
    PyErr_Clear();
    return convert_i64(a.name(i), a.get(i));  // raises the error that names the argument
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw Raised{};
  if (overflow) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return v;
}

Result<std::optional<std::string>> extract_handoff(const std::string& text) {
  try {
    return agent::host_extract_handoff(text);
  } catch (const Raised&) {
    return std::unexpected(fetch_error());
  }
}

}  // namespace

PyObject* compression_dump(Args& a) {
  const std::uint64_t n = agent::dump_step_count(step_index_arg(a, 2));
  agent::DumpInput input;
  input.entries = agent::read_entry_texts(a.get(0), n);
  input.slots = agent::read_slot_texts(a.get(1), n);
  input.task = str_text(a.get(3));
  return str(unwrap(agent::compression_dump_text(input, extract_handoff))).release_ref();
}

PyObject* compression_entry(Args& a) {
  std::string wrapped = agent::host_wrap_handoff(str_text(a.get(1)));
  Ref entry = str(agent::compression_entry_text(wrapped));
  Ref note = str(agent::kHistoryCompressedNote);
  return check(PyTuple_Pack(2, entry.get(), note.get())).release_ref();
}

}  // namespace an::py::body
