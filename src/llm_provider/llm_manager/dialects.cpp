// The registry rewritten into each provider's tool dialect. Every rewrite
// returns one element per input element, in order, and never changes the
// input; shapes it cannot use are passed on rather than dropped, so that a
// request always carries as many tools as the registry.
#include "llm_provider/llm_manager.hpp"
#include "lib/unicode.hpp"

namespace an::llm {

namespace {

const Json kEmptyArray = Json::array();

// A registry that is not an array is read as empty, so every rewrite then returns [].
const Json& as_list(const Json& tools) { return tools.is_array() ? tools : kEmptyArray; }

// A copy of `key` of the tool, or null when the tool is no object or lacks it.
Json member_or_null(const Json& tool, const char* key) {
  if (tool.is_object()) {
    auto it = tool.find(key);
    if (it != tool.end()) return *it;
  }
  return nullptr;
}

// Adds the description as the last key when it is worth sending.
void copy_tool_description(Json& out, const Json& tool) {
  if (!tool.is_object()) return;
  auto it = tool.find("description");
  if (it != tool.end() && is_truthy(*it)) out["description"] = *it;
}

// Only these two names are left without the "async" flag in to_responses_tools.
bool is_sync_tool(std::string_view name) { return name == "done" || name == "exit"; }

}  // namespace

// Each entry, object or not, is placed unchanged under "function", beside "type": "function".
Json wrap_chat_tools(const Json& tools) {
  Json out = Json::array();
  for (const auto& tool : as_list(tools)) {
    Json w = Json::object();
    w["type"] = "function";
    w["function"] = tool;
    out.push_back(std::move(w));
  }
  return out;
}

// Works on a copy of each tool, so the registry is never changed. A non-object entry becomes
// {"strict": true} inside the wrapper. When "parameters" is an object, it gets
// "additionalProperties": false and a rebuilt "required" list: the old string entries first, then
// every property not among them, with that property's single string "type" widened to allow null.
// Example: properties a (string) and b (integer) with required ["a"] give required ["a","b"], and
// b's type becomes ["integer","null"].
Json to_strict_openai_tools(const Json& tools) {
  Json out = Json::array();
  for (const auto& tool : as_list(tools)) {
    Json fn = tool.is_object() ? tool : Json::object();
    auto pit = fn.find("parameters");
    if (pit != fn.end() && pit->is_object()) {
      Json& params = *pit;
      params["additionalProperties"] = false;

      std::vector<std::string> old_required;
      if (auto rit = params.find("required"); rit != params.end() && rit->is_array())
        for (const auto& r : *rit)
          if (r.is_string()) old_required.push_back(r.get<std::string>());
      auto in_old = [&](const std::string& n) {
        for (const auto& r : old_required)
          if (r == n) return true;
        return false;
      };

      Json required = Json::array();
      for (const auto& r : old_required) required.push_back(r);
      if (auto prop_it = params.find("properties"); prop_it != params.end() && prop_it->is_object()) {
        for (auto& el : prop_it->items()) {
          if (in_old(el.key())) continue;
          Json& schema = el.value();
          if (schema.is_object()) {
            auto tit = schema.find("type");
            // A type already given as an array, or a missing type, is left alone, but the property
            // is still appended to required.
            if (tit != schema.end() && tit->is_string()) *tit = Json::array({*tit, "null"});
          }
          required.push_back(el.key());
        }
      }
      // Non-string entries of the old list are dropped here. Old names that match no property are
      // kept.
      params["required"] = std::move(required);
    }
    // Set even when the tool has no usable parameters.
    fn["strict"] = true;
    Json w = Json::object();
    w["type"] = "function";
    w["function"] = std::move(fn);
    out.push_back(std::move(w));
  }
  return out;
}

// The three flat dialects share this shape and differ only in key names. The name and the schema
// are copied, and each is null when it is missing or when the entry is no object. The description
// is added last, and only when copy_tool_description accepts it.
Json tool_to_function_object(const Json& tools) {
  Json out = Json::array();
  for (const auto& tool : as_list(tools)) {
    Json o = Json::object();
    o["name"] = member_or_null(tool, "name");
    o["parameters"] = member_or_null(tool, "parameters");
    copy_tool_description(o, tool);
    out.push_back(std::move(o));
  }
  return out;
}

// Same as tool_to_function_object, except that the schema goes under "input_schema".
Json tool_to_anthropic_tool(const Json& tools) {
  Json out = Json::array();
  for (const auto& tool : as_list(tools)) {
    Json o = Json::object();
    o["name"] = member_or_null(tool, "name");
    o["input_schema"] = member_or_null(tool, "parameters");
    copy_tool_description(o, tool);
    out.push_back(std::move(o));
  }
  return out;
}

// Same as tool_to_function_object, with "type": "function" added in front.
Json tool_to_flat_function(const Json& tools) {
  Json out = Json::array();
  for (const auto& tool : as_list(tools)) {
    Json o = Json::object();
    o["type"] = "function";
    o["name"] = member_or_null(tool, "name");
    o["parameters"] = member_or_null(tool, "parameters");
    copy_tool_description(o, tool);
    out.push_back(std::move(o));
  }
  return out;
}

// Reads either a plain registry entry or a chat-wrapped one; when an inner "function" exists, that
// object is read instead. A non-string name becomes "", a missing description becomes "", and
// missing parameters become {}. Unlike the flat dialects, the description is always sent, whatever
// its value.
Json to_responses_tools(const Json& tools) {
  Json out = Json::array();
  for (const auto& element : as_list(tools)) {
    const Json* src = &element;
    if (element.is_object())
      if (auto it = element.find("function"); it != element.end()) src = &*it;
    std::string name;
    Json description = "";
    Json parameters = Json::object();
    if (src->is_object()) {
      if (auto it = src->find("name"); it != src->end() && it->is_string()) name = it->get<std::string>();
      if (auto it = src->find("description"); it != src->end()) description = *it;
      if (auto it = src->find("parameters"); it != src->end()) parameters = *it;
    }
    Json o = Json::object();
    o["type"] = "function";
    o["name"] = name;
    o["description"] = std::move(description);
    o["parameters"] = std::move(parameters);
    // Every tool except done and exit is marked async, including one whose name is empty.
    if (!is_sync_tool(name)) o["async"] = true;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace an::llm
