/*
 * Places axis ticks at round local clock times. A step is picked from a fixed ladder, then local
 * calendar days are walked one by one from the day of iFrom, and each tick is converted to epoch
 * seconds and back to get its label. Counting in calendar fields instead of adding seconds to
 * iFrom ties the ticks to the local clock.
 */
#include "tools/timeline/time_axis.h"

#include <cstdio>

#include "platform/env.h"

namespace quarnel {
namespace tool {

namespace {

constexpr int64_t kDay = 86400;
const int64_t kSteps[] = {1,    2,    5,     10,    15,    30,    60,      120,     300,    600,
                          900,  1800, 3600,  7200,  10800, 21600, 43200,   kDay,    2 * kDay,
                          7 * kDay, 14 * kDay, 28 * kDay, 56 * kDay, 112 * kDay, 364 * kDay};

std::string Format(const char* pszFormat, int a, int b, int c) {
  char szText[32];
  snprintf(szText, sizeof szText, pszFormat, a, b, c);
  return szText;
}

}  // namespace

std::vector<AxisTick> TimeTicks(int64_t iFrom, int64_t iTo, int nMaxTicks) {
  std::vector<AxisTick> vTicks;
  qplat::LocalTime first;
  if (iTo <= iFrom || nMaxTicks < 1 || !qplat::EpochToLocalTime(iFrom, &first)) return vTicks;
  int64_t iStep = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  for (int64_t iCandidate : kSteps) {
    // A span holds at most one tick more than the whole steps that fit in it, so the quotient must
    // stay below the limit. For 3600 seconds and 6 ticks, 600 gives 6 and fails, while 900 gives 4
    // and is taken.
    if ((iTo - iFrom) / iCandidate < nMaxTicks) {
      iStep = iCandidate;
      break;
    }
  }
  // Walk the local days from the first one; within a day the ticks are
  // multiples of the step after midnight, across days every n-th midnight.
  std::string strLastDate;
  for (int nDay = 0;; ++nDay) {
    const int64_t iMidnight =
        qplat::LocalToEpoch(first.wYear, first.byMonth, first.byDay + nDay, 0, 0, 0);
    if (iMidnight < 0 || iMidnight > iTo) break;
    // Days count from the first one, so a 7-day step lands on days 0, 7 and 14 of the walk.
    if (iStep >= kDay && nDay % (iStep / kDay) != 0) continue;
    const int64_t iPerDay = iStep >= kDay ? kDay : iStep;
    for (int64_t iOffset = 0; iOffset < kDay; iOffset += iPerDay) {
      const int64_t iTick = qplat::LocalToEpoch(first.wYear, first.byMonth, first.byDay + nDay, 0, 0,
                                                static_cast<int>(iOffset));
      qplat::LocalTime local;
      // The walk starts at midnight, which can lie before iFrom, so ticks outside the range are
      // dropped here.
      if (iTick < iFrom || iTick > iTo || !qplat::EpochToLocalTime(iTick, &local)) continue;
      AxisTick tick;
      tick.iSeconds = iTick;
      if (iStep >= kDay) {
        tick.strLabel = Format("%02d-%02d", local.byMonth, local.byDay, 0);
      } else if (iStep < 60) {
        tick.strLabel = Format("%02d:%02d:%02d", local.byHour, local.byMinute, local.bySecond);
      } else {
        tick.strLabel = Format("%02d:%02d", local.byHour, local.byMinute, 0);
      }
      // Ticks a day or more apart carry the date already; the year once.
      const std::string strDate =
          iStep >= kDay ? Format("%04d", local.wYear, 0, 0)
                        : Format("%04d-%02d-%02d", local.wYear, local.byMonth, local.byDay);
      // With day steps only the year is compared, so it is written again when the year changes.
      if (strDate != strLastDate) tick.strDate = strDate;
      strLastDate = strDate;
      vTicks.push_back(tick);
    }
  }
  return vTicks;
}

}  // namespace tool
}  // namespace quarnel
