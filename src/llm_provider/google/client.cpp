#include <utf8proc.h>

#include "llm_provider/provider_client.hpp"

namespace an::llm {

namespace {

std::string unicode_upper(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(*p);
      ++p, --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    p += n, left -= n;
  }
  return out;
}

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
  c.location = location ? std::move(*location) : std::string("global");
  c.api_key = std::move(api_key);
  c.project = std::move(project);
  if (tools) c.tools = to_gemini_schema(*tools);
  c.cli_agent = cli_agent;
  c.vertex = vertex;
  return c;
}

}  // namespace an::llm
