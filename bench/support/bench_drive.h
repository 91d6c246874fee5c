// Drive E: for a benchmark: a directory of the caller's choice made the
// process's only drive, then formatted.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {
namespace bench {

constexpr uint32_t kBenchDisk = 2;  // E:

// Writes a drive table in strDir naming strDir as E: (with a capacity when
// nCapacityMB is not 0, else a plain drive whose tracks are really
// reserved) and points this process at it. Says why on stderr when the
// directory cannot serve; pszBench names the benchmark there.
bool InstallBenchDrive(const char* pszBench, const std::string& strDir, uint64_t nCapacityMB);

// Formats E: and waits for the job; true when the volume then checks out.
bool FormatBenchDrive();

}  // namespace bench
}  // namespace quarnel
