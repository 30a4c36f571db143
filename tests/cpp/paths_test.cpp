/*
 * Checks parent_dir_of: the directory part is kept, a bare file name gives an empty string, and an
 * empty path or the root gives a dot.
 */
#include <gtest/gtest.h>

#include "lib/paths.hpp"

TEST(Paths, ParentDirOfModuleFile) {
  struct Case { const char* file; const char* dir; };
  const Case cases[] = {
      {"/opt/app/Corvane/web/agent_native.abi3.so", "/opt/app/Corvane/web"},
      {"rel/web/agent_native.so", "rel/web"},
      {"agent_native.so", ""},
      {"", "."},
      {"/", "."},
      {"/agent_native.so", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::parent_dir_of(c.file).string(), c.dir) << c.file;
}
