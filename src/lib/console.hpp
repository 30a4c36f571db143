// The console: what the agent and the provider calls tell the user as they go.
#pragma once

#include <string_view>

namespace an {

// Writes the text as it is (the caller ends its lines) in one piece, so that
// lines from several threads stay whole, and flushes it, so that it shows at
// once even when output is a pipe. It goes to the console sink when one is
// set (the module sets one that writes through the host's sys.stdout), else
// to standard output. May be called with or without the Python lock, from
// any thread, but never while holding a mutex that a thread holding the
// Python lock may wait for.
void print_line(std::string_view text);

// The sink takes over every line print_line is given; nullptr gives them
// back to standard output.
using ConsoleSink = void (*)(std::string_view text);
void set_console_sink(ConsoleSink sink) noexcept;

// Standard output itself, for a sink that cannot reach its own target.
void print_to_stdout(std::string_view text);

}  // namespace an
