// Drives for one test, on a real filesystem.
//
// POSIX: a fresh temporary folder per drive and a drive table that maps the
// letters to them (installed for this process); a drive made with a capacity
// reports exactly that many bytes free less what its files allocate.
// Wine: the letters that the test harness linked in the prefix's dosdevices
// folder; their directories are emptied for the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {
namespace testing {

struct DriveSpec {
  uint64_t nCapacityMB = 0;  // 0: a plain drive on the filesystem it lies on
};

class TestDrives {
 public:
  // Drives get the letters E, F, G, ... in order. From then on the process
  // keeps the paths of its descriptors, so that a fault armed on an open
  // descriptor's path matches.
  explicit TestDrives(const std::vector<DriveSpec>& vSpecs);
  TestDrives(int nDrives, uint64_t nCapacityMB);
  ~TestDrives();
  TestDrives(const TestDrives&) = delete;
  TestDrives& operator=(const TestDrives&) = delete;

  int Count() const;
  char Letter(int i) const;
  uint32_t DiskNumber(int i) const { return static_cast<uint32_t>(Letter(i) - 'C'); }
  // The folder behind the drive, as the host system names it.
  std::string HostDir(int i) const;

  // Whether this platform can give a drive an exact capacity. Tests that need
  // one skip with GTEST_SKIP() and this reason when it cannot.
  static bool CapacitySupported();

 private:
  std::vector<char> m_vLetters;
  std::vector<std::string> m_vDirs;
  std::string m_strRoot;
};

// Formats a drive synchronously through the format job and waits for it.
// True when the job ended and the volume passes the state check.
bool FormatAndWait(uint32_t nDisk);

// Whole file as bytes, through the platform layer ("E:\DVRRec\trackindex").
std::vector<uint8_t> ReadWholeFile(const std::string& strPath);

// Overwrites nBytes at iOffsetInSlot of the stored slot of a block (its
// head starts at offset 0). False when the track cannot be written.
bool PatchBlockSlot(uint32_t dwBlockID, uint32_t iOffsetInSlot, const void* pBytes,
                    uint32_t nBytes);
// The stored slot's check bytes cleared, as a build without check values
// wrote the block.
bool ClearBlockCheck(uint32_t dwBlockID);

}  // namespace testing
}  // namespace quarnel
