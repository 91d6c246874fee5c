// The format job on capacity drives: what it writes, how it measures, how it
// ends, is cancelled and refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "log_capture.h"
#include "maintenance/maintenance.h"
#include "maintenance_fixture.h"
#include "platform/env.h"
#include "test_drives.h"

namespace quarnel {
namespace testing {
namespace {

// Shared by the tests that format real volumes; a drive's capacity, given in MB, decides how many
// tracks a job makes.
class FormatTest : public ::testing::Test {
 protected:
  // A fault a test armed but did not use up would hit the next test's job, and a job left running
  // by a failed ASSERT could run into that test, so both are dealt with here.
  void TearDown() override {
    qplat::test::ClearFaults();
    JoinJobs();
  }

  // Runs one format job on drive i to its end and returns the progress the
  // first query after the end gives (the end is consumed).
  uint32_t FormatToEnd(const TestDrives& drives, int i) {
    EXPECT_EQ(1, StartFormat(drives.DiskNumber(i)));
    JoinJobs();
    // Starts at 7, which neither a finished job (100) nor an idle disk (0) gives, so an output
    // left unwritten shows up.
    uint32_t uProgress = 7;
    EXPECT_EQ(1, GetFormatProgress(drives.DiskNumber(i), &uProgress));
    return uProgress;
  }
};

// The index a fresh volume of nTracks must carry, built field by field.
std::vector<uint8_t> ExpectedFreshIndex(uint32_t nTracks) {
  // 64 entries of 56 bytes per track follow the 40-byte header: 8 tracks give 512 entries and 40 +
  // 56 * 512 = 28,712 bytes. Bytes not set below are expected to be zero, among them both times
  // and the has-data flag.
  const uint32_t nEntries = nTracks * 64;
  std::vector<uint8_t> v(40 + 56 * nEntries, 0);
  auto put32 = [&v](size_t iOffset, uint32_t uValue) { memcpy(&v[iOffset], &uValue, 4); };
  put32(16, nTracks);
  put32(20, 64);
  put32(24, 1);           // closed
  // 0x8000000 is 128 MB, the length of a whole track file, so it lies just past the last byte of a
  // track.
  put32(32, 0x8000000);   // no write position
  for (uint32_t b = 0; b < nEntries; ++b) {
    const size_t e = 40 + 56 * static_cast<size_t>(b);
    v[e + 0] = 0xFF;      // cDisk
    put32(e + 4, b);      // BlockID
    // Starts again with each track: entry 63 gets 63, entry 64 gets 0, entry 130 gets 2. Despite
    // the field's name this is the place within the track.
    put32(e + 8, b & 63); // dwTrackNo
    v[e + 13] = 0xFF;     // byDataType
    put32(e + 32, 0x7FFFFFFF);
    put32(e + 52, 0x00FF00FF);
  }
  return v;
}

TEST_F(FormatTest, SmallestVolumeHasEightTracksAndTheFreshIndex) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  // The smallest whole number of MB that is enough: 1,024 MB are held back, and (2049 - 1024) /
  // 128 rounds down to 8 tracks.
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  EXPECT_EQ(100u, FormatToEnd(drives, 0));

  std::vector<uint8_t> vIndex = ReadWholeFile(VolumeFile(nDisk, "trackindex"));
  ASSERT_EQ(28712u, vIndex.size());
  EXPECT_TRUE(vIndex == ExpectedFreshIndex(8));

  // Reads one entry through the struct, which ties the byte offsets of ExpectedFreshIndex to the
  // fields of BLOCK_HEAD: offset 32 is dwID, offset 52 is dwMark3.
  const BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), 130);
  EXPECT_EQ(130u, pEntry->BlockID);
  EXPECT_EQ(2u, pEntry->dwTrackNo);
  EXPECT_EQ(0xFF, pEntry->cDisk);
  EXPECT_EQ(0xFF, pEntry->byDataType);
  EXPECT_EQ(0x7FFFFFFFu, pEntry->dwID);
  EXPECT_EQ(0x00FF00FFu, pEntry->dwMark3);

  EXPECT_EQ(9u, PlainFiles(nDisk).size());
  std::vector<uint8_t> vTrack = ReadWholeFile(VolumeFile(nDisk, "track00007"));
  EXPECT_EQ(0x8000000u, vTrack.size());
  EXPECT_EQ(1, CheckDiskState(nDisk));
  EXPECT_EQ(1, CheckData(nDisk));
}

TEST_F(FormatTest, TrackCountAndRecordingSpaceFollowTheFreeSpace) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  // (10000 - 1024) / 128 is 70.1, so 70 tracks are made; with the index that is 71 files, and 70 *
  // 128 gives the 8,960 MB reported below.
  TestDrives drives(1, 10000);
  const uint32_t nDisk = drives.DiskNumber(0);
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_EQ(71u, PlainFiles(nDisk).size());
  uint32_t uMB = 0;
  EXPECT_EQ(1, GetFormatDiskSpace(nDisk, &uMB));
  EXPECT_EQ(8960u, uMB);

  // A second format measures the space the first one's files held as free.
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_EQ(1, GetFormatDiskSpace(nDisk, &uMB));
  EXPECT_EQ(8960u, uMB);
  EXPECT_EQ(1, CheckDiskState(nDisk));
}

TEST_F(FormatTest, TooLittleSpaceEmptiesTheDirectoryAndEnds) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  // (2048 - 1024) / 128 would still come to 8 tracks, but the free space has to exceed 2,048 MB,
  // not just reach it.
  TestDrives drives(1, 2048);
  const uint32_t nDisk = drives.DiskNumber(0);
  ASSERT_TRUE(qplat::MakeDirectory("E:\\DVRRec"));
  // Leftovers for the job to delete, and below them a subfolder it has to leave in place. The
  // plain files go although no new volume is made afterwards.
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), std::vector<uint8_t>(40, 1));
  WriteWholeFile(VolumeFile(nDisk, "track00000"), std::vector<uint8_t>(100, 2));
  ASSERT_TRUE(qplat::MakeDirectory("E:\\DVRRec\\keep"));

  LogCapture log;
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_TRUE(log.Contains("FormatDisk----bExit---no enough space: remain 2048 MB"));
  EXPECT_TRUE(PlainFiles(nDisk).empty());
  EXPECT_EQ(qplat::FileKind::kDirectory, qplat::GetFileKind("E:\\DVRRec\\keep"));
  uint32_t uProgress = 7;
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(0u, uProgress);
}

TEST_F(FormatTest, ADriveThatIsNotThereCountsAsNoSpace) {
  // No test drive is Z:.
  const uint32_t nDisk = 23;
  LogCapture log;
  ASSERT_EQ(1, StartFormat(nDisk));
  JoinJobs();
  EXPECT_TRUE(log.Contains("FormatDisk----bExit---no enough space: remain 0 MB"));
  uint32_t uProgress = 0;
  EXPECT_EQ(1, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(100u, uProgress);
}

TEST_F(FormatTest, DVRRecAsAPlainFileIsReplacedByTheDirectory) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  // A plain file holds the name the job needs for its directory; the state check passes only if
  // the job got rid of it.
  WriteWholeFile("E:\\DVRRec", std::vector<uint8_t>(10, 3));
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_EQ(1, CheckDiskState(drives.DiskNumber(0)));
}

TEST_F(FormatTest, TheEndIsSeenExactlyOnce) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  for (int i = 0; i < 3; ++i) {
    uint32_t uProgress = 7;
    EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
    EXPECT_EQ(0u, uProgress);
  }
  // The next job starts afresh.
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
}

TEST_F(FormatTest, AFailedTrackIsSkippedAndTheVolumeRejected) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  // Fails the first attempt to create track00003. The job goes on with the remaining tracks and
  // ends at 100 as a good one does; what marks the failure is the index it leaves out, so a caller
  // has to ask CheckDiskState.
  qplat::test::InjectFault(qplat::test::Call::kCreateSized, "track00003", 1);
  LogCapture log;
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_TRUE(log.Contains("CBlockSys::FormatDisk------CreateFile(E:\\DVRRec\\track00003) return "));
  EXPECT_TRUE(log.Contains("FormatDisk------volume not completely made, no E:\\DVRRec\\trackindex"));
  EXPECT_EQ(7u, PlainFiles(nDisk).size());  // the other tracks, no index
  EXPECT_EQ(0, CheckDiskState(nDisk));
  EXPECT_TRUE(log.Contains("CheckDiskState--_access(E:\\DVRRec\\trackindex,0) ---Failed"));
}

// Files of an earlier volume that could not be deleted must not make a
// volume that was not completely made pass the state check.
TEST_F(FormatTest, LeftoversOfAnEarlierVolumeDoNotCompleteAFailedOne) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  // nSkip counts the matching calls that succeed before the failure. The index takes two writes,
  // header first, so 1 lets the header through and cuts the entries.
  const struct {
    const char* pszWhat;
    const char* pszLeftover;  // not deleted when the directory is emptied
    qplat::test::Call eFail;  // and then this call fails once
    int nSkip;
  } kCases[] = {
      {"an old track that cannot be made again", "track00003", qplat::test::Call::kCreateSized, 0},
      {"an old index under entries that fail", "trackindex", qplat::test::Call::kWrite, 1},
  };
  for (const auto& oCase : kCases) {
    SCOPED_TRACE(oCase.pszWhat);
    // Roomier than 2,049 MB because the leftover keeps its space: an old 128 MB track leaves 2,072
    // MB, still above the 2,048 MB limit, so the second format gets as far as making tracks.
    TestDrives drives(1, 2200);
    const uint32_t nDisk = drives.DiskNumber(0);
    ASSERT_EQ(100u, FormatToEnd(drives, 0));
    ASSERT_EQ(1, CheckDiskState(nDisk));
    // Both faults fire once. The first lets the file survive the emptying, the second breaks its
    // renewal. As the removal fault is then used up, the job can still delete an old index at its
    // end.
    qplat::test::InjectFault(qplat::test::Call::kRemoveFile, oCase.pszLeftover, 1);
    qplat::test::InjectFault(oCase.eFail, oCase.pszLeftover, 1, oCase.nSkip);
    LogCapture log;
    EXPECT_EQ(100u, FormatToEnd(drives, 0));
    qplat::test::ClearFaults();
    EXPECT_TRUE(log.Contains("FormatDisk------volume not completely made"));
    EXPECT_EQ(0, CheckDiskState(nDisk));
    EXPECT_FALSE(qplat::FileExists(VolumeFile(nDisk, "trackindex").c_str()));
  }
}

// Cuts the index write with each way a write can go wrong.
struct IndexWriteFault {
  const char* pszName;
  qplat::test::FaultMode eMode;
  int nSkip;  // writes to the index that go through first
  const char* pszMessage;
};

class IndexWriteFaultTest : public FormatTest,
                            public ::testing::WithParamInterface<IndexWriteFault> {};

TEST_P(IndexWriteFaultTest, IsLoggedAndLeavesARejectedVolume) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  // With nSkip 0 the fault hits the header, with 1 the entries. A short write has to count as a
  // failed one, hence the same message for both modes. Afterwards the index is gone rather than
  // half written, so the state check reports a missing file.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1, GetParam().nSkip,
                           GetParam().eMode);
  LogCapture log;
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_TRUE(log.Contains(GetParam().pszMessage)) << GetParam().pszName;
  EXPECT_TRUE(log.Contains("FormatDisk------volume not completely made, no E:\\DVRRec\\trackindex"))
      << GetParam().pszName;
  EXPECT_EQ(0, CheckDiskState(nDisk));
  EXPECT_TRUE(log.Contains("CheckDiskState--_access(E:\\DVRRec\\trackindex,0) ---Failed"))
      << GetParam().pszName;
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, IndexWriteFaultTest,
    ::testing::Values(
        IndexWriteFault{"header fails", qplat::test::FaultMode::kFail, 0,
                        "FormatDisk------_write(E:\\DVRRec\\trackindex) indexHeader fail"},
        IndexWriteFault{"header short", qplat::test::FaultMode::kShort, 0,
                        "FormatDisk------_write(E:\\DVRRec\\trackindex) indexHeader fail"},
        IndexWriteFault{"entries fail", qplat::test::FaultMode::kFail, 1,
                        "FormatDisk------_write(E:\\DVRRec\\trackindex) index fail"},
        IndexWriteFault{"entries short", qplat::test::FaultMode::kShort, 1,
                        "FormatDisk------_write(E:\\DVRRec\\trackindex) index fail"}),
    [](const ::testing::TestParamInfo<IndexWriteFault>& oInfo) {
      // gtest takes only letters, digits and underscores in a parameter name, so "header fails"
      // becomes "header_fails".
      std::string strName = oInfo.param.pszName;
      for (char& c : strName) {
        if (c == ' ') c = '_';
      }
      return strName;
    });

TEST_F(FormatTest, AnIndexThatCannotBeOpenedIsLogged) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  qplat::test::InjectFault(qplat::test::Call::kOpen, "trackindex", 1);
  LogCapture log;
  EXPECT_EQ(100u, FormatToEnd(drives, 0));
  EXPECT_TRUE(log.Contains("FormatDisk------_open(E:\\DVRRec\\trackindex) fail return -1"));
  EXPECT_EQ(0, CheckDiskState(drives.DiskNumber(0)));
}

TEST_F(FormatTest, CancelDuringTracksDeletesThemAndWritesNoIndex) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  // The job is held while it logs the failed fourth track.
  LogGate gate(FailedTrackLine(nDisk, 3));
  ASSERT_TRUE(StartFormatHeldAtTrack(nDisk, 3, &gate));
  // Tracks 0 to 2 exist when making track 3 fails, and 3 * 100 / 8 rounds down to 37.
  EXPECT_EQ(3u, PlainFiles(nDisk).size());
  uint32_t uProgress = 0;
  EXPECT_EQ(1, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(37u, uProgress);  // 3 of 8 tracks

  // Does not wait for the job: it is still held here, yet its end already counts as seen, so
  // queries answer 0 from now on. The cancel comes before Open(), so the job finds it when it goes
  // on.
  EXPECT_EQ(1, CancelFormat(nDisk));
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(0u, uProgress);
  gate.Open();
  JoinJobs();

  EXPECT_TRUE(gate.Contains("CBlockSys::FormatDisk------g_hCancelFormatEvent----bExit and break"));
  EXPECT_TRUE(gate.Contains("FormatDisk------bExit"));
  EXPECT_TRUE(PlainFiles(nDisk).empty());
  EXPECT_FALSE(qplat::FileExists("E:\\DVRRec\\trackindex"));
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(0u, uProgress);
}

TEST_F(FormatTest, ASecondStartWhileOneRunsStartsNothing) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  LogGate gate(FailedTrackLine(nDisk, 1));
  ASSERT_TRUE(StartFormatHeldAtTrack(nDisk, 1, &gate));

  // Any thread the second call started would fail: it starts none.
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  // Answers 1 as if it had started a job; a thread attempt would have used up the fault and given
  // 0.
  EXPECT_EQ(1, StartFormat(nDisk));
  gate.Open();
  JoinJobs();
  uint32_t uProgress = 0;
  EXPECT_EQ(1, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(100u, uProgress);

  // The fault is still armed for the next start, which is refused.
  EXPECT_EQ(0, StartFormat(nDisk));
  EXPECT_TRUE(gate.Contains("StartFormat----!g_hFormatThread[2]"));
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
  // Nothing was left behind: the next start runs.
  EXPECT_EQ(1, StartFormat(nDisk));
  JoinJobs();
  EXPECT_EQ(1, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(100u, uProgress);
}

TEST_F(FormatTest, SpaceBeyondTwentyFourBitBlockNumbersIsCapped) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  // 262,152 tracks' worth of space. The drive's files are sparse, but the
  // filesystem under it must report that much free (a large tmpfs as TMPDIR).
  const uint64_t nCapacityMB = 262152ull * 128 + 1024;
  TestDrives drives(1, nCapacityMB);
  const uint32_t nDisk = drives.DiskNumber(0);
  uint64_t nFreeBytes = 0;
  ASSERT_TRUE(qplat::GetDiskFreeBytes("E:\\", &nFreeBytes));
  if (nFreeBytes < (nCapacityMB << 20)) GTEST_SKIP() << "the filesystem under TMPDIR is too small";
  // Held at the first track and cancelled there, so the job does not go on to create 262,144
  // files.
  LogGate gate(FailedTrackLine(nDisk, 0));
  ASSERT_TRUE(StartFormatHeldAtTrack(nDisk, 0, &gate));
  EXPECT_EQ(1, CancelFormat(nDisk));
  gate.Open();
  JoinJobs();
  EXPECT_TRUE(gate.Contains("FormatDisk----262152 tracks of space, capped at 262144 tracks"));
  EXPECT_TRUE(gate.Contains("FormatDisk------bExit"));
}

// A track's 128 MB divided by 64 is a slot of 0x200000 bytes; less the 56-byte BLOCK_HEAD that is
// 0x1FFFC8.
TEST(FormatSizes, MaxBlockSizeIsOneSlotLessItsHeader) {
  uint32_t uSize = 0;
  EXPECT_EQ(1, GetMaxBlockSize(&uSize));
  EXPECT_EQ(0x1FFFC8u, uSize);
}

TEST(FormatSizes, SpaceOfADiskWithoutAnIndexIsZero) {
  TestDrives drives(1, 0);
  LogCapture log;
  uint32_t uMB = 7;
  EXPECT_EQ(0, GetFormatDiskSpace(drives.DiskNumber(0), &uMB));
  EXPECT_EQ(0u, uMB);
  EXPECT_TRUE(log.Contains("GetFormatDiskSpace----_open failed---szPath=E:\\DVRRec\\trackindex"));

  ASSERT_TRUE(qplat::MakeDirectory("E:\\DVRRec"));
  // One byte less than the header: the file opens but the header cannot be read whole, a different
  // failure from the missing file above with the same result for the caller.
  WriteWholeFile("E:\\DVRRec\\trackindex", std::vector<uint8_t>(39, 0));
  uMB = 7;
  EXPECT_EQ(0, GetFormatDiskSpace(drives.DiskNumber(0), &uMB));
  EXPECT_EQ(0u, uMB);
  EXPECT_TRUE(log.Contains("GetFormatDiskSpace----_read failed---szPath=E:\\DVRRec\\trackindex"));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
