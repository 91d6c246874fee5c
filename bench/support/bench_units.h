// The clock and the units the benchmarks measure and report in.
#pragma once

#include <chrono>

namespace quarnel {
namespace bench {

using Clock = std::chrono::steady_clock;

constexpr double kMB = 1024.0 * 1024.0;

inline double SecondsSince(Clock::time_point tStart) {
  return std::chrono::duration<double>(Clock::now() - tStart).count();
}

}  // namespace bench
}  // namespace quarnel
