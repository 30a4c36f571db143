// Arbitrary bytes as a stored history entry and as a tool slot: every reader
// must return without crashing, and a record it writes must read back.
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"
#include "agent/main_driver/view.hpp"
#include "lib/unicode.hpp"

using namespace an;
using namespace an::agent;

AN_FUZZ_TARGET(history) {
  const std::string_view text = an::fuzz::bytes(data, size);

  DecodedStep step = decode_step_text(text);
  if (!step.tool_calls.is_array() || !step.meta.is_object()) std::abort();
  if (is_native_step(text) && !looks_native_step(text) && step.tool_calls.empty()) std::abort();
  (void)strip_step_header(text);
  (void)tool_slot_to_messages(text);
  (void)native_turn_to_legacy(step.content, step.tool_calls);
  (void)collect_wire_calls(step.tool_calls);
  (void)extract_tools_from_response(text);
  (void)format_response_text(text, true);
  (void)max_request_number(text, 0);
  (void)clip_value_text(text, 7);

  auto handoff = step_handoff_text(text, [](const std::string& s) -> Result<std::optional<std::string>> {
    return std::optional<std::string>(s);
  });
  if (!handoff) std::abort();

  // A record written from a decoded step is native and reads back with the
  // same content and calls (when the content is UTF-8, as Python's is).
  if (valid_utf8(step.content)) {
    std::string again = encode_step_text(step.content, step.tool_calls, &step.meta);
    DecodedStep back = decode_step_text(again);
    if (!is_native_step(again) || back.content != step.content || back.tool_calls.size() != step.tool_calls.size())
      std::abort();
  }
  return 0;
}
