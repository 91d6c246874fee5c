// Storing blocks: the header that reaches the slot and the index, the
// header times of the disk, the cursor, and failed writes.
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "store/block_check.h"
#include "store_fixture.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace testing {
namespace {

using WriteBlockTest = StoreTest;

TEST_F(WriteBlockTest, RefusedBeforeStart) {
  TestBlockSys store;
  std::vector<uint8_t> vBlock(kBlockSlotSize);
  EXPECT_EQ(store.WriteBlock(vBlock.data()), 0);
  EXPECT_TRUE(m_log.Contains("CBlockSys::WriteBlock----return -1------!m_bStart"));
}

TEST_F(WriteBlockTest, BlockOnTrackThreeSlotFiveOfDriveE) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_TRUE(store.MoveCursor(3, 5));
  qplat::test::SetFakeTick(kStartTick + 77);
  uint8_t* pBlock = Block(31, TimeAt(0), TimeAt(9), 5000);
  ASSERT_EQ(store.WriteBlock(pBlock), 1);
  EXPECT_EQ(store.WriteOK(), 1u);

  const BLOCK_HEAD& entry = store.Entry(0, 197);
  EXPECT_EQ(entry.cDisk, 'E');
  EXPECT_EQ(entry.BlockID, 197u);
  EXPECT_EQ(entry.dwTrackNo, 3u);
  EXPECT_EQ(entry.byUsed, 1u);
  EXPECT_EQ(entry.byDataType, 2u);
  EXPECT_EQ(entry.byHeadSize, 40u);
  EXPECT_EQ(entry.bySegmentStart, 1u);
  EXPECT_EQ(entry.dwID, 31u);
  EXPECT_EQ(entry.dwDataLength, 5000u);
  EXPECT_EQ(entry.dwTick, kStartTick + 77);
  EXPECT_EQ(entry.dwMark1, kMark1);
  EXPECT_EQ(entry.dwMark2, kMark2);
  EXPECT_EQ(entry.dwMark3, kMark3);
  EXPECT_EQ(ComparePackedTime(entry.tStart, TimeAt(0)), 0);
  EXPECT_EQ(ComparePackedTime(entry.tEnd, TimeAt(9)), 0);
  // The caller's buffer carries the finished header too.
  EXPECT_EQ(memcmp(pBlock, &entry, kBlockHeadSize), 0);

  const std::vector<uint8_t> vSlot = ReadAt(TrackFilePath('E', 3), 0xA00000, kBlockSlotSize);
  ASSERT_EQ(vSlot.size(), kBlockSlotSize);
  EXPECT_EQ(memcmp(vSlot.data(), &entry, kBlockHeadSize), 0);
  EXPECT_EQ(memcmp(vSlot.data(), pBlock, kBlockSlotSize), 0);
  EXPECT_EQ(VerifyBlockCheck(entry, vSlot.data() + kBlockHeadSize), BlockCheck::kGood);
  EXPECT_EQ(store.m_cursor.dwPos, 6u << 21);
  EXPECT_EQ(store.m_cursor.dwIndexEnd, IndexEntryOffset(198));
}

TEST_F(WriteBlockTest, HeaderTimesFollowTheBlocks) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.Head(0).bHasData, 0u);
  ASSERT_EQ(store.WriteBlock(BlockAt(100)), 1);
  EXPECT_EQ(store.Head(0).bHasData, 1u);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tBegin, TimeAt(100)), 0);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tEnd, TimeAt(110)), 0);

  // From the second block on, the begin is that of the slot overwritten
  // next: nothing yet on a disk not filled once.
  ASSERT_EQ(store.WriteBlock(BlockAt(200)), 1);
  EXPECT_TRUE(IsZeroTime(store.Head(0).tBegin));
  EXPECT_EQ(ComparePackedTime(store.Head(0).tEnd, TimeAt(210)), 0);

  // The end never moves back: not for a block that ends earlier, nor for
  // one without an end (as writers before end stamping left one-input
  // blocks); the entry keeps what the writer gave.
  ASSERT_EQ(store.WriteBlock(BlockAt(150)), 1);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tEnd, TimeAt(210)), 0);
  const PACKED_TIME tZero = {};
  ASSERT_EQ(store.WriteBlock(Block(7, TimeAt(300), tZero)), 1);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tEnd, TimeAt(210)), 0);
  EXPECT_TRUE(IsZeroTime(store.Entry(0, 3).tEnd));
}

TEST_F(WriteBlockTest, BeginMovesToTheSlotOverwrittenNextOnAFilledDisk) {
  MakeDrives(2);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_TRUE(store.FillAllButLastSlot(TimeAt(0)));
  IndexEntry(store.CurIndex(), 0)->tStart = TimeAt(-50);
  ASSERT_TRUE(store.MoveCursor(7, 62));
  IndexEntry(store.CurIndex(), 7 * 64 + 63)->tStart = TimeAt(-10);
  ASSERT_EQ(store.WriteBlock(BlockAt(1000)), 1);
  EXPECT_EQ(ComparePackedTime(store.Head(0).tBegin, TimeAt(-10)), 0);
  // The last slot of the last track: the earliest start of all entries.
  ASSERT_EQ(store.WriteBlock(BlockAt(1020)), 1);
  EXPECT_EQ(ComparePackedTime(StoredHead('E').tBegin, TimeAt(-50)), 0);
  EXPECT_EQ(store.m_cursor.cDisk, 'F');
}

TEST_F(WriteBlockTest, LastSlotOfATrackMovesToTheNextTrackInTheSameCall) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_TRUE(store.MoveCursor(2, 63));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  EXPECT_EQ(store.m_cursor.dwTrack, 3u);
  EXPECT_EQ(store.m_cursor.dwPos, 0u);
  EXPECT_GT(store.m_cursor.iTrackFile, 0);
  // The full track's entries go back, with a header that resumes on the
  // next track.
  EXPECT_EQ(StoredEntry('E', 2 * 64 + 63).byUsed, 1u);
  EXPECT_EQ(StoredHead('E').dwCurTrack, 3u);
  EXPECT_EQ(StoredHead('E').dwWritePos, 0u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, store.m_cursor.dwIndexEnd);
  ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);
  EXPECT_EQ(store.Entry(0, 192).dwTrackNo, 3u);
  EXPECT_EQ(store.Entry(0, 192).byUsed, 1u);
}

TEST_F(WriteBlockTest, FailedOrShortWriteChangesNothingAndTheRetryUsesTheSameSlot) {
  const qplat::test::FaultMode aModes[] = {qplat::test::FaultMode::kFail,
                                           qplat::test::FaultMode::kShort};
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  for (qplat::test::FaultMode eMode : aModes) {
    SCOPED_TRACE(eMode == qplat::test::FaultMode::kFail ? "fail" : "short");
    const WRITE_CURSOR before = store.m_cursor;
    const INDEX_HEAD headBefore = store.Head(0);
    qplat::test::InjectFault(qplat::test::Call::kWrite, "track00000", 1, 0, eMode);
    EXPECT_EQ(store.WriteBlock(BlockAt(0)), 0);
    EXPECT_EQ(store.WriteOK(), 0u);
    EXPECT_EQ(store.m_cursor.dwPos, before.dwPos);
    EXPECT_EQ(store.m_cursor.dwIndexEnd, before.dwIndexEnd);
    EXPECT_EQ(memcmp(&headBefore, &store.Head(0), sizeof(headBefore)), 0);
    const uint32_t nSlot = before.dwPos >> kSlotShift;
    EXPECT_EQ(store.Entry(0, nSlot).byUsed, 0u);

    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    EXPECT_EQ(store.WriteOK(), 1u);
    EXPECT_EQ(store.Entry(0, nSlot).byUsed, 1u);
  }
}

// Blocks as a write channel hands them out, some with a single input: every
// one is listed and read back, live and after a restart, and none hides the
// blocks of another channel or the disk.
TEST_F(WriteBlockTest, OneInputBlocksAreListedAndReadLiveAndAfterARestart) {
  MakeDrives(1);
  std::vector<uint8_t> vSlot(kBlockSlotSize, 0);
  const auto fnWrite = [&vSlot](TestBlockSys* pStore, uint32_t dwID, int nInputs) {
    CWriteNode node(dwID, kMaxBlockPayload, nullptr, 0);
    const std::vector<uint8_t> vInput(100, static_cast<uint8_t>(dwID));
    for (int i = 0; i < nInputs; ++i) {
      ASSERT_EQ(1, node.fnInputData(vInput.data(), 100, 1));
      qplat::test::AdvanceClock(1000);
    }
    ASSERT_EQ(1, node.fnTakeBlock(vSlot.data(), 1));
    ASSERT_EQ(1, pStore->WriteBlock(vSlot.data()));
  };
  // How many blocks of the channel are listed, and how many of them read.
  const auto fnPlayable = [](TestBlockSys* pStore, uint32_t dwID) {
    BLOCK_NODE* pList = nullptr;
    EXPECT_EQ(0, pStore->QueryBlocks(dwID, TimeAt(-3600), TimeAt(3600), &pList));
    std::vector<uint8_t> vBuf(kMaxBlockPayload);
    std::pair<int, int> counts{0, 0};
    for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) {
      ++counts.first;
      uint32_t dwLength = 0;
      if (pStore->ReadBlock(p->dwBlockID, p->dwTick, vBuf.data(), &dwLength) == 0 &&
          dwLength == p->dwDataLength) {
        ++counts.second;
      }
    }
    FreeBlockList(pList);
    return counts;
  };
  const std::pair<int, int> kThree{3, 3};
  const std::pair<int, int> kOne{1, 1};
  const std::pair<int, int> kFive{5, 5};
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    for (int i = 0; i < 3; ++i) fnWrite(&store, 15, 3);
    fnWrite(&store, 16, 1);
    EXPECT_EQ(kThree, fnPlayable(&store, 15));
    EXPECT_EQ(kOne, fnPlayable(&store, 16));
    for (int i = 0; i < 5; ++i) fnWrite(&store, 17, 1);
    EXPECT_EQ(kFive, fnPlayable(&store, 17));
    EXPECT_EQ(kThree, fnPlayable(&store, 15));
    EXPECT_EQ(1, store.ShutDown());
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  EXPECT_EQ(kThree, fnPlayable(&store, 15));
  EXPECT_EQ(kOne, fnPlayable(&store, 16));
  EXPECT_EQ(kFive, fnPlayable(&store, 17));
  EXPECT_EQ(1, store.ShutDown());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
