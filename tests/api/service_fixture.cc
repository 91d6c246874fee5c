/*
 * Gives each test two newly formatted drives and a fake clock, and pairs Start with Stop so that
 * one set of drives can carry several service runs.
 */
#include "service_fixture.h"

namespace quarnel {
namespace testing {

void TwoDriveService::SetUp() {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(FormatAndWait(m_drives.DiskNumber(i)));
  qplat::test::UseFakeClock(1000, m_tStart);
}

void TwoDriveService::TearDown() { qplat::test::UseRealClock(); }

COrvQuarnel* TwoDriveService::Start(
    const std::function<void(COrvQuarnel*)>& fnBeforeLoad) {
  COrvQuarnel* pService = nullptr;
  // Start returns a value, so gtest's ASSERT macros cannot be used here: a failed step is recorded
  // and the next one still runs.
  EXPECT_EQ(fnNewClass(&pService), 1);
  if (fnBeforeLoad) fnBeforeLoad(pService);
  unsigned int aDisks[2] = {m_drives.DiskNumber(0), m_drives.DiskNumber(1)};
  EXPECT_EQ(pService->LoadDiskArray(aDisks, 2), 1);
  EXPECT_EQ(pService->ServiceStart(), 1);
  return pService;
}

void TwoDriveService::Stop(COrvQuarnel* pService) {
  EXPECT_EQ(pService->ServiceStop(), 1);
  // fnDelClass gets the address of this parameter, so the caller's own pointer is left unchanged
  // and must not be used again until reassigned.
  EXPECT_EQ(fnDelClass(&pService), 1);
}

qplat::LocalTime DayAt(uint16_t wYear, uint8_t byMonth, uint8_t byDay, uint8_t byHour) {
  qplat::LocalTime t;
  t.wYear = wYear;
  t.byMonth = byMonth;
  t.byDay = byDay;
  t.byHour = byHour;
  return t;
}

}  // namespace testing
}  // namespace quarnel
