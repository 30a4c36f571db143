// The three debug entries that show the tool registries and the call
// validation to Python, for tests and for inspecting what a model is sent.
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "llm_provider/llm_manager.hpp"

namespace an::py::body {

PyObject* tool_calls_to_steps_debug(Args& a) {
  const Json calls = a.to_json(0);
  const std::string speed = a.to_opt_str(1).value_or("");
  llm::ParsedToolCalls parsed =
      llm::tool_calls_to_steps(calls, llm::note_fields_for(speed), llm::tool_names_for(speed));

  Json notes = Json::object();
  for (auto& [field, text] : parsed.notes) notes[field] = std::move(text);
  Json result = Json::array();
  result.push_back(std::move(parsed.steps));
  result.push_back(std::move(parsed.accepted));
  result.push_back(std::move(parsed.rejected));
  result.push_back(std::move(notes));
  return json_to_py(result).release_ref();
}

PyObject* main_tools_debug(Args& a) {
  const std::string speed = a.to_opt_str(0).value_or("");
  const bool strict = a.to_bool(1, false);
  const Json& registry = llm::tool_registry_for(speed, false);
  if (strict) return json_to_py(llm::to_strict_openai_tools(registry)).release_ref();
  return json_to_py(registry).release_ref();
}

PyObject* responses_tools_debug(Args& a) {
  const std::string speed = a.to_opt_str(0).value_or("");
  const Json& registry = llm::tool_registry_for(speed, false);
  return json_to_py(llm::to_responses_tools(llm::wrap_chat_tools(registry))).release_ref();
}

}  // namespace an::py::body
