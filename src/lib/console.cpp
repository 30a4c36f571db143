/*
 * Routes each printed line to a sink installed at run time or, when none is set, to standard
 * output; the sink pointer is atomic, so any thread may swap it.
 */
#include "lib/console.hpp"

#include <atomic>
#include <cstdio>

namespace an {

namespace {
std::atomic<ConsoleSink> g_sink{nullptr};
}  // namespace

void set_console_sink(ConsoleSink sink) noexcept { g_sink.store(sink, std::memory_order_release); }

void print_to_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_line(std::string_view text) {
  if (ConsoleSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(text);
    return;
  }
  print_to_stdout(text);
}

}  // namespace an
