// Ticks of a time axis at round local times ("10:15", "10:20", ...), with
// the date written where it changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {
namespace tool {

struct AxisTick {
  int64_t iSeconds = 0;  // since 1970
  std::string strLabel;  // "10:15", "10:15:30" or "11-02"
  std::string strDate;   // "2026-11-02" at the first tick and where the day changes
};

// At most nMaxTicks ticks between iFrom and iTo (seconds since 1970), at the
// smallest round step that allows it.
std::vector<AxisTick> TimeTicks(int64_t iFrom, int64_t iTo, int nMaxTicks);

}  // namespace tool
}  // namespace quarnel
