// Process facts and diagnostics.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/scoped_environment.h"

namespace {

// Checks what the platform layer reports about its process: the executable's directory, error
// texts, environment values and debug output.
TEST(Process, ExecutableDirEndsWithSeparator) {
  const std::string strDir = qplat::ExecutableDir();
  ASSERT_FALSE(strDir.empty());
  EXPECT_TRUE(strDir.back() == '/' || strDir.back() == '\\') << strDir;
}

TEST(Process, SystemErrorText) {
  EXPECT_FALSE(qplat::SystemErrorText(EIO).empty());
  EXPECT_NE(qplat::SystemErrorText(EIO), qplat::SystemErrorText(ENOENT));
}

TEST(Process, EnvironmentValueOfSetLongAndMissingVariables) {
  // All 300 characters must come back, not a value cut to a fixed buffer.
  const std::string strLong(300, 'x');
  {
    quarnel::testing::ScopedEnvironment oLong("QUARNEL_TEST_VALUE", strLong.c_str());
    EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), strLong);
    quarnel::testing::ScopedEnvironment oShort("QUARNEL_TEST_VALUE", "3");
    EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), "3");
  }
  // Both scopes have ended, and a missing variable reads as an empty string.
  EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), "");
}

TEST(Process, DebugOutputReachesTheHook) {
  std::vector<std::string> vTexts;
  qplat::test::SetDebugOutputHook([&](const char* psz) { vTexts.emplace_back(psz); });
  qplat::DebugOutput("one\n");
  // The hook holds a reference to vTexts, so it must be removed before that vector goes away;
  // later output no longer reaches it.
  qplat::test::SetDebugOutputHook(nullptr);
  qplat::DebugOutput("two\n");
  EXPECT_EQ(vTexts, std::vector<std::string>{"one\n"});
}

}  // namespace
