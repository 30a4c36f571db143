// The import-time check of the module's tables against what was registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/registration.hpp"

using an::registration_mismatch;

TEST(Registration, ATableEntryLeftOutOfRegistrationFailsLoudly) {
  struct Case {
    const char* name;
    std::vector<std::string> table;
    std::vector<std::string> registered;
    std::optional<std::string> complaint;
  };
  // A match, in any order, gives nullopt; each mismatch gives one complaint that starts with the
  // name passed in.
  const Case cases[] = {
      {"every entry once, in another order", {"a", "b", "c"}, {"c", "a", "b"}, std::nullopt},
      {"an entry missing from registration", {"start", "stop", "tabs"}, {"start", "tabs"},
       "BrowserScanner: the entry 'stop' is not registered"},
      {"an entry registered twice", {"a", "b"}, {"a", "b", "a"}, "BrowserScanner: the entry 'a' is registered twice"},
      {"a name registered that no entry has", {"a"}, {"a", "ghost"},
       "BrowserScanner: 'ghost' is registered but is no entry"},
      {"an entry written twice in the table", {"a", "a"}, {"a"}, "BrowserScanner: the entry 'a' appears twice"},
      {"nothing at all", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registration_mismatch("BrowserScanner", c.table, c.registered), c.complaint);
  }
}
