// Environment values as the library's settings read them (POSIX: setenv
// changes what the backend sees; env_windows_test covers the Win32 one).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

TEST(Environment, ValueOfSetLongAndMissingVariables) {
  const std::string strLong(300, 'x');
  ASSERT_EQ(setenv("QUARNEL_TEST_VALUE", strLong.c_str(), 1), 0);
  EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), strLong);
  ASSERT_EQ(setenv("QUARNEL_TEST_VALUE", "3", 1), 0);
  EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), "3");
  ASSERT_EQ(unsetenv("QUARNEL_TEST_VALUE"), 0);
  EXPECT_EQ(qplat::EnvironmentValue("QUARNEL_TEST_VALUE"), "");
}

}  // namespace
