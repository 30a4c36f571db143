#pragma once

#include <cstdint>

namespace an {

// The DevTools port a browser is launched with, or attached on, when the
// caller names none; the module shows it to Python as CHROME_PORT.
inline constexpr std::uint16_t kDefaultDevToolsPort = 9222;

}  // namespace an
