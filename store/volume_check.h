// The two read-only volume checks, on the caller's thread: whether the
// directory, index and track files agree, and whether the index header can
// be read at all. Start-up and the exported checks use the same ones.
#pragma once

#include <cstdint>

namespace quarnel {

int CheckDiskState(uint32_t nDisk);  // fnDiskFormatCheck
int CheckData(uint32_t nDisk);       // fnDiskDataVerify

}  // namespace quarnel
