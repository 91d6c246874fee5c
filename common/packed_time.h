// Comparison and conversion of PACKED_TIME stamps.
#pragma once

#include "types.h"

namespace quarnel {

// <0, 0, >0 as a is earlier than, equal to or later than b. Year, month,
// day, hour, minute, second, each unsigned; byReserved takes no part.
int ComparePackedTime(const PACKED_TIME& a, const PACKED_TIME& b);

inline bool IsEarlier(const PACKED_TIME& a, const PACKED_TIME& b) {
  return ComparePackedTime(a, b) < 0;
}
inline bool IsLater(const PACKED_TIME& a, const PACKED_TIME& b) {
  return ComparePackedTime(a, b) > 0;
}

bool IsZeroTime(const PACKED_TIME& t);

// The platform's local time now, byReserved 0.
PACKED_TIME LocalTimeNow();

}  // namespace quarnel
