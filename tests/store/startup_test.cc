// Start, stop and the place where writing resumes.
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/env.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using StartupTest = StoreTest;

TEST_F(StartupTest, FreshDisksStartAtFirstPositionTrackZeroSlotZero) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_TRUE(store.Started());
  EXPECT_EQ(store.m_nDisks, 2);
  EXPECT_EQ(store.m_cursor.iDisk, 0);
  EXPECT_EQ(store.m_cursor.cDisk, 'E');
  EXPECT_EQ(store.m_cursor.dwTrack, 0u);
  EXPECT_EQ(store.m_cursor.dwPos, 0u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);
  EXPECT_EQ(store.m_cursor.dwIndexEnd, 40u);
  EXPECT_GT(store.m_cursor.iIndexFile, 0);
  EXPECT_GT(store.m_cursor.iTrackFile, 0);
  char cDisk = 0;
  EXPECT_EQ(store.GetCurrentDisk(&cDisk), 0);
  EXPECT_EQ(cDisk, 'E');

  // The disk being written is marked open and records the cursor.
  const INDEX_HEAD head = StoredHead('E');
  EXPECT_EQ(head.bClosed, 0u);
  EXPECT_EQ(head.dwWritePos, 0u);
  EXPECT_EQ(head.dwCurTrack, 0u);
  EXPECT_EQ(StoredHead('F').bClosed, 1u);
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(StartupTest, StartAfterUncleanEndTakesBackTheBlocksWrittenSinceTheLastWriteBack) {
  MakeDrives(1);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    qplat::test::AdvanceClock(kIndexCommitPeriod + 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);  // written back with the header
    ASSERT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(2));
    ASSERT_EQ(store.WriteBlock(BlockAt(40)), 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(60)), 1);
    store.Abandon();
  }
  EXPECT_EQ(StoredHead('E').dwWritePos, 2u << 21);
  EXPECT_EQ(StoredEntry('E', 2).byUsed, 0u);

  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.m_cursor.dwPos, 4u << 21);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(4));
  EXPECT_TRUE(m_log.Contains(
      "CBlockSys::RecoverWrittenBlocks-----disk(E): 2 blocks written after the last index "
      "write-back taken back, block 2 to 3, 2024-03-10 12:00:40 to 2024-03-10 12:01:10"));
  // In memory as written, and stored before the first new block.
  const std::vector<uint8_t> vSlot = ReadAt(TrackFilePath('E', 0), 3u << 21, kBlockHeadSize);
  ASSERT_EQ(vSlot.size(), kBlockHeadSize);
  EXPECT_EQ(memcmp(vSlot.data(), &store.Entry(0, 3), kBlockHeadSize), 0);
  const BLOCK_HEAD stored = StoredEntry('E', 3);
  EXPECT_EQ(memcmp(&stored, &store.Entry(0, 3), kBlockHeadSize), 0);
  EXPECT_EQ(StoredEntry('E', 2).byUsed, 1u);
  EXPECT_EQ(StoredHead('E').dwWritePos, 4u << 21);
  EXPECT_EQ(StoredHead('E').bClosed, 0u);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tEnd, TimeAt(70)), 0);
  ASSERT_EQ(store.WriteBlock(Block(9, TimeAt(500), TimeAt(510))), 1);
  EXPECT_EQ(store.Entry(0, 4).dwID, 9u);
  EXPECT_EQ(store.ShutDown(), 1);
}

// Where writing resumes, for each way the volumes were left. Whatever the
// way, the disk being written is marked open at the cursor, its write-back
// window starts at the cursor's slot, and the next block lands there.
class ResumeTest;

struct ResumeCase {
  const char* pszName;
  int nDrives;
  // Leaves the volumes for the start (it may arm faults for it).
  std::function<void(ResumeTest*)> fnLeave;
  char cDisk;
  uint32_t dwTrack;
  uint32_t nSlot;  // within the track
  // More of what the case must show, right after the start.
  std::function<void(TestBlockSys*)> fnThen;
};

class ResumeTest : public StoreTest, public ::testing::WithParamInterface<ResumeCase> {
 public:
  using StoreTest::BlockAt;
  using StoreTest::RecordThenShutDown;
  using StoreTest::Start;
};

TEST_P(ResumeTest, WritingResumesWhereTheVolumesSay) {
  const ResumeCase& c = GetParam();
  MakeDrives(c.nDrives);
  ASSERT_NO_FATAL_FAILURE(c.fnLeave(this));
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  const uint32_t nBlock = c.dwTrack * kBlocksPerTrack + c.nSlot;
  EXPECT_EQ(store.m_cursor.cDisk, c.cDisk);
  EXPECT_EQ(store.m_cursor.iDisk, c.cDisk - 'E');
  EXPECT_EQ(store.m_cursor.dwTrack, c.dwTrack);
  EXPECT_EQ(store.m_cursor.dwPos, c.nSlot << 21);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(nBlock));
  const INDEX_HEAD head = StoredHead(c.cDisk);
  EXPECT_EQ(head.bClosed, 0u);
  EXPECT_EQ(head.dwCurTrack, c.dwTrack);
  EXPECT_EQ(head.dwWritePos, c.nSlot << 21);
  if (c.fnThen) c.fnThen(&store);

  ASSERT_EQ(store.WriteBlock(BlockAt(1000)), 1);
  EXPECT_EQ(store.Entry(c.cDisk - 'E', nBlock).byUsed, 1u);
  EXPECT_EQ(ComparePackedTime(store.Entry(c.cDisk - 'E', nBlock).tStart, TimeAt(1000)), 0);
  EXPECT_EQ(store.ShutDown(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, ResumeTest,
    ::testing::Values(
        ResumeCase{"AfterShutDownOnTheNewestDiskAfterItsLastBlock", 2,
                   [](ResumeTest* p) {
                     TestBlockSys store;
                     ASSERT_TRUE(p->Start(&store));
                     ASSERT_EQ(store.WriteBlock(p->BlockAt(0)), 1);
                     ASSERT_EQ(store.WriteBlock(p->BlockAt(20)), 1);
                     ASSERT_EQ(store.SwitchDisk(0), 1);
                     ASSERT_EQ(store.m_cursor.cDisk, 'F');
                     for (int i = 0; i < 3; ++i) {
                       ASSERT_EQ(store.WriteBlock(p->BlockAt(100 + 20 * i)), 1);
                     }
                     EXPECT_EQ(store.ShutDown(), 1);
                     EXPECT_FALSE(store.Started());
                     EXPECT_EQ(StoredHead('E').bClosed, 1u);
                     EXPECT_EQ(StoredHead('F').bClosed, 1u);
                     EXPECT_EQ(StoredHead('F').dwWritePos, 3u << 21);
                     EXPECT_EQ(StoredEntry('F', 2).byUsed, 1u);
                   },
                   'F', 0, 3,
                   // The header times were recomputed from the entries.
                   [](TestBlockSys* pStore) {
                     EXPECT_EQ(ComparePackedTime(pStore->Head(1).tEnd, TimeAt(150)), 0);
                   }},
        // Gone as far as the engine can tell; the volume still passes its checks.
        ResumeCase{"MissingResumeTrackSkippedToTheNextTrack", 1,
                   [](ResumeTest* p) {
                     ASSERT_NO_FATAL_FAILURE(p->RecordThenShutDown(3));
                     qplat::test::InjectFault(qplat::test::Call::kOpen, "E:\\DVRRec\\track00000", -1);
                   },
                   'E', 1, 0, nullptr},
        // The newest block is at slot 2; it is written over.
        ResumeCase{"DiskClosedWithoutPositionOnItsNewestBlock", 1,
                   [](ResumeTest* p) {
                     ASSERT_NO_FATAL_FAILURE(p->RecordThenShutDown(3));
                     const uint32_t dwNoPos = kNoWritePos;
                     WriteAt(IndexFilePath('E'), offsetof(INDEX_HEAD, dwWritePos), &dwNoPos,
                             sizeof(dwNoPos));
                   },
                   'E', 0, 2, nullptr},
        ResumeCase{"FirstDiskWithoutIndexLeavesWritingToTheNext", 2,
                   [](ResumeTest*) { qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1); },
                   'F', 0, 0,
                   [](TestBlockSys* pStore) {
                     EXPECT_EQ(pStore->m_pIndexBuf[0], nullptr);
                     EXPECT_NE(pStore->m_pIndexBuf[1], nullptr);
                     EXPECT_EQ(pStore->GetIntFromDisk('E'), 0);
                     // Never chosen again while it has no index.
                     ASSERT_EQ(pStore->SwitchDisk(0), 1);
                     EXPECT_EQ(pStore->m_cursor.cDisk, 'F');
                   }},
        // G holds the newest data, but F's index is not read: the search
        // ends at E, which resumes where it was left.
        ResumeCase{"NewestDiskSoughtOnlyUpToTheNextDiskWithoutIndex", 3,
                   [](ResumeTest* p) {
                     TestBlockSys store;
                     ASSERT_TRUE(p->Start(&store));
                     for (int i = 0; i < 3; ++i) {
                       ASSERT_EQ(store.m_cursor.cDisk, 'E' + i);
                       ASSERT_EQ(store.WriteBlock(p->BlockAt(100 * i)), 1);
                       ASSERT_EQ(store.WriteBlock(p->BlockAt(100 * i + 20)), 1);
                       if (i < 2) {
                         ASSERT_EQ(store.SwitchDisk(0), 1);
                       }
                     }
                     EXPECT_EQ(store.ShutDown(), 1);
                     qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, 1);
                   },
                   'E', 0, 2,
                   [](TestBlockSys* pStore) { EXPECT_EQ(pStore->m_pIndexBuf[1], nullptr); }}),
    [](const ::testing::TestParamInfo<ResumeCase>& param) { return param.param.pszName; });

// One volume that fails its checks does not stop the array: the others
// start without it.
TEST_F(StartupTest, AVolumeThatFailsItsChecksIsLeftOut) {
  MakeDrives(1);
  const uint32_t aDisks[2] = {20, 2};  // W: unformatted, E: formatted
  TestBlockSys store;
  ASSERT_EQ(store.StartUp(aDisks, 2), 1);
  EXPECT_TRUE(m_log.Contains("CBlockSys::StartUp------CheckDiskState failed ,disk = W"));
  char cDisk = 0;
  ASSERT_EQ(store.GetCurrentDisk(&cDisk), 0);
  EXPECT_EQ(cDisk, 'E');
  uint32_t nCount = 2;
  uint32_t aState[2] = {};
  uint32_t aDisk[2] = {};
  ASSERT_EQ(store.GetDiskList(&nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 1u);
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(StartupTest, RefusedStarts) {
  MakeDrives(1);
  const uint32_t aOne[1] = {2};
  uint32_t aMany[31];
  for (uint32_t& n : aMany) n = 2;
  const uint32_t aUnformatted[1] = {20};
  struct Case {
    const char* pszName;
    const uint32_t* pDisks;
    int32_t nDisks;
    const char* pszLine;  // null: no line
  } aCases[] = {
      {"null list", nullptr, 1, "CBlockSys::StartUp----NULL == nDisks, disk count=1"},
      {"negative count", aOne, -1, "CBlockSys::StartUp----NULL == nDisks, disk count=-1"},
      {"too many disks", aMany, 31, "CBlockSys::StartUp----too many disks, disk count=31"},
      {"empty list", aOne, 0, nullptr},
      {"only an unformatted disk", aUnformatted, 1,
       "CBlockSys::StartUp------CheckDiskState failed ,disk = W"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    m_log.Clear();
    TestBlockSys store;
    EXPECT_EQ(store.StartUp(c.pDisks, c.nDisks), 0);
    EXPECT_FALSE(store.Started());
    char cDisk = 0;
    EXPECT_EQ(store.GetCurrentDisk(&cDisk), -1);
    if (c.pszLine != nullptr) {
      EXPECT_TRUE(m_log.Contains(c.pszLine));
    } else {
      EXPECT_FALSE(m_log.Contains("CBlockSys::StartUp"));
    }
  }
}

// Every step that puts the volume in place for writing must work, or the
// start fails and gives back what it took.
TEST_F(StartupTest, FailedStartReleasesWhatItTook) {
  MakeDrives(1);
  const struct {
    qplat::test::Call eCall;
    const char* pszPath;
    const char* pszLine;
  } kCases[] = {
      {qplat::test::Call::kOpen, "track0", "OpenTrackFile---disk(E)---all track file can't open"},
      {qplat::test::Call::kOpen, "track0", "CBlockSys::StartUp-----OpenTrackFile() fail"},
      {qplat::test::Call::kSeek, "trackindex", "CBlockSys::StartUp-----_lseek(disk E, track00000)---fail:"},
      {qplat::test::Call::kSeek, "track0", "CBlockSys::StartUp-----_lseek(disk E, track00000)---fail:"},
      {qplat::test::Call::kWrite, "trackindex", "CBlockSys::StartUp-----index of disk(E) not written"},
  };
  for (const auto& oCase : kCases) {
    SCOPED_TRACE(oCase.pszLine);
    m_log.Clear();
    qplat::test::InjectFault(oCase.eCall, oCase.pszPath, -1);
    TestBlockSys store;
    EXPECT_FALSE(Start(&store));
    qplat::test::ClearFaults();
    EXPECT_TRUE(m_log.Contains(oCase.pszLine));
    EXPECT_EQ(store.m_pIndexBuf[0], nullptr);
    // Nothing keeps the index open: a reader that shares only reads gets it.
    const int iFile = qplat::FileOpen(IndexFilePath('E').c_str(),
                                      qplat::kOpenRead | qplat::kOpenShareReadOnly);
    EXPECT_GT(iFile, 0);
    qplat::FileClose(iFile);
    EXPECT_EQ(store.ShutDown(), 1);
    EXPECT_TRUE(Start(&store));
    EXPECT_EQ(store.WriteOK(), 1u);
    EXPECT_EQ(store.ShutDown(), 1);
  }
}

TEST_F(StartupTest, NoDiskToResumeOnIsAFailure) {
  TestBlockSys store;
  uint32_t dwTrack = 7;
  uint32_t dwPos = 7;
  char cLetter = 'Q';
  EXPECT_EQ(store.LocateWritePosition(&dwTrack, &dwPos, &cLetter), -1);
  EXPECT_EQ(dwTrack, 7u);
  EXPECT_EQ(dwPos, 7u);
  EXPECT_EQ(cLetter, 'Q');
}

TEST_F(StartupTest, IndexThatCannotBeOpenedForWritingFailsTheStart) {
  MakeDrives(1);
  // A reader that lets others only read keeps the write open out.
  const int iReader = qplat::FileOpen(IndexFilePath('E').c_str(),
                                      qplat::kOpenRead | qplat::kOpenShareReadOnly);
  ASSERT_GT(iReader, 0);
  TestBlockSys store;
  EXPECT_FALSE(Start(&store));
  qplat::FileClose(iReader);
  EXPECT_TRUE(m_log.Contains("CBlockSys::StartUp-----_open(E:\\DVRRec\\trackindex)---fail:"));
  EXPECT_EQ(store.m_pIndexBuf[0], nullptr);
  EXPECT_FALSE(store.Started());
}

// The disk to resume on passes its checks but cannot be written: writing
// starts on the disk a disk change would take, and the array records.
TEST_F(StartupTest, ADiskThatCannotBeOpenedDoesNotStopTheArray) {
  MakeDrives(2);
  int64_t nSeconds = 0;
  // F's track files refuse to open, or a reader keeps its index from being
  // opened for writing.
  for (bool bTracks : {true, false}) {
    SCOPED_TRACE(bTracks ? "tracks" : "index");
    {
      // F holds the newest block, so writing would resume there.
      TestBlockSys store;
      const uint32_t aF[1] = {DiskNumbers()[1]};
      ASSERT_EQ(store.StartUp(aF, 1), 1);
      ASSERT_EQ(store.WriteBlock(BlockAt(nSeconds += 100)), 1);
      ASSERT_EQ(store.ShutDown(), 1);
    }
    m_log.Clear();
    int iReader = -1;
    if (bTracks) {
      qplat::test::InjectFault(qplat::test::Call::kOpen, "F:\\DVRRec\\track0", -1);
    } else {
      iReader = qplat::FileOpen(IndexFilePath('F').c_str(),
                                qplat::kOpenRead | qplat::kOpenShareReadOnly);
      ASSERT_GT(iReader, 0);
    }
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    EXPECT_EQ(store.m_cursor.cDisk, 'E');
    EXPECT_EQ(store.m_cursor.dwTrack, 0u);
    EXPECT_EQ(store.m_cursor.dwPos, 0u);
    EXPECT_TRUE(m_log.Contains("CBlockSys::StartUp-----disk(F) cannot be written, trying disk(E)"));
    ASSERT_EQ(store.WriteBlock(BlockAt(nSeconds - 50)), 1);
    EXPECT_EQ(ComparePackedTime(store.Entry(0, 0).tStart, TimeAt(nSeconds - 50)), 0);
    qplat::test::ClearFaults();
    if (iReader > 0) qplat::FileClose(iReader);
    EXPECT_EQ(store.ShutDown(), 1);
  }
  // With no disk to write on the start still fails.
  qplat::test::InjectFault(qplat::test::Call::kOpen, "\\DVRRec\\track0", -1);
  TestBlockSys store;
  EXPECT_FALSE(Start(&store));
  EXPECT_EQ(store.m_pIndexBuf[0], nullptr);
}

TEST_F(StartupTest, DiskAddressing) {
  MakeDrives(2);
  TestBlockSys store;
  EXPECT_EQ(CBlockSys::GetCharFromDisk(2), 'E');
  EXPECT_EQ(CBlockSys::GetCharFromDisk(23), 'Z');
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.GetIntFromDisk('E'), 0);
  EXPECT_EQ(store.GetIntFromDisk('F'), 1);
  EXPECT_EQ(store.GetIntFromDisk('Q'), -1);
  EXPECT_TRUE(m_log.Contains("CBlockSys::GetIntFromDisk------failed ,cDisk=Q"));
  EXPECT_EQ(store.GetCurrentDisk(nullptr), -1);
  EXPECT_EQ(store.ShutDown(), 1);
  char cDisk = 0;
  EXPECT_EQ(store.GetCurrentDisk(&cDisk), -1);
  EXPECT_TRUE(m_log.Contains("GetCurrentDisk------!m_bStart"));
}

TEST_F(StartupTest, DiskListAnswersInEveryState) {
  MakeDrives(2);
  TestBlockSys store;
  uint32_t nCount = 4;
  uint32_t aState[4] = {};
  uint32_t aDisk[4] = {};
  ASSERT_EQ(store.GetDiskList(&nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 0u);

  ASSERT_TRUE(Start(&store));
  store.m_bWriteTest[1] = 0;
  nCount = 1;
  EXPECT_EQ(store.GetDiskList(&nCount, aState, aDisk), 0);
  EXPECT_EQ(store.GetDiskList(nullptr, aState, aDisk), 0);
  EXPECT_EQ(store.GetDiskList(&nCount, nullptr, aDisk), 0);
  nCount = 4;
  EXPECT_EQ(store.GetDiskList(&nCount, aState, nullptr), 0);
  EXPECT_EQ(store.ShutDown(), 1);
  ASSERT_EQ(store.GetDiskList(&nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 2u);
  EXPECT_EQ(aDisk[0], 2u);
  EXPECT_EQ(aDisk[1], 3u);
  EXPECT_EQ(aState[0], 1u);
  EXPECT_EQ(aState[1], 0u);
}

TEST_F(StartupTest, ShutDownWithoutStartTouchesNoVolume) {
  MakeDrives(1);
  const std::vector<uint8_t> vBefore = ReadWholeFile(IndexFilePath('E'));
  TestBlockSys store;
  EXPECT_EQ(store.ShutDown(), 1);
  EXPECT_EQ(store.ShutDown(), 1);
  EXPECT_EQ(ReadWholeFile(IndexFilePath('E')), vBefore);
  EXPECT_FALSE(m_log.Contains("UpdateIndex"));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
