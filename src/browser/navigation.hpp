// Moving a tab to an address and waiting for its page to load.
#pragma once

#include <string>

#include "lib/json.hpp"

namespace an::browser {

// The model's URL argument as an address: trimmed, and given "https://" when
// it holds no "://" anywhere. Null and blank give "".
std::string normalize_url(const Json& value);

}  // namespace an::browser
