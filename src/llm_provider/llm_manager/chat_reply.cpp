// Readers of what the conversation and the providers hand the adapters. All
// three are total: odd input always degrades to a usable value.
#include <fmt/format.h>

#include "llm_provider/llm_manager.hpp"

namespace an::llm {

// Null yields "", a string comes back as is, and anything else that is not an array goes through
// display_value. In an array, the first object whose "type" is the string "text" alone decides the
// result: its "text" when that is a string, otherwise "". An array with no such part is serialized
// whole, so [{"type":"image"}] comes back as its JSON text.
std::string content_to_text(const Json& content) {
  if (content.is_null()) return {};
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array()) {
    for (const auto& part : content) {
      if (!part.is_object()) continue;
      auto type = part.find("type");
      if (type == part.end() || !type->is_string() || type->get_ref<const std::string&>() != "text")
        continue;
      auto text = part.find("text");
      // The first text part decides the result even when its "text" is missing or not a string, so
      // a later text part is never read.
      return text != part.end() && text->is_string() ? text->get<std::string>() : std::string();
    }
    return to_json_text(content);  // "[]" for an empty array
  }
  return display_value(content);
}

// Only an object, or a string that parses to an object, is kept. "", "[1,2]", a number or null all
// give {}.
Json arguments_to_object(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    const auto& text = arguments.get_ref<const std::string&>();
    if (text.empty()) return Json::object();
    Json parsed = parse_json(text);
    if (parsed.is_object()) return parsed;
  }
  return Json::object();
}

Json parse_chat_tool_calls(const Json& message) {
  Json out = Json::array();
  if (!message.is_object()) return out;
  auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return out;

  size_t i = 0;
  for (const auto& call : *calls) {
    const size_t position = i++;
    Json function = Json::object();
    std::string id;
    if (call.is_object()) {
      if (auto f = call.find("function"); f != call.end()) function = *f;
      if (auto it = call.find("id"); it != call.end()) id = display_value(*it);
    }
    // position counts every element, objects or not, so a third call that lacks an id becomes
    // "call_2". An id that renders as "None" is replaced in the same way.
    if (id.empty() || id == "None") id = fmt::format("call_{}", position);

    std::string name;
    Json arguments;  // absent
    if (function.is_object()) {
      if (auto n = function.find("name"); n != function.end() && n->is_string()) name = n->get<std::string>();
      if (auto a = function.find("arguments"); a != function.end()) arguments = *a;
    }
    Json tc = Json::object();
    tc["id"] = std::move(id);
    tc["name"] = std::move(name);
    // arguments stays null when "function" or its "arguments" is missing, and arguments_to_object
    // turns that null into {}.
    tc["arguments"] = arguments_to_object(arguments);
    out.push_back(std::move(tc));
  }
  return out;
}

}  // namespace an::llm
