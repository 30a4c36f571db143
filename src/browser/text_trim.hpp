// White-space trimming by the Unicode White_Space property (UTF-8 text).
#pragma once

#include <string_view>

namespace an::browser {

std::string_view trim_white(std::string_view s);

}  // namespace an::browser
