// Index recovery: which header bytes it changes, and how its job ends.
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

// The eighth byte is a parameter so that a test can vary it alone; recovery has to ignore it when
// it compares times.
PACKED_TIME Time(uint16_t wYear, uint8_t byMonth, uint8_t byDay, uint8_t byHour,
                 uint8_t byMinute, uint8_t bySecond, uint8_t byReserved = 0) {
  return PACKED_TIME{wYear, byMonth, byDay, byHour, byMinute, bySecond, byReserved};
}

class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recovery reads only the index: a small one on a plain drive will do.
    ASSERT_TRUE(qplat::MakeDirectory(VolumeDir(Disk()).c_str()));
  }
  void TearDown() override {
    qplat::test::ClearFaults();
    JoinJobs();
  }

  uint32_t Disk() const { return m_drives.DiskNumber(0); }
  std::string IndexPath() const { return VolumeFile(Disk(), "trackindex"); }

  // An index of the smallest volume, a few entries written, with the given
  // header.
  std::vector<uint8_t> WriteIndex(const INDEX_HEAD& head) {
    // The file gets its full length, as recovery checks it against the track count in the header.
    // Only the 64 entries of the first track are filled in, 5 of them as used; the rest stay zero.
    std::vector<uint8_t> vIndex(IndexFileSize(kMinTrackCount), 0);
    memcpy(vIndex.data(), &head, sizeof(head));
    for (uint32_t b = 0; b < 64; ++b) {
      BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), b);
      pEntry->cDisk = b < 5 ? 'E' : 0xFF;
      pEntry->BlockID = b;
      pEntry->byUsed = b < 5 ? 1 : 0;
      pEntry->dwMark3 = 0x00FF00FF;
    }
    WriteWholeFile(IndexPath(), vIndex);
    // Handed back so that a test can turn the copy into the contents it expects.
    return vIndex;
  }

  // Runs a recovery job to its end; the progress the first query gives.
  uint32_t RecoverToEnd() {
    EXPECT_EQ(1, StartDataRecover(Disk()));
    JoinJobs();
    uint32_t uProgress = 7;
    EXPECT_EQ(1, GetDataCheckProgress(Disk(), &uProgress));
    return uProgress;
  }

  TestDrives m_drives{1, 0};
};

INDEX_HEAD Head(PACKED_TIME tBegin, PACKED_TIME tEnd, uint32_t bClosed, uint32_t bHasData) {
  INDEX_HEAD head;
  memset(&head, 0, sizeof(head));
  head.tBegin = tBegin;
  head.tEnd = tEnd;
  head.dwTrackCount = kMinTrackCount;
  head.dwBlocksPerTrack = 64;
  head.bClosed = bClosed;
  head.bHasData = bHasData;
  // Three slots of 0x200000 bytes into track 0, a position that recovery has to keep.
  head.dwWritePos = 0x600000;
  head.dwCurTrack = 0;
  return head;
}

struct HeaderCase {
  const char* pszName;
  INDEX_HEAD before;
  // The closed flag needs no such field: it is expected to be 1 after each case.
  uint32_t bHasDataAfter;
};

class RecoverHeaderTest : public RecoverTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RecoverHeaderTest, SetsTheFlagsAndNothingElse) {
  // The expected file is the old one with two flags replaced, compared in full, so a changed time,
  // write position or entry fails the test too.
  std::vector<uint8_t> vExpected = WriteIndex(GetParam().before);
  IndexHead(vExpected.data())->bClosed = 1;
  IndexHead(vExpected.data())->bHasData = GetParam().bHasDataAfter;
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vExpected);
}

const PACKED_TIME kEarly = Time(2023, 5, 17, 8, 30, 0);
const PACKED_TIME kLate = Time(2023, 5, 17, 9, 15, 42);
const PACKED_TIME kZero = Time(0, 0, 0, 0, 0, 0);

// bHasData ends as 1 where tBegin is earlier than tEnd, and as 0 where they are equal or reversed.
// The eighth byte does not count: 0 against 9 still reads as equal. The year outweighs the month:
// 2022-12-31 comes before 2023-01-01 although 12 is greater than 1.
INSTANTIATE_TEST_SUITE_P(
    Headers, RecoverHeaderTest,
    ::testing::Values(
        HeaderCase{"left_open_with_data", Head(kEarly, kLate, 0, 1), 1},
        HeaderCase{"times_show_data", Head(kEarly, kLate, 0, 0), 1},
        HeaderCase{"fresh_volume", Head(kZero, kZero, 1, 0), 0},
        HeaderCase{"begin_after_end", Head(kLate, kEarly, 0, 0), 0},
        HeaderCase{"differ_in_eighth_byte_only",
                   Head(Time(2023, 5, 17, 8, 30, 0, 0), Time(2023, 5, 17, 8, 30, 0, 9), 0, 0), 0},
        HeaderCase{"earlier_by_one_second", Head(kEarly, Time(2023, 5, 17, 8, 30, 1), 0, 0), 1},
        HeaderCase{"later_year_smaller_month",
                   Head(Time(2022, 12, 31, 23, 59, 59), Time(2023, 1, 1, 0, 0, 0), 0, 0), 1}),
    [](const ::testing::TestParamInfo<HeaderCase>& oInfo) { return oInfo.param.pszName; });

// A freshly formatted index is already closed and has zero times, so recovery finds nothing to
// change.
TEST(RecoverFormatted, FreshVolumeComesOutUnchanged) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  ASSERT_TRUE(FormatAndWait(nDisk));
  std::vector<uint8_t> vBefore = ReadWholeFile(VolumeFile(nDisk, "trackindex"));
  ASSERT_EQ(1, StartDataRecover(nDisk));
  JoinJobs();
  EXPECT_TRUE(ReadWholeFile(VolumeFile(nDisk, "trackindex")) == vBefore);
}

TEST_F(RecoverTest, MissingIndexEndsTheJobAndAllowsANewOne) {
  LogCapture log;
  // The missing file is logged, yet the job ends at 100 like a good one. That query takes the end,
  // so the next one answers 0 and logs that no job has finished.
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains("RecoverData-----CreateFile(E:\\DVRRec\\trackindex) fail"));
  uint32_t uProgress = 7;
  EXPECT_EQ(0, GetDataCheckProgress(Disk(), &uProgress));
  EXPECT_EQ(0u, uProgress);
  EXPECT_TRUE(log.Contains("GetDataCheckProgress---false=g_bRecoverFinshed[2]"));

  EXPECT_EQ(100u, RecoverToEnd());
  // One line from each run: a failed job does not block a later one.
  EXPECT_EQ(2, log.Count("RecoverData-----CreateFile("));
}

TEST_F(RecoverTest, AShortReadWritesNothing) {
  std::vector<uint8_t> vBefore = WriteIndex(Head(kEarly, kLate, 0, 0));
  // The first read of the index delivers less than was asked for. A good run would have changed
  // this header, so equal contents show that nothing was written.
  qplat::test::InjectFault(qplat::test::Call::kRead, "trackindex", 1, 0,
                           qplat::test::FaultMode::kShort);
  LogCapture log;
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains("RecoverData-----ReadFile(E:\\DVRRec\\trackindex) fail"));
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore);
}

TEST_F(RecoverTest, AnIndexWithoutAWholeHeaderIsLeftAlone) {
  // One byte short of a whole header.
  const std::vector<uint8_t> vBefore(39, 0);
  WriteWholeFile(IndexPath(), vBefore);
  LogCapture log;
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains("RecoverData-----_filelength(E:\\DVRRec\\trackindex)=39"));
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore);
}

// Bytes 24 to 27 are the closed flag only in a header that describes its
// own file; no other file is written.
TEST_F(RecoverTest, AFileThatIsNoVolumeIndexIsLeftAlone) {
  // Zero tracks call for 40 + 56 * 0 = 40 bytes, just what this file has, so a size check alone
  // would accept it; the track count has to be refused by itself.
  INDEX_HEAD noTracks = Head(kEarly, kLate, 0, 0);
  noTracks.dwTrackCount = 0;
  const auto* pNoTracks = reinterpret_cast<const uint8_t*>(&noTracks);
  // Nine tracks call for 40 + 56 * 576 = 32,296 bytes, but WriteIndex makes a file of 28,712, the
  // size for eight.
  INDEX_HEAD wrongSize = Head(kEarly, kLate, 0, 0);
  wrongSize.dwTrackCount = 9;
  const std::vector<std::vector<uint8_t>> vFiles = {
      std::vector<uint8_t>(1000, 0xAA),
      std::vector<uint8_t>(pNoTracks, pNoTracks + sizeof(noTracks)),
  };
  for (const std::vector<uint8_t>& vBefore : vFiles) {
    WriteWholeFile(IndexPath(), vBefore);
    LogCapture log;
    EXPECT_EQ(100u, RecoverToEnd());
    EXPECT_TRUE(log.Contains(
        "RecoverData-----E:\\DVRRec\\trackindex---header describes no volume of its size"));
    EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore) << vBefore.size() << " bytes";
  }
  std::vector<uint8_t> vBefore = WriteIndex(wrongSize);
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore);
}

TEST_F(RecoverTest, AWritePositionOnNoTrackIsDropped) {
  INDEX_HEAD head = Head(kEarly, kLate, 0, 1);
  // The offset is a valid slot start; what is wrong is the track, as the last one is
  // kMinTrackCount - 1. Recovery resets both fields, since an offset means nothing without its
  // track.
  head.dwWritePos = 0x400000;
  head.dwCurTrack = kMinTrackCount;
  std::vector<uint8_t> vExpected = WriteIndex(head);
  INDEX_HEAD* pExpected = IndexHead(vExpected.data());
  pExpected->bClosed = 1;
  pExpected->dwWritePos = kNoWritePos;
  pExpected->dwCurTrack = 0;
  LogCapture log;
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vExpected);
  EXPECT_TRUE(log.Lines().empty()) << "a repair is no failure";
}

TEST_F(RecoverTest, AFailedHeaderWriteIsLogged) {
  std::vector<uint8_t> vBefore = WriteIndex(Head(kEarly, kLate, 0, 0));
  // Fires once, so a second attempt would succeed; the unchanged file shows that the job makes
  // none.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1);
  LogCapture log;
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains(
      "RecoverData-----WriteFile(E:\\DVRRec\\trackindex) fail, the data has been recovered "
      "des't not write"));
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore);
}

TEST_F(RecoverTest, AnIndexOpenForWritingIsNotTouched) {
  std::vector<uint8_t> vBefore = WriteIndex(Head(kEarly, kLate, 0, 0));
  // Kept open until the job has ended, so the job's own open is refused. A header must not be
  // rewritten underneath someone who is writing the file.
  int iWriter = qplat::FileOpen(IndexPath().c_str(), qplat::kOpenWrite);
  ASSERT_GT(iWriter, 0);
  LogCapture log;
  EXPECT_EQ(100u, RecoverToEnd());
  qplat::FileClose(iWriter);
  EXPECT_TRUE(log.Contains("RecoverData-----CreateFile(E:\\DVRRec\\trackindex) fail"));
  EXPECT_TRUE(ReadWholeFile(IndexPath()) == vBefore);
}

TEST_F(RecoverTest, CancelRightAfterStartStillRewritesTheHeader) {
  WriteIndex(Head(kEarly, kLate, 0, 0));
  ASSERT_EQ(1, StartDataRecover(Disk()));
  // Marks the end as seen, so the query gives 0, but does not keep the header from being
  // rewritten, however far the job has got by then.
  EXPECT_EQ(1, CancelRecover(Disk()));
  uint32_t uProgress = 7;
  EXPECT_EQ(0, GetDataCheckProgress(Disk(), &uProgress));
  EXPECT_EQ(0u, uProgress);
  JoinJobs();
  EXPECT_EQ(1u, HeadOf(ReadWholeFile(IndexPath())).bClosed);
  EXPECT_EQ(1u, HeadOf(ReadWholeFile(IndexPath())).bHasData);
  EXPECT_EQ(0, GetDataCheckProgress(Disk(), &uProgress));
}

TEST_F(RecoverTest, ASecondStartWhileOneRunsStartsNothing) {
  // The job is held while it logs the missing index.
  LogGate gate("RecoverData-----CreateFile(");
  ASSERT_EQ(1, StartDataRecover(Disk()));
  ASSERT_TRUE(gate.WaitUntilHeld());
  uint32_t uProgress = 7;
  // A running job answers 1 with its progress so far, which is 0 here because the index could not
  // even be opened.
  EXPECT_EQ(1, GetDataCheckProgress(Disk(), &uProgress));
  EXPECT_EQ(0u, uProgress);

  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  EXPECT_EQ(1, StartDataRecover(Disk()));
  gate.Open();
  JoinJobs();
  EXPECT_EQ(1, GetDataCheckProgress(Disk(), &uProgress));
  EXPECT_EQ(100u, uProgress);

  // The fault was left for this start.
  EXPECT_EQ(0, StartDataRecover(Disk()));
  EXPECT_TRUE(gate.Contains("StartDataRecover-----CreateThread fail--nDisk=2"));
  // A refused start leaves no job to report.
  EXPECT_EQ(0, GetDataCheckProgress(Disk(), &uProgress));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
