// The index write-back: its window, its period, its failures and the repair
// of block times on the way.
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using WritebackTest = StoreTest;

TEST_F(WritebackTest, WriteBackEmptiesTheWindowAndStoresEntriesAndHeader) {
  MakeDrives(1);
  TestBlockSys store;
  // Start leaves the cursor on the first slot with both window offsets at 40, where the index
  // entries begin.
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);
  // A block write moves only dwIndexEnd. The two new entries lie between the offsets, in memory,
  // which is why the stored entry still reads unused.
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);
  EXPECT_EQ(store.m_cursor.dwIndexEnd, IndexEntryOffset(2));
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 0u);

  ASSERT_EQ(store.UpdateIndex(0), 1);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, store.m_cursor.dwIndexEnd);
  // The fake clock has not moved since Start, so the tick of this write-back equals kStartTick.
  EXPECT_EQ(store.m_cursor.dwCommitTick, kStartTick);
  const std::vector<uint8_t> vStored = ReadWholeFile(IndexFilePath('E'));
  ASSERT_EQ(vStored.size(), IndexFileSize(8));
  // Comparing the whole file catches both a missing entry and a stray write outside the window.
  EXPECT_EQ(memcmp(vStored.data(), store.CurIndex(), vStored.size()), 0);
  EXPECT_EQ(StoredHead('E').dwWritePos, 2u << 21);
}

TEST_F(WritebackTest, EmptyWindowStillRewritesTheHeader) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(StoredHead('E').bClosed, 0u);
  // The argument ends up as bClosed in the stored header. With commit and end both at 40 there are
  // no entries to write, yet the header must still go out or the flag would be lost.
  ASSERT_EQ(store.UpdateIndex(1), 1);
  EXPECT_EQ(StoredHead('E').bClosed, 1u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);
  EXPECT_EQ(store.m_cursor.dwIndexEnd, 40u);
}

TEST_F(WritebackTest, BlocksAcrossATrackChangeGoBackInOneContiguousWrite) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  // Slot 63 is the last of a track, so the next block fills track 0 and forces the change to track
  // 1.
  ASSERT_TRUE(store.MoveCursor(0, 63));
  // The write-back of the full track fails, so the window spans both tracks
  // when the next block makes it again.
  qplat::test::InjectFault(qplat::test::Call::kSync, "track00000", 1);
  // The return value is 0 because of the failed sync, but the cursor has moved on to track 1. The
  // commit offset stays at entry 63, so that entry is still pending.
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 0);
  ASSERT_EQ(store.m_cursor.dwTrack, 1u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(63));

  // One write of the entries and then the header; a third write would fail.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", -1, 2);
  // The window now holds entry 63 of track 0 and entry 64, the first of track 1. Writing them per
  // track would need two entry writes plus the header, and the third write would hit the fault.
  ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);
  qplat::test::ClearFaults();
  EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(65));
  EXPECT_EQ(StoredEntry('E', 63).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 64).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 64).dwTrackNo, 1u);
}

TEST_F(WritebackTest, BlockWriteTriggersWriteBackOnlyAfterMoreThanThePeriod) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  // Exactly one period after the last write-back is not yet due, as the comparison is strict. One
  // tick more, below, makes it due and carries both waiting entries out.
  qplat::test::SetFakeTick(kStartTick + kIndexCommitPeriod);
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 0u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);

  qplat::test::SetFakeTick(kStartTick + kIndexCommitPeriod + 1);
  ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 1).byUsed, 1u);
  EXPECT_EQ(store.m_cursor.dwIndexCommit, IndexEntryOffset(2));
  EXPECT_EQ(store.m_cursor.dwCommitTick, kStartTick + kIndexCommitPeriod + 1);
}

TEST_F(WritebackTest, TickWrapAroundStillCountsThePeriod) {
  MakeDrives(1);
  // The clock starts 256 ticks before the 32-bit wrap. The later tick is numerically smaller, but
  // the unsigned difference of the two is still the period plus 1, so the write-back is due.
  qplat::test::SetFakeTick(0xFFFFFF00u);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  qplat::test::SetFakeTick(0xFFFFFF00u + kIndexCommitPeriod + 1);  // wrapped
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 1u);
}

TEST_F(WritebackTest, FailedWriteBackKeepsTheWindowForTheNextAttempt) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  // One write passes and the next fails: the entries go out and the header does not. That counts
  // as a failure of the whole write-back, so the window must stay as it was.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1, 1);
  qplat::test::SetFakeTick(kStartTick + 10);
  EXPECT_EQ(store.UpdateIndex(0), 0);
  EXPECT_EQ(store.WriteOK(), 0u);
  // Entries are 56 bytes long, so a window of one block runs from 40 to 40 + 56 = 96.
  EXPECT_TRUE(m_log.Contains("UpdateIndex failed----- CurDisk=E, pos:40---96"));
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);
  // The tick records the attempt, not the success, while the commit offset moves only on success.
  EXPECT_EQ(store.m_cursor.dwCommitTick, kStartTick + 10);

  // A block whose due write-back fails is stored but reported as not.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1);
  qplat::test::AdvanceClock(kIndexCommitPeriod + 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(20)), 0);
  EXPECT_TRUE(m_log.Contains("UpdateIndexHead(E)---- fail"));
  EXPECT_EQ(store.Entry(0, 1).byUsed, 1u);
  // The cursor is past the second 2 MiB slot although WriteBlock returned 0, so a caller cannot
  // take 0 to mean that the slot is free.
  EXPECT_EQ(store.m_cursor.dwPos, 2u << 21);

  // The window has grown over both failures, so one successful call stores both entries.
  EXPECT_EQ(store.UpdateIndex(0), 1);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 1u);
  EXPECT_EQ(StoredEntry('E', 1).byUsed, 1u);
}

// A failed write-back is not forgotten by the next block that goes well: it
// stays due, so that block makes it again, however soon it comes, and the
// health flag tells the truth until it succeeds.
TEST_F(WritebackTest, FailedWriteBackStaysDueUntilABlockMakesItAgain) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  qplat::test::AdvanceClock(kIndexCommitPeriod + 1);
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(20)), 0);
  EXPECT_EQ(store.WriteOK(), 0u);

  qplat::test::AdvanceClock(1000);
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex", 1);
  // Only 1000 ticks have passed since the failed attempt, less than the period. The result 0 shows
  // that the write-back was tried anyway.
  EXPECT_EQ(store.WriteBlock(BlockAt(40)), 0) << "made again, and failed again";
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 0u);

  qplat::test::AdvanceClock(1000);
  EXPECT_EQ(store.WriteBlock(BlockAt(60)), 1);
  EXPECT_EQ(store.WriteOK(), 1u);
  // All four entries arrive at once, including those of the blocks whose WriteBlock returned 0.
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(StoredEntry('E', n).byUsed, 1u) << n;
  EXPECT_EQ(StoredHead('E').dwWritePos, 4u << kSlotShift);

  // Done: the next block inside the period writes nothing back.
  qplat::test::AdvanceClock(1000);
  EXPECT_EQ(store.WriteBlock(BlockAt(80)), 1);
  EXPECT_EQ(StoredEntry('E', 4).byUsed, 0u);
}

// A stop writes the index back even when a failure had closed the index
// file, and says so when it cannot.
TEST_F(WritebackTest, StopThatCannotWriteTheIndexBackSaysSo) {
  MakeDrives(1);
  {
    // The inner scope destroys the first store before a second one starts on the same drive.
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex");
    EXPECT_EQ(store.ShutDown(), 0);
    qplat::test::ClearFaults();
    EXPECT_TRUE(m_log.Contains("UpdateIndex failed----- CurDisk=E, pos:40---96"));
    EXPECT_TRUE(m_log.Contains("CBlockSys::ShutDown-----index not written back"));
    // The stored header keeps saying "not closed", so a shutdown that failed cannot pass for a
    // proper one.
    EXPECT_EQ(StoredHead('E').bClosed, 0u);
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(100)), 1);
  // As a reopening after a failed write leaves it.
  qplat::FileClose(store.m_cursor.iIndexFile);
  store.m_cursor.iIndexFile = -1;
  // The failure text of the first store is still captured and would break the EXPECT_FALSE below.
  m_log.Clear();
  // With the handle at -1, ShutDown has to open the index file again before it can store the entry
  // and the closed flag.
  EXPECT_EQ(store.ShutDown(), 1);
  EXPECT_FALSE(m_log.Contains("CBlockSys::ShutDown-----index not written back"));
  EXPECT_EQ(StoredHead('E').bClosed, 1u);
  EXPECT_EQ(StoredEntry('E', 0).byUsed, 1u);
}

TEST_F(WritebackTest, NoIndexFileFailsWithoutTouchingTheWindow) {
  MakeDrives(1);
  TestBlockSys store;
  EXPECT_EQ(store.UpdateIndex(0), 0);  // no current disk
  EXPECT_EQ(store.UpdateIndexHead(0), 0);
  ASSERT_TRUE(Start(&store));
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  // Closed by hand first, as setting the field to -1 alone would leak the open file. Unlike
  // ShutDown, the two update calls do not reopen it and just return 0, leaving the entry pending.
  qplat::FileClose(store.m_cursor.iIndexFile);
  store.m_cursor.iIndexFile = -1;
  EXPECT_EQ(store.UpdateIndex(0), 0);
  EXPECT_EQ(store.UpdateIndexHead(1), 0);
  EXPECT_EQ(store.m_cursor.dwIndexEnd, IndexEntryOffset(1));
  EXPECT_EQ(store.m_cursor.dwIndexCommit, 40u);
}

// One start and end pair with the end expected after the repair. The start has no expected value
// of its own because it must never change.
struct RepairCase {
  const char* pszName;
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  bool bRepaired;
  PACKED_TIME tExpectedEnd;
};

TEST_F(WritebackTest, ImplausibleBlockTimesAreRepaired) {
  const PACKED_TIME tZero = {};
  // A gap of 600 s or more in either direction is repaired by setting the end to the start plus 8
  // s. The seconds do not carry into the minute: 55 + 8 = 63 becomes 59. A zero end takes the
  // start itself, and a pair of zeros is left alone.
  const RepairCase aCases[] = {
      {"599 s apart", TimeAt(0), TimeAt(599), false, TimeAt(599)},
      {"600 s apart", TimeAt(0), TimeAt(600), true, TimeAt(8)},
      {"end 600 s before start", TimeAt(600), TimeAt(0), true, TimeAt(608)},
      {"all-zero end: ends where it starts", TimeAt(30), tZero, true, TimeAt(30)},
      {"second clamped at 59", TimeAt(55), TimeAt(55 + 700), true, TimeAt(59)},
      {"both zero (never written)", tZero, tZero, false, tZero},
  };
  TestBlockSys store;
  for (const RepairCase& c : aCases) {
    SCOPED_TRACE(c.pszName);
    m_log.Clear();
    // Entry 0 stays all zero and needs no repair, so a result of 1 comes from entry 1 and shows
    // that the scan goes past the first entry.
    BLOCK_HEAD aEntries[2] = {};
    aEntries[1].BlockID = 197;
    aEntries[1].dwID = 42;
    aEntries[1].tStart = c.tStart;
    aEntries[1].tEnd = c.tEnd;
    EXPECT_EQ(store.RecoverTimeErr(reinterpret_cast<uint8_t*>(aEntries), 2),
              c.bRepaired ? 1 : 0);
    EXPECT_EQ(ComparePackedTime(aEntries[1].tEnd, c.tExpectedEnd), 0);
    EXPECT_EQ(ComparePackedTime(aEntries[1].tStart, c.tStart), 0);
    EXPECT_EQ(m_log.Contains("RecoverTimeErr ---block time over 600S, blockID=197, dwID=42"),
              c.bRepaired);
  }
  EXPECT_EQ(store.RecoverTimeErr(nullptr, 3), 0);
}

TEST_F(WritebackTest, TimeDiffIsInSecondsAcrossDays) {
  const PACKED_TIME tZero = {};
  const PACKED_TIME a = TimeAt(0);
  const PACKED_TIME b = TimeAt(86400 + 61);
  // The result is the first time minus the second, so swapping the arguments flips the sign.
  EXPECT_EQ(CBlockSys::TimeDiff(&b, &a), 86400 + 61);
  EXPECT_EQ(CBlockSys::TimeDiff(&a, &b), -(86400 + 61));
  EXPECT_EQ(CBlockSys::TimeDiff(&tZero, &tZero), 0);
  // A zero time counts as -1 s, hence the epoch value of TimeAt(0) plus 1.
  EXPECT_EQ(CBlockSys::TimeDiff(&a, &tZero),
            qplat::LocalToEpoch(2024, 3, 10, 12, 0, 0) + 1);
}

TEST_F(WritebackTest, BlockWithoutAnEndGetsItsStartAsEndInTheIndexOnly) {
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  const PACKED_TIME tZero = {};
  ASSERT_EQ(store.WriteBlock(Block(5, TimeAt(30), tZero)), 1);
  // WriteBlock keeps the missing end as it is. The repair happens in UpdateIndex, which corrects
  // the entry in memory and then stores it.
  EXPECT_TRUE(IsZeroTime(store.Entry(0, 0).tEnd));
  EXPECT_TRUE(IsZeroTime(store.Head(0).tEnd));
  ASSERT_EQ(store.UpdateIndex(0), 1);
  EXPECT_EQ(ComparePackedTime(store.Entry(0, 0).tEnd, TimeAt(30)), 0);
  EXPECT_EQ(ComparePackedTime(StoredEntry('E', 0).tEnd, TimeAt(30)), 0);
  BLOCK_HEAD slot = {};
  // The block's own head is at offset 0 of its slot in the track file, and the repair must not
  // reach it.
  const std::vector<uint8_t> v = ReadAt(TrackFilePath('E', 0), 0, sizeof(slot));
  ASSERT_EQ(v.size(), sizeof(slot));
  memcpy(&slot, v.data(), sizeof(slot));
  EXPECT_TRUE(IsZeroTime(slot.tEnd));
  EXPECT_TRUE(m_log.Contains("RecoverTimeErr ---block time over 600S, blockID=0, dwID=5"));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
