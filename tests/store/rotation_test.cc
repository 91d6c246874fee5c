// The ring: track after track, disk after disk, the choice of the next disk,
// recovery after failures, and the write test.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

class RotationTest : public StoreTest {
 protected:
  // Fills the current disk as if it had been recorded at nSeconds and
  // writes the block that completes it; returns the disk written next.
  char FillCurrentDisk(TestBlockSys* pStore, int64_t nSeconds) {
    EXPECT_TRUE(pStore->FillAllButLastSlot(TimeAt(nSeconds)));
    EXPECT_EQ(pStore->WriteBlock(BlockAt(nSeconds)), 1);
    return pStore->m_cursor.cDisk;
  }
  std::vector<int32_t> UsedDisks(const TestBlockSys& store) {
    return std::vector<int32_t>(store.m_iUsedDisk, store.m_iUsedDisk + store.m_nUsedDisk);
  }
};

TEST_F(RotationTest, FullDiskIsLeftForTheNextAndClosedWithItsIndex) {
  // The one test that goes through every track for real (1 GiB of writes).
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  for (int i = 0; i < 8 * 64; ++i) {
    ASSERT_EQ(store.m_cursor.cDisk, 'E') << i;
    ASSERT_EQ(store.WriteBlock(BlockAt(10 * i)), 1) << i;
  }
  EXPECT_EQ(store.m_cursor.cDisk, 'F');
  EXPECT_EQ(store.m_cursor.iDisk, 1);
  EXPECT_EQ(store.m_cursor.dwTrack, 0u);
  EXPECT_EQ(store.m_cursor.dwPos, 0u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);

  const INDEX_HEAD e = StoredHead('E');
  EXPECT_EQ(e.bClosed, 1u);
  EXPECT_EQ(e.dwWritePos, kNoWritePos);
  EXPECT_EQ(e.dwCurTrack, 7u);
  EXPECT_EQ(ComparePackedTime(e.tBegin, TimeAt(0)), 0);
  EXPECT_EQ(ComparePackedTime(e.tEnd, TimeAt(10 * 511 + 10)), 0);
  EXPECT_EQ(StoredEntry('E', 511).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 511).dwTrackNo, 7u);
  EXPECT_EQ(StoredHead('F').bClosed, 0u);
  EXPECT_EQ(UsedDisks(store), std::vector<int32_t>{0});

  // Stopped before F got a block: writing resumes at F's start.
  EXPECT_EQ(store.ShutDown(), 1);
  TestBlockSys again;
  ASSERT_TRUE(Start(&again));
  EXPECT_EQ(again.m_cursor.cDisk, 'F');
  EXPECT_EQ(again.m_cursor.dwTrack, 0u);
  EXPECT_EQ(again.m_cursor.dwPos, 0u);
  EXPECT_EQ(again.ShutDown(), 1);
}

TEST_F(RotationTest, TwoDisksAlternateOldestFirst) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(FillCurrentDisk(&store, 0), 'F');     // the empty one
  EXPECT_EQ(FillCurrentDisk(&store, 1000), 'E');  // the oldest, from its start
  EXPECT_EQ(store.m_cursor.dwTrack, 0u);
  EXPECT_EQ(store.m_cursor.dwPos, 0u);
  EXPECT_EQ(UsedDisks(store), std::vector<int32_t>{1});
  EXPECT_EQ(FillCurrentDisk(&store, 2000), 'F');
  EXPECT_EQ(FillCurrentDisk(&store, 3000), 'E');
}

TEST_F(RotationTest, ThreeDisksNeverRetakeTheDiskJustFilled) {
  MakeDrives(3);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  const char aExpected[] = {'F', 'G', 'E', 'F', 'G', 'E', 'F'};
  int64_t nSeconds = 0;
  for (char cNext : aExpected) {
    const char cFilled = store.m_cursor.cDisk;
    EXPECT_EQ(FillCurrentDisk(&store, nSeconds), cNext) << nSeconds;
    EXPECT_NE(store.m_cursor.cDisk, cFilled);
    EXPECT_EQ(StoredHead(cFilled).bClosed, 1u);
    EXPECT_EQ(StoredHead(cNext).bClosed, 0u);
    nSeconds += 1000;
  }
}

TEST_F(RotationTest, EmptyDiskComesBeforeOlderData) {
  MakeDrives(3);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.SwitchDisk(0), 1);  // E has nothing yet: still first
  EXPECT_EQ(store.m_cursor.cDisk, 'E');
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  ASSERT_EQ(store.SwitchDisk(0), 1);
  EXPECT_EQ(store.m_cursor.cDisk, 'F');
  ASSERT_EQ(store.WriteBlock(BlockAt(10)), 1);
  ASSERT_EQ(store.SwitchDisk(0), 1);
  EXPECT_EQ(store.m_cursor.cDisk, 'G');
}

TEST_F(RotationTest, SwitchAfterFailureEmptiesTheRotationList) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(FillCurrentDisk(&store, 0), 'F');
  ASSERT_EQ(store.WriteBlock(BlockAt(5000)), 1);
  ASSERT_EQ(UsedDisks(store), std::vector<int32_t>{0});
  // The filled disk is a candidate again, and the oldest.
  ASSERT_EQ(store.SwitchDisk(0), 1);
  EXPECT_EQ(store.m_nUsedDisk, 0);
  EXPECT_EQ(store.m_cursor.cDisk, 'E');
  EXPECT_EQ(StoredHead('F').bClosed, 1u);
  EXPECT_EQ(StoredEntry('F', 0).byUsed, 1u);
}

TEST_F(RotationTest, NoIndexFileOpensForWriting) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  qplat::test::InjectFault(qplat::test::Call::kOpen, "trackindex", -1);
  EXPECT_EQ(store.SwitchDisk(0), 0);
  EXPECT_TRUE(m_log.Contains("SwitchDisk----all disk fail"));
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_EQ(store.m_cursor.iIndexFile, -1);
  EXPECT_EQ(store.m_cursor.iTrackFile, -1);
  EXPECT_EQ(store.WriteBlock(BlockAt(0)), 0);

  qplat::test::ClearFaults();
  ASSERT_EQ(store.SwitchDisk(0), 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(0)), 1);
  EXPECT_EQ(store.WriteOK(), 1u);
}

// The block that fills the only disk cannot be followed by another: it is
// stored, but reported as not, so that the caller recovers first.
TEST_F(RotationTest, BlockThatFillsADiskNoneCanFollowIsReportedAsNotStored) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_TRUE(store.FillAllButLastSlot(TimeAt(0)));
  qplat::test::InjectFault(qplat::test::Call::kOpen, "trackindex", -1);
  EXPECT_EQ(store.WriteBlock(BlockAt(100)), 0);
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("SwitchDisk----all disk fail"));
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_EQ(store.Entry(0, 8 * 64 - 1).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 8 * 64 - 1).byUsed, 1u) << "E:'s own write-back went through";
}

// A full disk whose index cannot be written back is left all the same, so
// that recording goes on; its window waits for the next write-back, which
// stores it, and a stop that still cannot says so.
TEST_F(RotationTest, FullDiskWhoseIndexCannotBeWrittenKeepsItsWindow) {
  MakeDrives(2);
  for (bool bStopFails : {false, true}) {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_TRUE(store.FillAllButLastSlot(TimeAt(0)));
    const char cFull = store.m_cursor.cDisk;
    const uint32_t nLast = 8 * 64 - 1;
    const std::string strIndexE = std::string(1, cFull) + ":\\DVRRec\\trackindex";
    qplat::test::InjectFault(qplat::test::Call::kWrite, strIndexE, -1);
    m_log.Clear();
    EXPECT_EQ(store.WriteBlock(BlockAt(100)), 0) << "its entry is not stored yet";
    EXPECT_NE(store.m_cursor.cDisk, cFull);
    EXPECT_TRUE(m_log.Contains(std::string("SwitchDisk----index of disk(") + cFull +
                               ") kept for a later write-back"));
    EXPECT_EQ(StoredEntry(cFull, nLast).byUsed, 0u);
    // Recording goes on on the next disk.
    EXPECT_EQ(store.WriteBlock(BlockAt(200)), 1);

    if (!bStopFails) qplat::test::ClearFaults();
    EXPECT_EQ(store.ShutDown(), bStopFails ? 0 : 1);
    qplat::test::ClearFaults();
    EXPECT_EQ(StoredEntry(cFull, nLast).byUsed, bStopFails ? 0u : 1u);
    EXPECT_EQ(StoredHead(cFull).bClosed, bStopFails ? 0u : 1u);
    if (!bStopFails) {
      EXPECT_EQ(StoredHead(cFull).dwWritePos, kNoWritePos);
    }
    EXPECT_EQ(m_log.Contains("CBlockSys::ShutDown-----index not written back"), bStopFails);
  }
}

TEST_F(RotationTest, ChosenDiskWithoutTrackFilesLeavesNothingOpen) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  qplat::test::InjectFault(qplat::test::Call::kOpen, "F:\\DVRRec\\track0", -1);
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  EXPECT_EQ(store.SwitchDisk(0), 0);
  EXPECT_TRUE(m_log.Contains("OpenTrackFile---disk(F)---all track file can't open"));
  const std::vector<std::string> vLines = m_log.Lines();
  EXPECT_NE(std::find(vLines.begin(), vLines.end(), "SwitchDisk ---OpenTrackFile() fail"),
            vLines.end());
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_EQ(store.m_cursor.cDisk, 'E');
  EXPECT_EQ(store.m_cursor.iIndexFile, -1);
  EXPECT_EQ(store.m_cursor.iTrackFile, -1);
  // F's index is not held open for writing.
  for (char cLetter : {'E', 'F'}) {
    const int iFile = qplat::FileOpen(IndexFilePath(cLetter).c_str(),
                                      qplat::kOpenRead | qplat::kOpenShareReadOnly);
    EXPECT_GT(iFile, 0) << cLetter;
    qplat::FileClose(iFile);
  }
}

TEST_F(RotationTest, UnopenableNextTrackStopsWritingUntilTheDiskIsReopened) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  ASSERT_TRUE(store.MoveCursor(0, 63));
  qplat::test::InjectFault(qplat::test::Call::kOpen, "track00001", 1);
  // Stored, but writing cannot go on there: not reported as stored, so
  // that the caller recovers before it goes on.
  EXPECT_EQ(store.WriteBlock(BlockAt(10)), 0);
  EXPECT_EQ(store.Entry(0, 63).dwID, 7u);
  EXPECT_TRUE(m_log.Contains("SwitchFile--- open disk(E) fail"));
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_EQ(store.m_cursor.iTrackFile, -1);
  EXPECT_EQ(store.WriteBlock(BlockAt(20)), 0);

  // Recovery continues in the track that would not open, not over the
  // track just filled.
  ASSERT_EQ(store.OpenCurDisk(), 1);
  EXPECT_EQ(store.WriteOK(), 1u);
  ASSERT_EQ(store.WriteBlock(Block(8, TimeAt(30), TimeAt(40))), 1);
  EXPECT_EQ(store.Entry(0, 64).dwID, 8u);
  EXPECT_EQ(store.Entry(0, 0).dwID, 7u);
  ASSERT_EQ(store.UpdateIndex(0), 1);
  EXPECT_EQ(StoredEntry('E', 64).dwID, 8u);
  EXPECT_EQ(StoredHead('E').dwCurTrack, 1u);
}

TEST_F(RotationTest, ReopeningTheCurrentDisk) {
  MakeDrives(1);
  TestBlockSys store;
  EXPECT_EQ(store.OpenCurDisk(), 0);  // not started
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  qplat::test::InjectFault(qplat::test::Call::kOpen, "trackindex", 1);
  EXPECT_EQ(store.OpenCurDisk(), 0);
  EXPECT_TRUE(m_log.Contains("OpenCurDisk(E:\\DVRRec\\trackindex) fail"));
  EXPECT_EQ(store.WriteOK(), 0u);
  qplat::test::InjectFault(qplat::test::Call::kOpen, "track00000", 1);
  EXPECT_EQ(store.OpenCurDisk(), 0);
  EXPECT_TRUE(m_log.Contains("OpenCurDisk(E:\\DVRRec\\track00000) fail"));
  EXPECT_EQ(store.m_cursor.iIndexFile, -1);
  EXPECT_EQ(store.m_cursor.iTrackFile, -1);

  ASSERT_EQ(store.OpenCurDisk(), 1);
  EXPECT_EQ(store.WriteOK(), 1u);
  EXPECT_EQ(store.m_cursor.dwPos, 1u << 21);
  ASSERT_EQ(store.WriteBlock(BlockAt(10)), 1);
  EXPECT_EQ(store.Entry(0, 1).byUsed, 1u);
}

TEST_F(RotationTest, WriteTestFlagsEachDisk) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.ProbeDisks(), 1);
  for (char cLetter : {'E', 'F'}) {
    const std::vector<uint8_t> v = ReadWholeFile(std::string(1, cLetter) + ":\\disktest");
    EXPECT_EQ(v, std::vector<uint8_t>(4096, 'a')) << cLetter;
  }
  EXPECT_EQ(store.m_bWriteTest[0].load(), 1u);
  EXPECT_EQ(store.GetCurDiskState(), 1u);

  // A volume that does not take the file, or takes only part of it.
  qplat::test::InjectFault(qplat::test::Call::kOpen, "E:\\disktest", 1);
  qplat::test::InjectFault(qplat::test::Call::kWrite, "F:\\disktest", 1, 0,
                           qplat::test::FaultMode::kShort);
  EXPECT_EQ(store.ProbeDisks(), 0);
  EXPECT_EQ(store.m_bWriteTest[0].load(), 0u);
  EXPECT_EQ(store.m_bWriteTest[1].load(), 0u);
  EXPECT_EQ(store.GetCurDiskState(), 0u);

  qplat::test::InjectFault(qplat::test::Call::kOpen, "E:\\disktest", 1);
  EXPECT_EQ(store.ProbeDisks(), 1);
  EXPECT_EQ(store.m_bWriteTest[0].load(), 0u);
  EXPECT_EQ(store.m_bWriteTest[1].load(), 1u);
  EXPECT_EQ(store.ProbeDisk(0), 1);
  EXPECT_EQ(store.ProbeDisk(2), 0);
  EXPECT_EQ(store.GetCurDiskState(), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
