// Test kit: a stop probe from a function, for the tests of work that takes
// one (`StopWhen stop{[&] { return ...; }}`, then `&stop` as the probe).
#pragma once

#include <functional>
#include <utility>

#include "lib/stop.hpp"

namespace an::test {

struct StopWhen final : StopProbe {
  std::function<bool()> when;
  explicit StopWhen(std::function<bool()> f) : when(std::move(f)) {}
  Result<bool> stop_requested() override { return when(); }
};

}  // namespace an::test
