// A controller for the tests that need no browser: a scanner state that never
// connects, a scratchpad under a throw-away folder, a host that records its
// sleeps instead of sleeping, and a stop event that answers from a script.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../chromium_kit.hpp"
#include "controller/controller.hpp"

namespace an::controller::testing {

// Records every sleep (in seconds) and every time the lock was let go;
// `on_sleep` runs after each recorded sleep.
struct ScriptedHost : ControllerHost {
  std::vector<double> sleeps;
  int unlocked = 0;
  std::function<void()> on_sleep;
  void run_unlocked(const std::function<void()>& work) override {
    ++unlocked;
    work();
  }
  void sleep_for(std::chrono::duration<double> d) override {
    sleeps.push_back(d.count());
    if (on_sleep) on_sleep();
  }
  double slept() const {
    double total = 0;
    for (double s : sleeps) total += s;
    return total;
  }
};

// Answers its n-th look (from 0) with `answer(n)`.
struct ScriptedStop : StopProbe {
  std::function<Result<bool>(int)> answer = [](int) { return Result<bool>(false); };
  int calls = 0;
  Result<bool> stop_requested() override { return answer(calls++); }
};

// An error that stands for a host exception carried unchanged.
inline Error host_exception(std::string text) { return Error(ErrorKind::Python, std::move(text)); }

struct ControllerFixture {
  testkit::TempFolder folder{"an-controller"};
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  ScriptedStop* stop = nullptr;  // owned by the controller
  browser::SharedScanner scanner;
  std::unique_ptr<ActionController> controller;

  explicit ControllerFixture(bool with_stop = false, bool single_tab = false) {
    scanner = browser::make_scanner_state(folder.path / "browser", 9, std::nullopt, single_tab, nullptr);
    std::unique_ptr<StopProbe> probe;
    if (with_stop) {
      auto s = std::make_unique<ScriptedStop>();
      stop = s.get();
      probe = std::move(s);
    }
    auto made = new_action_controller(folder.path, std::nullopt, single_tab, scanner, std::move(probe), host);
    EXPECT_TRUE(made) << made.error().message;
    controller = std::move(*made);
  }
  ActionController& c() { return *controller; }
  browser::ScannerState& state() { return **scanner->lock(); }
};

}  // namespace an::controller::testing
