/*
 * Checks that a PoisonMutex is poisoned for good when an exception unwinds through a held guard,
 * after which every lock returns an empty value. A guard taken in a destructor while another
 * exception unwinds leaves it unpoisoned.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/poison_mutex.hpp"

TEST(PoisonMutex, UnwindingWhileHeldPoisonsForGood) {
  an::PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.poisoned());
  try {
    auto g = m.lock();
    **g = 3;
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_FALSE(m.lock().has_value());
}

TEST(PoisonMutex, GuardTakenDuringUnwindingOnlyPoisonsOnNewException) {
  an::PoisonMutex<int> m(0);
  struct Cleanup {
    an::PoisonMutex<int>* m;
    ~Cleanup() {
      auto g = m->lock();  // taken while another exception is in flight
      if (g) **g = 5;
    }
  };
  try {
    Cleanup c{&m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}
