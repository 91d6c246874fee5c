// Storing blocks: the header that reaches the slot and the index, the
// header times of the disk, the cursor, and failed writes.
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "store/block_check.h"
#include "store_fixture.h"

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

  // A single-input block clears the end until the next block.
  const PACKED_TIME tZero = {};
  ASSERT_EQ(store.WriteBlock(Block(7, TimeAt(300), tZero)), 1);
  EXPECT_TRUE(IsZeroTime(store.Head(0).tEnd));
  EXPECT_TRUE(IsZeroTime(store.Entry(0, 2).tEnd));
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

}  // namespace
}  // namespace testing
}  // namespace quarnel
