// The names of a volume's directory and files, spelled with the drive letter
// of the disk number and backslashes, as the platform layer takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/geometry.h"

namespace quarnel {

constexpr size_t kPathSize = 260;
using PathBuf = char[kPathSize];

// False, with "<pszFunction>----disk number %u out of range" logged, when
// the disk number names no drive letter.
bool DiskHasSlot(const char* pszFunction, uint32_t nDisk);

// "E:\DVRRec"
inline void VolumeDirPath(uint32_t nDisk, PathBuf szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec", LetterOfDisk(nDisk));
}

// "E:\DVRRec\*.*", the pattern that lists the directory.
inline void VolumeListPattern(uint32_t nDisk, PathBuf szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\*.*", LetterOfDisk(nDisk));
}

// "E:\DVRRec\trackindex"
inline void VolumeIndexPath(uint32_t nDisk, PathBuf szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\trackindex", LetterOfDisk(nDisk));
}

}  // namespace quarnel
