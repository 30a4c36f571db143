// The console: what the agent and the provider calls tell the user as they go.
#pragma once

#include <string_view>

namespace an {

// Writes the text to standard output as it is (the caller ends its lines)
// in one write, so that lines from several threads stay whole, and flushes,
// so that it shows at once even when output is a pipe.
void print_line(std::string_view text);

}  // namespace an
