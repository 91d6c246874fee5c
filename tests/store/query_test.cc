// Block queries over indexes built in memory.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/packed_time.h"
#include "indexed_engine.h"
#include "log_capture.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kChannel = 5;

class QueryTest : public ::testing::Test {
 protected:
  // Drives E and F, 2 tracks each; writing goes on on E.
  void SetUp() override {
    m_iE = m_engine.AddDisk(2, 2);
    m_iF = m_engine.AddDisk(3, 2);
  }

  // The listed blocks as (block ID, tick), freeing the list.
  std::vector<std::pair<uint32_t, uint32_t>> Query(uint32_t nFrom, uint32_t nTo,
                                                   uint32_t dwChannel = kChannel) {
    BLOCK_NODE* pList = reinterpret_cast<BLOCK_NODE*>(1);
    EXPECT_EQ(0, m_engine.QueryBlocks(dwChannel, At(nFrom), At(nTo), &pList));
    std::vector<std::pair<uint32_t, uint32_t>> vListed;
    for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) {
      vListed.emplace_back(p->dwBlockID, p->dwTick);
    }
    FreeBlockList(pList);
    return vListed;
  }

  // Every slot of E holds a block of the channel, 10 s each, its tick its
  // age: slots 0..9 were written last, the rest hold the older round.
  // Writing goes on on E. Returns the number of slots.
  uint32_t FillWrappedDisk() {
    const uint32_t nSlots = 2 * kBlocksPerTrack;
    for (uint32_t n = 0; n < nSlots; ++n) {
      const uint32_t nAge = (n + nSlots - 10) % nSlots;
      m_engine.SetBlock(m_iE, n, kChannel, At(10 * nAge), At(10 * nAge + 10), nAge);
    }
    m_engine.Start(m_iE);
    return nSlots;
  }

  // The ticks that a query of nFrom..nTo lists.
  struct RangeCase {
    uint32_t nFrom, nTo;
    std::vector<uint32_t> vTicks;
  };
  template <size_t N>
  void ExpectListed(const RangeCase (&cases)[N]) {
    for (const RangeCase& c : cases) {
      std::vector<uint32_t> vTicks;
      for (const auto& listed : Query(c.nFrom, c.nTo)) vTicks.push_back(listed.second);
      EXPECT_EQ(c.vTicks, vTicks) << c.nFrom << ".." << c.nTo;
    }
  }

  IndexedEngine m_engine;
  int32_t m_iE = -1;
  int32_t m_iF = -1;
};

TEST_F(QueryTest, NotStartedRefusesAndLeavesTheListAlone) {
  LogCapture log;
  BLOCK_NODE* pList = reinterpret_cast<BLOCK_NODE*>(8);
  EXPECT_EQ(-1, m_engine.QueryBlocks(kChannel, At(0), At(100), &pList));
  EXPECT_EQ(reinterpret_cast<BLOCK_NODE*>(8), pList);
  EXPECT_EQ(1, log.Count("QueryBlocks---!m_bStart"));
}

// Which of the entries of two disks a query lists, and in which order.
TEST_F(QueryTest, ListsTheChannelsUsedEntriesInTimeOrder) {
  struct Entry {
    char cDisk;
    uint32_t nSlot;
    uint32_t nFrom, nTo;
    uint32_t dwTick;
    uint32_t dwID = kChannel;
    bool bUsed = true;
  };
  struct Case {
    const char* pszName;
    std::vector<Entry> vEntries;
    char cWritten;           // the disk being written
    char cWithoutIndex;      // 0: both disks have theirs
    std::vector<uint32_t> vTicks;  // listed, 0..100
  };
  const Case cases[] = {
      {"another channel's block", {{'E', 0, 10, 20, 1, kChannel + 1}}, 'E', 0, {}},
      {"of overlapping blocks on two disks the first disk's stays",
       {{'E', 3, 10, 20, 1}, {'F', 0, 15, 25, 2}, {'F', 1, 25, 30, 3}}, 'F', 0, {1, 3}},
      {"writing went back and forth between the disks",
       {{'E', 0, 0, 10, 1}, {'E', 1, 10, 20, 2}, {'E', 2, 40, 50, 5},
        {'F', 0, 20, 30, 3}, {'F', 1, 30, 40, 4}, {'F', 2, 50, 60, 6}},
       'F', 0, {1, 2, 3, 4, 5, 6}},
      {"an unused entry", {{'E', 1, 20, 30, 2, kChannel, false}, {'E', 2, 30, 40, 3}}, 'E', 0, {3}},
      {"a disk without index", {{'E', 0, 10, 20, 1}, {'F', 0, 30, 40, 2}}, 'F', 'E', {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    IndexedEngine engine;
    const int32_t aiPos[] = {engine.AddDisk(2, 2), engine.AddDisk(3, 2)};
    for (const Entry& e : c.vEntries) {
      const int32_t iPos = aiPos[e.cDisk - 'E'];
      engine.SetBlock(iPos, e.nSlot, e.dwID, At(e.nFrom), At(e.nTo), e.dwTick);
      if (!e.bUsed) engine.Entry(iPos, e.nSlot)->byUsed = 0;
    }
    if (c.cWithoutIndex != 0) engine.DropIndex(aiPos[c.cWithoutIndex - 'E']);
    engine.Start(aiPos[c.cWritten - 'E']);
    BLOCK_NODE* pList = reinterpret_cast<BLOCK_NODE*>(1);
    ASSERT_EQ(0, engine.QueryBlocks(kChannel, At(0), At(100), &pList));
    std::vector<uint32_t> vTicks;
    for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) vTicks.push_back(p->dwTick);
    FreeBlockList(pList);
    EXPECT_EQ(c.vTicks, vTicks);
  }
}

TEST_F(QueryTest, NodeCarriesTheEntry) {
  m_engine.SetBlock(m_iF, 70, kChannel, At(10), At(20), 4321);
  BLOCK_HEAD* pEntry = m_engine.Entry(m_iF, 70);
  pEntry->byHeadSize = 40;
  pEntry->bySegmentStart = 1;
  pEntry->byDataType = 3;
  pEntry->dwDataLength = 123456;
  m_engine.Start(m_iE);
  BLOCK_NODE* pList = nullptr;
  ASSERT_EQ(0, m_engine.QueryBlocks(kChannel, At(0), At(100), &pList));
  ASSERT_NE(nullptr, pList);
  EXPECT_EQ(MakeBlockId('F', 70), pList->dwBlockID);
  EXPECT_EQ(0, ComparePackedTime(At(10), pList->tStart));
  EXPECT_EQ(0, ComparePackedTime(At(20), pList->tEnd));
  EXPECT_EQ(40, pList->byHeadSize);
  EXPECT_EQ(1, pList->bySegmentStart);
  EXPECT_EQ(3, pList->byDataType);
  EXPECT_EQ(123456u, pList->dwDataLength);
  EXPECT_EQ(4321u, pList->dwTick);
  EXPECT_EQ(nullptr, pList->pNext);
  FreeBlockList(pList);
}

TEST_F(QueryTest, BlocksThatOnlyTouchTheRangeAreLeftOut) {
  m_engine.SetBlock(m_iE, 0, kChannel, At(10), At(20), 1);
  m_engine.SetBlock(m_iE, 1, kChannel, At(30), At(40), 2);
  m_engine.Start(m_iE);
  const RangeCase cases[] = {
      {20, 30, {}},      // ends where the range starts, starts where it ends
      {19, 30, {1}},
      {20, 31, {2}},
      {15, 35, {1, 2}},
      {12, 13, {1}},     // inside one block
      {0, 10, {}},
      {40, 50, {}},
  };
  ExpectListed(cases);
}

TEST_F(QueryTest, ABlockWhoseElementCannotBeAllocatedIsLeftOut) {
  const uint32_t nSlots = FillWrappedDisk();
  // The fourth allocation is the element of slot 3, age nSlots - 7.
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, 3);
  const auto vListed = Query(0, 100000);
  qplat::test::ClearFaults();
  ASSERT_EQ(nSlots - 1, vListed.size());
  for (uint32_t i = 0; i < nSlots - 1; ++i) {
    EXPECT_EQ(i < nSlots - 7 ? i : i + 1, vListed[i].second);
  }
}

TEST_F(QueryTest, OneInputBlocksAreInstantsThatHideNothing) {
  m_engine.SetBlock(m_iE, 0, kChannel, At(10), PACKED_TIME{}, 1);  // an older writer's
  m_engine.SetBlock(m_iE, 1, kChannel, At(11), At(11), 2);
  m_engine.SetBlock(m_iE, 2, kChannel, At(11), At(15), 3);
  m_engine.SetBlock(m_iE, 3, kChannel, At(15), At(15), 4);
  m_engine.SetBlock(m_iE, 4, kChannel, At(16), At(20), 5);
  m_engine.Start(m_iE);
  const RangeCase cases[] = {
      {0, 100, {1, 2, 3, 4, 5}},
      {10, 11, {1}},        // an instant at the range's start is in it
      {11, 12, {2, 3}},
      {15, 16, {4}},        // block 3 ends at 15 and lies before
      {12, 15, {3}},        // the instant at the range's end is not
      {0, 10, {}},
  };
  ExpectListed(cases);
  BLOCK_NODE* pList = nullptr;
  ASSERT_EQ(0, m_engine.QueryBlocks(kChannel, At(0), At(11), &pList));
  ASSERT_NE(nullptr, pList);
  EXPECT_EQ(0, ComparePackedTime(At(10), pList->tEnd)) << "no end reads as its start";
  FreeBlockList(pList);
}

TEST_F(QueryTest, WrappedDiskComesBackInTimeOrder) {
  const uint32_t nSlots = FillWrappedDisk();
  const auto vListed = Query(0, 100000);
  ASSERT_EQ(nSlots, vListed.size());
  for (uint32_t i = 0; i < nSlots; ++i) EXPECT_EQ(i, vListed[i].second);
}

TEST_F(QueryTest, ScansTheDiskBeingWrittenInsideTheEngineLock) {
  m_engine.Start(m_iE);
  std::atomic<bool> bStop{false};
  std::thread writer([&] {
    for (uint32_t nRound = 0; !bStop.load(); ++nRound) {
      std::lock_guard<qplat::CriticalSection> lock(m_engine.WriteLock());
      const uint32_t n = nRound % (2 * kBlocksPerTrack);
      m_engine.SetBlock(m_iE, n, kChannel, At(10 * n), At(10 * n + 10), n);
      m_engine.Head(m_iE)->tEnd = At(10 * n + 10);
    }
  });
  for (int i = 0; i < 200; ++i) {
    for (const auto& listed : Query(0, 100000)) {
      ASSERT_EQ(MakeBlockId('E', listed.second), listed.first);
    }
  }
  bStop = true;
  writer.join();
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
