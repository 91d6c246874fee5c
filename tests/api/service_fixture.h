// A service object on two freshly formatted drives, with the fake clock
// started on a day of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "COrvQuarnel.h"
#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {

class TwoDriveService : public ::testing::Test {
 protected:
  explicit TwoDriveService(const qplat::LocalTime& tStart) : m_tStart(tStart) {}
  void SetUp() override;
  void TearDown() override;

  // fnNewClass, both drives loaded, ServiceStart; fnBeforeLoad runs on the
  // new object first.
  COrvQuarnel* Start(const std::function<void(COrvQuarnel*)>& fnBeforeLoad = nullptr);
  static void Stop(COrvQuarnel* pService);

  TestDrives m_drives{2, 2100};

 private:
  const qplat::LocalTime m_tStart;
};

// The fake clock's start: the hour of the day.
qplat::LocalTime DayAt(uint16_t wYear, uint8_t byMonth, uint8_t byDay, uint8_t byHour);

}  // namespace testing
}  // namespace quarnel
