// Process facts and diagnostics.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

TEST(Process, ExecutableDirEndsWithSeparator) {
  const std::string strDir = qplat::ExecutableDir();
  ASSERT_FALSE(strDir.empty());
  EXPECT_TRUE(strDir.back() == '/' || strDir.back() == '\\') << strDir;
}

TEST(Process, SystemErrorText) {
  EXPECT_FALSE(qplat::SystemErrorText(EIO).empty());
  EXPECT_NE(qplat::SystemErrorText(EIO), qplat::SystemErrorText(ENOENT));
}

TEST(Process, DebugOutputReachesTheHook) {
  std::vector<std::string> vTexts;
  qplat::test::SetDebugOutputHook([&](const char* psz) { vTexts.emplace_back(psz); });
  qplat::DebugOutput("one\n");
  qplat::test::SetDebugOutputHook(nullptr);
  qplat::DebugOutput("two\n");
  EXPECT_EQ(vTexts, std::vector<std::string>{"one\n"});
}

}  // namespace
