// What the Win32 backend must do the way Windows does it: error codes of the
// runtime's calls, binary 64-bit files, share modes, drive roots, the
// executable's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace {

using quarnel::testing::DriveSpec;
using quarnel::testing::TestDrives;

// These are Win32 system codes, which LastErrorCode reports on this backend; files_test expects
// ENOENT and EIO in the same places.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorWriteFault = 29;

// Every test gets one fresh drive without a capacity. The destructor body runs before m_oDrives is
// destroyed, so a fault left unspent is gone before the drive is taken down and cannot reach the
// next test.
class EnvWindowsTest : public ::testing::Test {
 protected:
  EnvWindowsTest() : m_oDrives(1, 0) {}
  ~EnvWindowsTest() override { qplat::test::ClearFaults(); }
  // Joins without a separator, so HostDir(0) must already end in one here, as a Windows drive root
  // does.
  std::string PathOn(const char* pszName) const { return m_oDrives.HostDir(0) + pszName; }

  TestDrives m_oDrives;
};

TEST_F(EnvWindowsTest, FailedOpenLeavesTheSystemCodeAndItsText) {
  const std::string strPath = PathOn("missing.bin");
  EXPECT_EQ(qplat::FileOpen(strPath.c_str(), qplat::kOpenRead), -1);
  // The code is checked before any other library call, since a later call may replace it.
  EXPECT_EQ(qplat::LastErrorCode(), kErrorFileNotFound);
  EXPECT_FALSE(qplat::SystemErrorText(kErrorFileNotFound).empty());
  EXPECT_FALSE(qplat::FileExists(strPath.c_str()));
}

TEST_F(EnvWindowsTest, FilesAreBinaryWithOffsetsBeyondFourGigabytes) {
  const std::string strPath = PathOn("big.bin");
  // 5 GiB does not fit in 32 bits: an offset cut to that width would land at 1 GiB.
  const uint64_t nSize = 5ULL << 30;
  ASSERT_TRUE(qplat::CreateFileOfSize(strPath.c_str(), nSize, false));
  int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenReadWrite);
  ASSERT_GT(iFile, 0);
  EXPECT_EQ(qplat::FileLength(iFile), static_cast<int64_t>(nSize));
  // Three bytes before the end, so the three-byte write finishes exactly there and the file keeps
  // its size for the listing check below.
  const int64_t iFar = static_cast<int64_t>(nSize) - 3;
  ASSERT_EQ(qplat::FileSeek(iFile, iFar, qplat::kSeekSet), iFar);
  EXPECT_EQ(qplat::FileWrite(iFile, "a\nb", 3), 3);
  char szBack[4] = {};
  ASSERT_EQ(qplat::FileSeek(iFile, iFar, qplat::kSeekSet), iFar);
  // Asks for four bytes and must get three. In text mode the newline would have been written as
  // two bytes. The fourth byte of the buffer stays zero and ends the string.
  EXPECT_EQ(qplat::FileRead(iFile, szBack, 4), 3);  // no CR added, none lost
  EXPECT_STREQ(szBack, "a\nb");
  EXPECT_EQ(qplat::FileClose(iFile), 0);

  std::vector<qplat::DirEntry> vEntries;
  ASSERT_TRUE(qplat::ListDirectory(PathOn("*.*").c_str(), &vEntries));
  ASSERT_EQ(vEntries.size(), 1u);  // a drive's root lists no "." and ".."
  EXPECT_EQ(vEntries[0].strName, "big.bin");
  EXPECT_EQ(vEntries[0].nSize, nSize);
  EXPECT_TRUE(qplat::RemoveFile(strPath.c_str()));
}

// Checks the lock from both sides: a share-read-only reader refuses a later writer but admits a
// plain reader, and a writer already open refuses a share-read-only reader.
TEST_F(EnvWindowsTest, ShareReadOnlyKeepsWritersOut) {
  const std::string strPath = PathOn("shared.bin");
  ASSERT_TRUE(qplat::CreateFileOfSize(strPath.c_str(), 4096, false));
  int iReader = qplat::FileOpen(strPath.c_str(), qplat::kOpenRead | qplat::kOpenShareReadOnly);
  ASSERT_GT(iReader, 0);
  EXPECT_EQ(qplat::FileOpen(strPath.c_str(), qplat::kOpenReadWrite), -1);
  int iOtherReader = qplat::FileOpen(strPath.c_str(), qplat::kOpenRead);
  EXPECT_GT(iOtherReader, 0);
  qplat::FileClose(iOtherReader);
  qplat::FileClose(iReader);

  int iWriter = qplat::FileOpen(strPath.c_str(), qplat::kOpenReadWrite);
  ASSERT_GT(iWriter, 0);
  EXPECT_EQ(qplat::FileOpen(strPath.c_str(), qplat::kOpenRead | qplat::kOpenShareReadOnly), -1);
  qplat::FileClose(iWriter);
}

// An empty root is a success with no entries, while a missing folder is a failure, so callers can
// tell the two apart. A subfolder does list "." and "..", which a root leaves out.
TEST_F(EnvWindowsTest, EmptyRootListsNothingAndMissingFolderFails) {
  std::vector<qplat::DirEntry> vEntries;
  EXPECT_TRUE(qplat::ListDirectory(PathOn("*.*").c_str(), &vEntries));
  EXPECT_TRUE(vEntries.empty());
  EXPECT_FALSE(qplat::ListDirectory(PathOn("nowhere\\*.*").c_str(), &vEntries));
  ASSERT_TRUE(qplat::MakeDirectory(PathOn("DVRRec").c_str()));
  EXPECT_FALSE(qplat::MakeDirectory(PathOn("DVRRec").c_str()));
  EXPECT_EQ(qplat::GetFileKind(PathOn("DVRRec").c_str()), qplat::FileKind::kDirectory);
  ASSERT_TRUE(qplat::ListDirectory(PathOn("DVRRec\\*.*").c_str(), &vEntries));
  EXPECT_EQ(vEntries.size(), 2u);  // "." and ".."
}

TEST_F(EnvWindowsTest, InjectedWriteFaultLeavesAWriteFaultCode) {
  const std::string strPath = PathOn("fault.bin");
  int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenReadWrite | qplat::kOpenCreate);
  ASSERT_GT(iFile, 0);
  qplat::test::InjectFault(qplat::test::Call::kWrite, "fault.bin", 1);
  EXPECT_EQ(qplat::FileWrite(iFile, "x", 1), -1);
  EXPECT_EQ(qplat::LastErrorCode(), kErrorWriteFault);
  // The fault was set for one call, so the same descriptor works again at once.
  EXPECT_EQ(qplat::FileWrite(iFile, "x", 1), 1);
  qplat::FileClose(iFile);
}

TEST_F(EnvWindowsTest, SyncFlushesAWritableFileAndFailsOnAnInjectedFault) {
  const std::string strPath = PathOn("sync.bin");
  int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenWrite | qplat::kOpenCreate);
  ASSERT_GT(iFile, 0);
  ASSERT_EQ(qplat::FileWrite(iFile, "data", 4), 4);
  EXPECT_TRUE(qplat::FileSync(iFile)) << qplat::LastErrorCode();
  qplat::test::InjectFault(qplat::test::Call::kSync, "sync.bin", 1);
  EXPECT_FALSE(qplat::FileSync(iFile));
  EXPECT_EQ(qplat::LastErrorCode(), kErrorWriteFault);
  qplat::FileClose(iFile);
  // Syncing after the close must simply return false.
  EXPECT_FALSE(qplat::FileSync(iFile)) << "closed descriptor";
}

TEST(EnvWindowsDrives, FixedDriveOfExactCapacity) {
  if (!TestDrives::CapacitySupported()) {
    GTEST_SKIP() << "exact capacities need the Wine runner as root (tmpfs drives)";
  }
  // The capacity is in MiB: 2049 << 20 is 2148532224, just above 2^31, so a free-space figure held
  // in a signed 32-bit number would fail here.
  TestDrives oDrives({DriveSpec{2049}});
  EXPECT_EQ(qplat::GetDriveType(oDrives.HostDir(0).c_str()), qplat::DriveType::kFixed);
  uint64_t nFree = 0;
  ASSERT_TRUE(qplat::GetDiskFreeBytes(oDrives.HostDir(0).c_str(), &nFree));
  EXPECT_EQ(nFree, 2049ULL << 20);
  // Holds only on a system that has no drive D:.
  EXPECT_EQ(qplat::GetDriveType("D:\\"), qplat::DriveType::kNoRootDir);
}

TEST(EnvWindowsProcess, ExecutableDirEndsWithBackslashAndTimesConvert) {
  const std::string strDir = qplat::ExecutableDir();
  ASSERT_FALSE(strDir.empty());
  // Callers append a file name directly, so the separator must be there.
  EXPECT_EQ(strDir.back(), '\\');
  EXPECT_EQ(qplat::GetFileKind(strDir.c_str()), qplat::FileKind::kDirectory);
  EXPECT_EQ(qplat::LocalToEpoch(0, 0, 0, 0, 0, 0), -1);
  EXPECT_GT(qplat::LocalToEpoch(2010, 3, 4, 5, 6, 7), 0);
}

}  // namespace
