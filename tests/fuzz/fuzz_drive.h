// The drive every fuzz target works on: E:, a formatted 8-track volume in a
// fresh folder of its own (sparse track files), made once per process and
// removed at its exit. Sleeps return at once, so that a shutdown does not
// wait its second, and standard output goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel {
namespace fuzz {

constexpr uint32_t kFuzzDisk = 2;  // E:

// Makes the drive on the first call; later calls do nothing.
void PrepareDrive();

// Replaces E:\DVRRec\<pszName> with the bytes given.
void PutVolumeFile(const char* pszName, const uint8_t* pData, size_t nSize);

// Gives E:\DVRRec\track00000 its full size again, all zero.
void ClearFirstTrack();

// A little-endian u32 from the 4 bytes at p.
uint32_t Le32(const uint8_t* p);

}  // namespace fuzz
}  // namespace quarnel
