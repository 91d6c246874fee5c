// The clocks: the fake clock that tests drive, and local-time conversion.
#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

// The casts narrow plain int literals to the widths of the struct's fields, so the tables below
// can spell dates as numbers. Nothing checks the range, so callers must pass values that fit.
qplat::LocalTime Make(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond) {
  qplat::LocalTime t;
  t.wYear = static_cast<uint16_t>(iYear);
  t.byMonth = static_cast<uint8_t>(iMonth);
  t.byDay = static_cast<uint8_t>(iDay);
  t.byHour = static_cast<uint8_t>(iHour);
  t.byMinute = static_cast<uint8_t>(iMinute);
  t.bySecond = static_cast<uint8_t>(iSecond);
  return t;
}

// Renders a time as fixed-width text, so one string comparison covers all six fields and a failure
// prints readably. Even a five-digit year and three-digit byte fields need 25 characters plus the
// terminator, which fits the buffer.
std::string Show(const qplat::LocalTime& t) {
  char sz[32];
  snprintf(sz, sizeof sz, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.byMonth, t.byDay,
           t.byHour, t.byMinute, t.bySecond);
  return sz;
}

class FakeClock : public ::testing::Test {
 protected:
  // The fake clock is set through free functions and outlives the test body, so it is undone here,
  // where a failed assertion cannot skip it.
  void TearDown() override { qplat::test::UseRealClock(); }
};

TEST_F(FakeClock, FreezesAllThree) {
  qplat::test::UseFakeClock(1000, Make(2024, 3, 10, 8, 0, 0));
  EXPECT_TRUE(qplat::test::FakeClockActive());
  EXPECT_EQ(qplat::TickCount(), 1000u);
  EXPECT_EQ(Show(qplat::GetLocalTime()), "2024-03-10 08:00:00");
  EXPECT_EQ(qplat::WallSeconds(), qplat::LocalToEpoch(2024, 3, 10, 8, 0, 0));
  qplat::test::SetFakeTick(5);
  EXPECT_EQ(qplat::TickCount(), 5u);
  EXPECT_EQ(Show(qplat::GetLocalTime()), "2024-03-10 08:00:00") << "the tick moves alone";
}

// Each case starts the clock just before a boundary, advances it once and compares the local time.
// For example, 23:59:30 plus 45000 ms is 00:00:15 on the next day.
TEST_F(FakeClock, AdvancesAcrossCalendarBoundaries) {
  struct Case {
    qplat::LocalTime tStart;
    uint32_t nMillis;
    const char* pszExpected;
  };
  const Case kCases[] = {
      {Make(2024, 1, 15, 23, 59, 30), 45000, "2024-01-16 00:00:15"},  // midnight
      {Make(2024, 1, 31, 23, 59, 59), 1000, "2024-02-01 00:00:00"},   // month end
      {Make(2024, 2, 28, 23, 0, 0), 3600000, "2024-02-29 00:00:00"},  // leap day
      {Make(2023, 2, 28, 23, 0, 0), 3600000, "2023-03-01 00:00:00"},
      {Make(2023, 12, 31, 23, 59, 59), 1500, "2024-01-01 00:00:00"},  // year end
      {Make(2024, 6, 30, 12, 0, 0), 999, "2024-06-30 12:00:00"},      // under a second
  };
  for (const Case& c : kCases) {
    // The tick starts 256 below its 32-bit limit, so even the shortest step wraps it: 1000 ms
    // leads to 744.
    qplat::test::UseFakeClock(0xFFFFFF00u, c.tStart);
    const int64_t tStart = qplat::WallSeconds();
    qplat::test::AdvanceClock(c.nMillis);
    EXPECT_EQ(Show(qplat::GetLocalTime()), c.pszExpected) << Show(c.tStart);
    // Whole seconds alone show in the wall clock: 1500 ms moves it by 1, and 999 ms by 0.
    EXPECT_EQ(qplat::WallSeconds() - tStart, static_cast<int64_t>(c.nMillis / 1000));
    EXPECT_EQ(qplat::TickCount(), 0xFFFFFF00u + c.nMillis) << "the tick wraps";
  }
}

TEST_F(FakeClock, AdvancesInStepsWithoutLosingMilliseconds) {
  qplat::test::UseFakeClock(0, Make(2024, 5, 1, 10, 0, 0));
  // Ten steps of 300 ms make 3 seconds. No single step reaches a second, so dropping the remainder
  // each time would leave the clock at 10:00:00.
  for (int i = 0; i < 10; ++i) qplat::test::AdvanceClock(300);
  EXPECT_EQ(Show(qplat::GetLocalTime()), "2024-05-01 10:00:03");
  EXPECT_EQ(qplat::TickCount(), 3000u);
}

TEST_F(FakeClock, RealClockAgain) {
  qplat::test::UseFakeClock(7, Make(2001, 1, 1, 0, 0, 0));
  qplat::test::UseRealClock();
  EXPECT_FALSE(qplat::test::FakeClockActive());
  EXPECT_GT(qplat::GetLocalTime().wYear, 2020);
}

TEST(LocalToEpoch, RejectsWhatTheWindowsRuntimeRejects) {
  EXPECT_EQ(qplat::LocalToEpoch(0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(qplat::LocalToEpoch(1969, 6, 1, 0, 0, 0), -1);
  EXPECT_EQ(qplat::LocalToEpoch(1900, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(qplat::LocalToEpoch(3001, 1, 1, 0, 0, 0), -1);
  EXPECT_GT(qplat::LocalToEpoch(3000, 12, 31, 0, 0, 0), 0);
}

// Fields past their range carry into the next one: hour 36 of January 30 is noon on January 31,
// and 11:59:60 is 12:00:00.
TEST(LocalToEpoch, CarriesOverflowingFields) {
  const int64_t t = qplat::LocalToEpoch(2024, 1, 31, 12, 0, 0);
  ASSERT_GT(t, 0);
  EXPECT_EQ(qplat::LocalToEpoch(2024, 1, 30, 36, 0, 0), t);
  EXPECT_EQ(qplat::LocalToEpoch(2024, 1, 31, 11, 59, 60), t);
  EXPECT_EQ(qplat::LocalToEpoch(2024, 1, 31, 12, 0, 1), t + 1);
  // Month and day 0 are the last ones before, as the Windows runtime has it.
  EXPECT_EQ(qplat::LocalToEpoch(2024, 2, 0, 12, 0, 0), t);
  EXPECT_EQ(qplat::LocalToEpoch(2024, 0, 31, 12, 0, 0), qplat::LocalToEpoch(2023, 12, 31, 12, 0, 0));
}

TEST(Sleep, HookTakesTheCall) {
  uint32_t nSlept = 0;
  qplat::test::SetSleepHook([&](uint32_t nMillis) { nSlept += nMillis; });
  qplat::Sleep(60000);
  qplat::Sleep(5);
  // The hook refers to the local nSlept, so it must be removed before the test returns. The last
  // Sleep then goes past the hook.
  qplat::test::SetSleepHook(nullptr);
  EXPECT_EQ(nSlept, 60005u);
  qplat::Sleep(0);
}

}  // namespace
