
/*
 * Builds a GoogleClient, defaulting the location to "global" and rewriting the tool schemas for
 * Gemini's function declarations. Every "additionalProperties" key is dropped at any depth, string
 * "type" values are upper-cased, objects and arrays are converted member by member, and scalars
 * are copied.
 */
#include "lib/unicode.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

namespace {

// Gemini's function declarations take upper-case type names and no
// additionalProperties.
Json to_gemini_schema(const Json& v) {
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : v.items()) {
      if (key == "additionalProperties") continue;
      if (key == "type" && member.is_string()) out[key] = unicode_upper(member.get<std::string>());
      else out[key] = to_gemini_schema(member);
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(to_gemini_schema(e));
    return out;
  }
  return v;
}

}  // namespace

GoogleClient new_google_client(std::optional<std::string> api_key, bool cli_agent, bool vertex,
                               std::optional<std::string> project, std::optional<std::string> location,
                               std::optional<Json> tools) {
  GoogleClient c;
  // gemini_endpoint_url compares against "global" to choose the global Vertex host over a regional
  // one.
  c.location = location ? std::move(*location) : std::string("global");
  c.api_key = std::move(api_key);
  c.project = std::move(project);
  if (tools) c.tools = to_gemini_schema(*tools);
  c.cli_agent = cli_agent;
  c.vertex = vertex;
  return c;
}

}  // namespace an::llm
