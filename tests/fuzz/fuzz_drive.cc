/*
 * Keeps one formatted drive for the whole process and rewrites its files between inputs.
 * PrepareDrive must run first, because the file helpers use fixed E: paths; a failed setup or
 * write aborts instead of fuzzing a half-prepared volume.
 */
#include "fuzz_drive.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/geometry.h"
#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace fuzz {

void PrepareDrive() {
  // Destroyed at exit, which removes the drive's folder.
  static std::unique_ptr<testing::TestDrives> s_pDrives;
  if (s_pDrives) return;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  qplat::test::SetSleepHook([](uint32_t) {});
  // Formatting wants more than 2048 MB free, so 2049 just suffices.
  s_pDrives.reset(new testing::TestDrives(1, 2049));
  if (s_pDrives->DiskNumber(0) != kFuzzDisk || !testing::FormatAndWait(kFuzzDisk)) std::abort();
}

void PutVolumeFile(const char* pszName, const uint8_t* pData, size_t nSize) {
  const std::string strPath = std::string("E:\\DVRRec\\") + pszName;
  const int iFile = qplat::FileOpen(strPath.c_str(),
                                    qplat::kOpenWrite | qplat::kOpenCreate | qplat::kOpenTruncate);
  if (iFile <= 0) std::abort();
  // Empty input skips the write; truncation has already left an empty file.
  if (nSize > 0 && qplat::FileWrite(iFile, pData, static_cast<uint32_t>(nSize)) !=
                       static_cast<int32_t>(nSize)) {
    std::abort();
  }
  qplat::FileClose(iFile);
}

void ClearFirstTrack() {
  if (!qplat::CreateFileOfSize("E:\\DVRRec\\track00000", kTrackFileSize, false)) std::abort();
}

// Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int. Bytes 2,
// 1, 0, 0 give 258.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace fuzz
}  // namespace quarnel
