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

// By drive letter, as the block store keeps its disks.
// "E:\DVRRec\trackindex"
inline void IndexPath(char cLetter, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\trackindex", cLetter);
}

// "E:\DVRRec\track00003"
inline void TrackPath(char cLetter, uint32_t dwTrack, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\track%05u", cLetter, dwTrack);
}

// "E:\disktest", the write test's file in the drive's root.
inline void ProbePath(char cLetter, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\disktest", cLetter);
}

// By disk number, as the host names its disks.
// "E:\DVRRec"
inline void VolumeDirPath(uint32_t nDisk, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec", LetterOfDisk(nDisk));
}

// "E:\DVRRec\*.*", the pattern that lists the directory.
inline void VolumeListPattern(uint32_t nDisk, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\*.*", LetterOfDisk(nDisk));
}

// "E:\DVRRec\<pszName>", an entry that the listing gave.
inline void VolumeEntryPath(uint32_t nDisk, const char* pszName, PathBuf& szPath) {
  snprintf(szPath, kPathSize, "%c:\\DVRRec\\%s", LetterOfDisk(nDisk), pszName);
}

inline void VolumeIndexPath(uint32_t nDisk, PathBuf& szPath) {
  IndexPath(LetterOfDisk(nDisk), szPath);
}

inline void VolumeTrackPath(uint32_t nDisk, uint32_t dwTrack, PathBuf& szPath) {
  TrackPath(LetterOfDisk(nDisk), dwTrack, szPath);
}

}  // namespace quarnel
