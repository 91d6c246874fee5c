/*
 * Orders and tests stamps field by field, and fills one from the platform's clock.
 */
#include "common/packed_time.h"

#include "platform/env.h"

namespace quarnel {

int ComparePackedTime(const PACKED_TIME& a, const PACKED_TIME& b) {
  const unsigned int aFields[6] = {a.wYear, a.byMonth, a.byDay,
                                   a.byHour, a.byMinute, a.bySecond};
  const unsigned int bFields[6] = {b.wYear, b.byMonth, b.byDay,
                                   b.byHour, b.byMinute, b.bySecond};
  // The first differing field decides: for 2024-01-31 against 2024-02-01, month 1 < 2 returns -1
  // and the day is never reached.
  for (int i = 0; i < 6; ++i) {
    if (aFields[i] != bFields[i]) return aFields[i] < bFields[i] ? -1 : 1;
  }
  return 0;
}

bool IsZeroTime(const PACKED_TIME& t) {
  return t.wYear == 0 && t.byMonth == 0 && t.byDay == 0 && t.byHour == 0 &&
         t.byMinute == 0 && t.bySecond == 0;
}

PACKED_TIME LocalTimeNow() {
  const qplat::LocalTime now = qplat::GetLocalTime();
  PACKED_TIME t;
  t.wYear = now.wYear;
  t.byMonth = now.byMonth;
  t.byDay = now.byDay;
  t.byHour = now.byHour;
  t.byMinute = now.byMinute;
  t.bySecond = now.bySecond;
  // Set by hand because t has no initialiser.
  t.byReserved = 0;
  return t;
}

}  // namespace quarnel
