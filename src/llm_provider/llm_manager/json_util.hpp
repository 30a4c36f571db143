// Text rules shared by the LLM manager's pure code.
#pragma once

#include <string_view>

#include "lib/json.hpp"

namespace an::llm {

// `s` without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view s);

// Whether `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace an::llm
