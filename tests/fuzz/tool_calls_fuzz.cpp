// The model's tool calls as the manager receives them (a JSON array of
// {"id","name","arguments"}), validated into action steps under both
// registries.
#include "fuzz_target.hpp"
#include "lib/json.hpp"
#include "llm_provider/llm_manager.hpp"

using namespace an::llm;

AN_FUZZ_TARGET(tool_calls) {
  const std::string_view text = an::fuzz::bytes(data, size);
  const an::Json calls = an::parse_json(text);
  if (calls.is_discarded()) return 0;
  for (const char* speed : {"quality", "fast"}) {
    ParsedToolCalls parsed = tool_calls_to_steps(calls, note_fields_for(speed), tool_names_for(speed));
    if (parsed.steps.size() != parsed.accepted.size()) __builtin_trap();
    (void)an::to_json_text(parsed.steps);
  }
  if (calls.is_array())
    for (const auto& c : calls) {
      (void)parse_lenient_i64(c);
      if (c.is_object() && c.contains("arguments")) (void)arguments_to_object(c["arguments"]);
    }
  return 0;
}
