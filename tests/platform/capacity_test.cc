// Free space of drives with a set capacity.
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

uint64_t FreeBytes(const char* pszRoot) {
  uint64_t nFree = 0;
  EXPECT_TRUE(qplat::GetDiskFreeBytes(pszRoot, &nFree)) << pszRoot;
  return nFree;
}

void WriteBytes(const char* pszPath, uint64_t nBytes) {
  const int iFile = qplat::FileOpen(pszPath, qplat::kOpenReadWrite | qplat::kOpenCreate);
  ASSERT_GT(iFile, 0) << pszPath;
  const std::vector<char> vChunk(kMiB, 'q');
  for (uint64_t nDone = 0; nDone < nBytes; nDone += kMiB) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kMiB, nBytes - nDone));
    ASSERT_EQ(qplat::FileWrite(iFile, vChunk.data(), n), static_cast<int32_t>(n));
  }
  qplat::FileClose(iFile);
}

TEST(CapacityDrive, EmptyDriveHasItsCapacity) {
  quarnel::testing::TestDrives oDrives(1, 64);
  EXPECT_EQ(FreeBytes("E:\\"), 64 * kMiB);
  EXPECT_EQ(qplat::GetDriveType("E:\\"), qplat::DriveType::kFixed);
}

TEST(CapacityDrive, SparseFilesCountNothingWrittenDataCounts) {
  quarnel::testing::TestDrives oDrives(1, 64);
  ASSERT_TRUE(qplat::MakeDirectory("E:\\DVRRec"));
  ASSERT_TRUE(qplat::CreateFileOfSize("E:\\DVRRec\\track00000", 32 * kMiB, true));
  EXPECT_EQ(FreeBytes("E:\\"), 64 * kMiB) << "a capacity drive's sized files stay sparse";

  WriteBytes("E:\\DVRRec\\data", 5 * kMiB);
  const uint64_t nFree = FreeBytes("E:\\");
  // Allocation comes in filesystem blocks, so a few KiB more may be used.
  EXPECT_LE(nFree, 59 * kMiB);
  EXPECT_GE(nFree, 59 * kMiB - 256 * 1024);

  ASSERT_TRUE(qplat::RemoveFile("E:\\DVRRec\\data"));
  EXPECT_EQ(FreeBytes("E:\\"), 64 * kMiB);
}

TEST(CapacityDrive, FullDriveReportsZero) {
  quarnel::testing::TestDrives oDrives(1, 2);
  WriteBytes("E:\\fill", 3 * kMiB);
  EXPECT_EQ(FreeBytes("E:\\"), 0u);
}

TEST(CapacityDrive, NoFileOutgrowsTheDrive) {
  quarnel::testing::TestDrives oDrives(1, 8);
  EXPECT_FALSE(qplat::CreateFileOfSize("E:\\huge", 9 * kMiB, false));
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(ENOSPC));
  EXPECT_FALSE(qplat::FileExists("E:\\huge"));
  EXPECT_TRUE(qplat::CreateFileOfSize("E:\\fits", 8 * kMiB, false));
}

TEST(CapacityDrive, NeverMoreThanTheFilesystemHas) {
  // F: claims far more than any test machine's disk; E: lies on the same
  // filesystem without a capacity.
  const std::vector<quarnel::testing::DriveSpec> vSpecs = {{0}, {uint64_t{1} << 30 << 10}};
  quarnel::testing::TestDrives oDrives(vSpecs);
  const uint64_t nBefore = FreeBytes("E:\\");
  const uint64_t nCapacityDrive = FreeBytes("F:\\");
  const uint64_t nAfter = FreeBytes("E:\\");
  EXPECT_LE(nCapacityDrive, std::max(nBefore, nAfter));
  EXPECT_GT(nCapacityDrive, 0u);
}

// A plain drive offers what an ordinary process may fill, as df shows it:
// the blocks the filesystem keeps for root are no room for recordings.
TEST(PlainDrive, FreeSpaceLeavesOutTheRootReserve) {
  quarnel::testing::TestDrives oDrives(1, 0);
  struct statvfs sv;
  ASSERT_EQ(statvfs(oDrives.HostDir(0).c_str(), &sv), 0);
  const uint64_t nAvailable = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  const uint64_t nReserve = static_cast<uint64_t>(sv.f_bfree - sv.f_bavail) * sv.f_frsize;
  const uint64_t nFree = FreeBytes("E:\\");
  // Other programs write meanwhile; the reserve is the difference that counts.
  EXPECT_LE(nFree, nAvailable + nReserve / 2 + 64 * kMiB);
  EXPECT_GE(nFree + 64 * kMiB, nAvailable) << "reserve " << nReserve;
}

}  // namespace
