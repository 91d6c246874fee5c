// Start-up after a crash: the blocks written after the last index
// write-back are taken back from the slots, up to the first slot that does
// not hold a block of the ring's current lap.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/block_check.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using RecoveryTest = StoreTest;

// The newest end time that a write-back stores in the tests below.
constexpr int64_t kNewestStoredEnd = 30;

// Slot 3 as a case leaves it, and whether it is taken back.
struct SlotCase {
  const char* pszName;
  int64_t nStart;
  int64_t nEnd;  // -1: all zero, the block got one input
  std::function<void(BLOCK_HEAD*, uint8_t* pPayload)> fnMangle;  // null: as written
  bool bRestamp;  // the check value is made to fit the mangled head again
  bool bTakenBack;
};

class SlotCaseTest : public RecoveryTest {
 protected:
  // Blocks 0 and 1 are written back (the newest ends at kNewestStoredEnd);
  // blocks 2, 3 and 4 are not when the engine is left as a crash leaves it.
  void CrashAfterFiveBlocks(const SlotCase& c) {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    qplat::test::AdvanceClock(kIndexCommitPeriod + 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(kNewestStoredEnd - 10)), 1);
    ASSERT_EQ(StoredHead('E').dwWritePos, 2u << 21);
    ASSERT_EQ(store.WriteBlock(BlockAt(kNewestStoredEnd + 10)), 1);
    const PACKED_TIME tEnd = c.nEnd < 0 ? PACKED_TIME{} : TimeAt(c.nEnd);
    ASSERT_EQ(store.WriteBlock(Block(7, TimeAt(c.nStart), tEnd)), 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(kNewestStoredEnd + 50)), 1);
    store.Abandon();
    if (c.fnMangle) MangleSlot(3, c);
  }

  void MangleSlot(uint32_t nSlot, const SlotCase& c) {
    const std::string strTrack = TrackFilePath('E', 0);
    std::vector<uint8_t> vSlot = ReadAt(strTrack, nSlot << kSlotShift, kBlockSlotSize);
    ASSERT_EQ(vSlot.size(), kBlockSlotSize);
    BLOCK_HEAD* pHead = reinterpret_cast<BLOCK_HEAD*>(vSlot.data());
    c.fnMangle(pHead, vSlot.data() + kBlockHeadSize);
    if (c.bRestamp) StampBlockCheck(pHead, vSlot.data() + kBlockHeadSize);
    WriteAt(strTrack, nSlot << kSlotShift, vSlot.data(), kBlockSlotSize);
  }
};

TEST_F(SlotCaseTest, TakenBackUpToTheFirstSlotThatDoesNotQualify) {
  const SlotCase aCases[] = {
      {"as written", 60, 70, nullptr, false, true},
      {"not written", 60, 70, [](BLOCK_HEAD* p, uint8_t*) { p->byUsed = 0; }, true, false},
      {"another slot's number", 60, 70, [](BLOCK_HEAD* p, uint8_t*) { p->BlockID = 99; }, true,
       false},
      {"another disk's letter", 60, 70, [](BLOCK_HEAD* p, uint8_t*) { p->cDisk = 'F'; }, true,
       false},
      {"a marker word", 60, 70, [](BLOCK_HEAD* p, uint8_t*) { p->dwMark3 = 0; }, true, false},
      {"length beyond a slot", 60, 70,
       [](BLOCK_HEAD* p, uint8_t*) { p->dwDataLength = kMaxBlockPayload + 1; }, false, false},
      {"torn payload", 60, 70, [](BLOCK_HEAD*, uint8_t* pPayload) { pPayload[999] ^= 0x40; },
       false, false},
      {"no check value", 60, 70,
       [](BLOCK_HEAD* p, uint8_t*) { memset(p->byReserved, 0, sizeof(p->byReserved)); }, false,
       false},
      {"ends a couple of seconds before the newest stored end", 20, kNewestStoredEnd - 2, nullptr,
       false, true},
      {"ends earlier than that", 20, kNewestStoredEnd - 3, nullptr, false, false},
      {"one input, started a couple of seconds before", kNewestStoredEnd - 2, -1, nullptr, false,
       true},
      {"one input, started earlier", kNewestStoredEnd - 3, -1, nullptr, false, false},
      {"from an older lap", -40000, -39990, nullptr, false, false},
  };
  for (const SlotCase& c : aCases) {
    SCOPED_TRACE(c.pszName);
    MakeDrives(1);
    ASSERT_NO_FATAL_FAILURE(CrashAfterFiveBlocks(c));
    m_log.Clear();
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    const uint32_t nNext = c.bTakenBack ? 5 : 3;
    EXPECT_EQ(store.m_cursor.dwPos, nNext << kSlotShift);
    EXPECT_EQ(StoredHead('E').dwWritePos, nNext << kSlotShift);
    EXPECT_EQ(store.Entry(0, 2).byUsed, 1u);
    EXPECT_EQ(StoredEntry('E', 2).byUsed, 1u);
    EXPECT_EQ(store.Entry(0, 3).byUsed, c.bTakenBack ? 1u : 0u);
    EXPECT_EQ(store.Entry(0, 4).byUsed, c.bTakenBack ? 1u : 0u);
    EXPECT_TRUE(m_log.Contains(c.bTakenBack ? "3 blocks written after the last index write-back "
                                              "taken back, block 2 to 4"
                                            : "1 blocks written after the last index write-back "
                                              "taken back, block 2 to 2"));
    // A block taken back reads as it was written.
    uint32_t dwLen = 0;
    std::vector<uint8_t> vPayload(kMaxBlockPayload);
    EXPECT_EQ(store.ReadBlock(MakeBlockId('E', 2), store.Entry(0, 2).dwTick, vPayload.data(),
                              &dwLen),
              0);
    EXPECT_EQ(dwLen, 1000u);
    EXPECT_EQ(vPayload[999], 7u);
    store.Abandon();
  }
}

TEST_F(RecoveryTest, CleanStopAndFreshDisksTakeNothingBack) {
  MakeDrives(2);
  ASSERT_NO_FATAL_FAILURE(RecordThenShutDown(3));
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.m_cursor.dwPos, 3u << kSlotShift);
  EXPECT_FALSE(m_log.Contains("RecoverWrittenBlocks"));
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(RecoveryTest, HeaderBehindItsEntriesIsPassedOverNotOverwritten) {
  MakeDrives(1);
  ASSERT_NO_FATAL_FAILURE(RecordThenShutDown(4));
  // A cut after the entries were durable and before the header was.
  const uint32_t dwStale = 1u << kSlotShift;
  WriteAt(IndexFilePath('E'), offsetof(INDEX_HEAD, dwWritePos), &dwStale, sizeof(dwStale));
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.m_cursor.dwPos, 4u << kSlotShift);
  EXPECT_EQ(StoredHead('E').dwWritePos, 4u << kSlotShift);
  EXPECT_TRUE(m_log.Contains("CBlockSys::RecoverWrittenBlocks-----disk(E): write position moved "
                             "past 3 blocks already in the index, block 1 to 3"));
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(RecoveryTest, SlotsOfAnOlderLapAreOverwritten) {
  MakeDrives(1);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_TRUE(store.MoveCursor(0, 2));
    ASSERT_EQ(store.WriteBlock(BlockAt(-5000)), 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(-4980)), 1);
    ASSERT_EQ(store.ShutDown(), 1);
  }
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_TRUE(store.MoveCursor(0, 0));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);
    ASSERT_EQ(store.UpdateIndex(0), 1);
    store.Abandon();
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.m_cursor.dwPos, 2u << kSlotShift);
  EXPECT_FALSE(m_log.Contains("RecoverWrittenBlocks"));
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(RecoveryTest, CrashAfterADiskChangeResumesOnTheDiskBeingWritten) {
  MakeDrives(2);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_TRUE(store.FillAllButLastSlot(TimeAt(-100)));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    ASSERT_EQ(store.m_cursor.cDisk, 'F');
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(store.WriteBlock(BlockAt(20 * i)), 1);
    store.Abandon();
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(store.m_cursor.cDisk, 'F');
  EXPECT_EQ(store.m_cursor.dwPos, 3u << kSlotShift);
  EXPECT_EQ(StoredHead('F').bClosed, 0u);
  EXPECT_EQ(StoredHead('E').bClosed, 1u);
  EXPECT_TRUE(m_log.Contains("disk(F): 3 blocks written after the last index write-back taken "
                             "back, block 0 to 2"));
  EXPECT_EQ(store.ShutDown(), 1);
}

TEST_F(RecoveryTest, BlocksTakenBackAreMadeDurableBeforeTheIndexNamesThem) {
  MakeDrives(1);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(store.WriteBlock(BlockAt(20 * i)), 1);
    store.Abandon();
  }
  // Both the write-back of the blocks taken back and the start's own one.
  qplat::test::InjectFault(qplat::test::Call::kSync, "track00000", 2);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    EXPECT_TRUE(m_log.Contains("CBlockSys::SyncWrittenData----FileSync(E:\\DVRRec\\track00000) fail:"));
    // Listed and resumed after all the same, but the stored index names
    // neither them nor a position after them.
    EXPECT_EQ(store.Entry(0, 2).byUsed, 1u);
    EXPECT_EQ(store.m_cursor.dwPos, 3u << kSlotShift);
    EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(0));
    EXPECT_EQ(StoredEntry('E', 0).byUsed, 0u);
    EXPECT_EQ(StoredHead('E').dwWritePos, 0u);
    store.Abandon();
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(StoredEntry('E', 2).byUsed, 1u);
  EXPECT_EQ(store.m_cursor.dwPos, 3u << kSlotShift);
  EXPECT_EQ(store.ShutDown(), 1);
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
