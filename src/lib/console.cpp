#include "lib/console.hpp"

#include <cstdio>

namespace an {

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace an
