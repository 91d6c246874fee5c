// The parts of the test drives that every platform shares.
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/geometry.h"
#include "maintenance/maintenance.h"
#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {

// Gives all nDrives drives the same capacity.
TestDrives::TestDrives(int nDrives, uint64_t nCapacityMB)
    : TestDrives(std::vector<DriveSpec>(static_cast<size_t>(nDrives), DriveSpec{nCapacityMB})) {}

int TestDrives::Count() const { return static_cast<int>(m_vLetters.size()); }
char TestDrives::Letter(int i) const { return m_vLetters.at(static_cast<size_t>(i)); }
std::string TestDrives::HostDir(int i) const { return m_vDirs.at(static_cast<size_t>(i)); }

bool FormatAndWait(uint32_t nDisk) {
  if (StartFormat(nDisk) != 1) return false;
  // The job runs for real, so this waits on the real clock: tests may have
  // replaced the layer's sleep.
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    uint32_t nProgress = 0;
    // A failed progress query is not final: the loop asks again until 100 is reached or 60 seconds
    // have passed.
    if (GetFormatProgress(nDisk, &nProgress) == 1 && nProgress >= 100) break;
    if (std::chrono::steady_clock::now() > tGiveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return CheckDiskState(nDisk) == 1;
}

// A file that cannot be opened and an empty file both give an empty vector. A read error ends the
// loop and returns the bytes read so far.
std::vector<uint8_t> ReadWholeFile(const std::string& strPath) {
  std::vector<uint8_t> vBytes;
  const int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenRead);
  if (iFile <= 0) return vBytes;
  uint8_t aBuf[64 * 1024];
  for (;;) {
    const int32_t n = qplat::FileRead(iFile, aBuf, sizeof(aBuf));
    if (n <= 0) break;
    vBytes.insert(vBytes.end(), aBuf, aBuf + n);
  }
  qplat::FileClose(iFile);
  return vBytes;
}

bool PatchBlockSlot(uint32_t dwBlockID, uint32_t iOffsetInSlot, const void* pBytes,
                    uint32_t nBytes) {
  // The block number splits into a track file and a slot. With 64 blocks per track, number 197 is
  // in track00003, slot 5, which starts at 5 << 21 = 10485760.
  const uint32_t nBlock = NumberOfBlockId(dwBlockID);
  char szPath[64];
  snprintf(szPath, sizeof(szPath), "%c:\\DVRRec\\track%05u", LetterOfBlockId(dwBlockID),
           nBlock / kBlocksPerTrack);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (iFile <= 0) return false;
  const int64_t iOffset =
      (static_cast<int64_t>(nBlock % kBlocksPerTrack) << kSlotShift) + iOffsetInSlot;
  // The write runs only if the seek landed exactly, so a failed seek cannot overwrite another
  // slot. A short write counts as failure.
  const bool bDone = qplat::FileSeek(iFile, iOffset, qplat::kSeekSet) == iOffset &&
                     qplat::FileWrite(iFile, pBytes, nBytes) == static_cast<int32_t>(nBytes);
  qplat::FileClose(iFile);
  return bDone;
}

bool ClearBlockCheck(uint32_t dwBlockID) {
  // Bytes 1 to 3 of the head are cleared, and byte 0 before them keeps its value.
  const uint8_t byZero[3] = {0, 0, 0};
  return PatchBlockSlot(dwBlockID, 1, byZero, sizeof(byZero));
}

}  // namespace testing
}  // namespace quarnel
