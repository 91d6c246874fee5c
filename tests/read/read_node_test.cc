// The read channel on hand-built block lists: time table, seek and the
// request/upload/deliver cycle, without a block store or an engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/COrvQuarnel.h"
#include "common/geometry.h"
#include "common/packed_time.h"
#include "platform/env.h"
#include "read/CReadNode.h"
#include "store/CBlockSys.h"
#include "tests/store/insertion_rule.h"
#include "tests/support/log_capture.h"

namespace quarnel {
namespace {

using testing::InsertBlockNode;
using testing::LogCapture;

// Handed to every test channel, so the dwChannel check after a delivery proves that the value
// travels from the constructor into DATA_BLOCK_INFO.
constexpr uint32_t kChannel = 7;

// Year and month are fixed, so two results differ only in day and clock time. The empty
// initializer also clears byReserved, which the continuity test sets by hand afterwards.
PACKED_TIME At(int iHour, int iMinute, int iSecond, int iDay = 9) {
  PACKED_TIME t = {};
  t.wYear = 2024;
  t.byMonth = 3;
  t.byDay = static_cast<uint8_t>(iDay);
  t.byHour = static_cast<uint8_t>(iHour);
  t.byMinute = static_cast<uint8_t>(iMinute);
  t.bySecond = static_cast<uint8_t>(iSecond);
  return t;
}

bool SameTime(const PACKED_TIME& a, const PACKED_TIME& b) {
  return ComparePackedTime(a, b) == 0;
}

// The cases fill this by position, so the field order is part of their meaning: {start, end, 1000,
// 0, 1} sets bySegmentStart, and a sixth value sets byDataType. Moving a field would silently
// change what the cases test.
struct Block {
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  uint32_t dwDataLength = 1000;
  uint8_t byHeadSize = 0;
  uint8_t bySegmentStart = 0;
  uint8_t byDataType = 1;
};

// The node's ID is 'E' and its position in the list; the tick is 100 + that.
BLOCK_NODE* MakeList(const std::vector<Block>& vBlocks) {
  // Stays null for an empty vBlocks, which is how the empty-channel test gets a channel without a
  // list.
  BLOCK_NODE* pHead = nullptr;
  // Carried from one insertion to the next together with pHead; callers need only the head.
  BLOCK_NODE* pTail = nullptr;
  for (size_t i = 0; i < vBlocks.size(); ++i) {
    BLOCK_NODE node = {};
    node.tStart = vBlocks[i].tStart;
    node.tEnd = vBlocks[i].tEnd;
    node.dwBlockID = MakeBlockId('E', static_cast<uint32_t>(i));
    node.byHeadSize = vBlocks[i].byHeadSize;
    node.bySegmentStart = vBlocks[i].bySegmentStart;
    node.byDataType = vBlocks[i].byDataType;
    node.dwDataLength = vBlocks[i].dwDataLength;
    node.dwTick = 100 + static_cast<uint32_t>(i);
    EXPECT_EQ(1, InsertBlockNode(&node, &pHead, &pTail));
  }
  return pHead;
}

// One pool per buffer size, for the whole run: a channel gives its buffers
// back when it goes.
ReadBufferPool* PoolOf(uint32_t dwBufSize) {
  // The static map outlives the channels the tests create, so the pools are still there when a
  // channel hands its buffers back. It also means a pool may already hold buffers from an earlier
  // test, which matters to tests that count allocations.
  static std::map<uint32_t, std::unique_ptr<ReadBufferPool>> pools;
  // operator[] inserts a null pointer for a size seen for the first time; the reference lets the
  // next line fill that same entry.
  std::unique_ptr<ReadBufferPool>& pPool = pools[dwBufSize];
  if (pPool == nullptr) pPool.reset(new ReadBufferPool(dwBufSize));
  return pPool.get();
}

class TestReadNode : public CReadNode {
 public:
  TestReadNode(const std::vector<Block>& vBlocks, PACKED_TIME tStart, PACKED_TIME tEnd,
               uint32_t dwBufSize = kMaxBlockPayload)
      : CReadNode(MakeList(vBlocks), kChannel, PoolOf(dwBufSize), tStart, tEnd) {}
  // Takes a finished list, so a test can run MakeList first, then arm an allocation fault that
  // meets only the construction of the channel.
  TestReadNode(BLOCK_NODE* pList, PACKED_TIME tStart, PACKED_TIME tEnd,
               uint32_t dwBufSize = kMaxBlockPayload)
      : CReadNode(pList, kChannel, PoolOf(dwBufSize), tStart, tEnd) {}
  // Takes the test's own pool, for tests that need to know that no buffer is kept in it. The pool
  // must outlive the node.
  TestReadNode(BLOCK_NODE* pList, PACKED_TIME tStart, PACKED_TIME tEnd, ReadBufferPool* pBuffers)
      : CReadNode(pList, kChannel, pBuffers, tStart, tEnd) {}
};

// A copy of one table entry, so that tests can count and index segments instead of following
// pNext.
struct Segment {
  PACKED_TIME tStart;
  PACKED_TIME tEnd;
  uint32_t dwTotalSize;
};

std::vector<Segment> TableOf(CReadNode* pNode) {
  TIME_TABLE_ENTRY* pTable = nullptr;
  EXPECT_EQ(1, pNode->fnGetTimeTable(&pTable));
  std::vector<Segment> vSegments;
  for (const TIME_TABLE_ENTRY* p = pTable; p != nullptr; p = p->pNext) {
    vSegments.push_back({p->tStart, p->tEnd, p->dwTotalSize});
  }
  return vSegments;
}

// --- Time table -----------------------------------------------------------

struct TableCase {
  // Also becomes the test's name through the generator at the end of the suite, so keep it unique
  // and made of letters and digits.
  const char* pszName;
  std::vector<Block> vBlocks;
  std::vector<uint32_t> vSizes;  // one per expected segment
};

class TimeTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TimeTableTest, CutsSegments) {
  const TableCase& c = GetParam();
  // The range runs from day 1 to day 28 and so encloses every block of the cases, which lie on
  // days 9 and 10. No case depends on clipping at the range ends.
  TestReadNode node(c.vBlocks, At(0, 0, 0, 1), At(0, 0, 0, 28));
  const std::vector<Segment> vSegments = TableOf(&node);
  // Fatal, because the loop below indexes both vectors by the same i.
  ASSERT_EQ(c.vSizes.size(), vSegments.size());
  for (size_t i = 0; i < vSegments.size(); ++i) EXPECT_EQ(c.vSizes[i], vSegments[i].dwTotalSize);
}

// nFull lengths of nLength, then the lengths of vTail.
std::vector<uint32_t> Lengths(size_t nFull, uint32_t nLength, const std::vector<uint32_t>& vTail) {
  std::vector<uint32_t> v(nFull, nLength);
  v.insert(v.end(), vTail.begin(), vTail.end());
  return v;
}

// One block a second from 10:00:00, each continuing the one before.
std::vector<Block> SecondBySecond(const std::vector<uint32_t>& vLengths) {
  std::vector<Block> vBlocks;
  for (size_t i = 0; i < vLengths.size(); ++i) {
    const int n = static_cast<int>(i);
    // Start and end are the same second. Block 512 gives 512 / 60 % 60 = 8 and 512 % 60 = 32, so
    // 10:08:32. The hour stays below 24 for up to 50400 blocks.
    const PACKED_TIME t = At(10 + n / 3600, n / 60 % 60, n % 60);
    vBlocks.push_back({t, t, vLengths[i]});
  }
  return vBlocks;
}

// Blocks join when the next starts in the same or the following second of the same day, with the
// same type and no start flag. A joined block adds its length without its head: 1000000 + 2 *
// (1000000 - 40) = 2999920. The size limit is tested before a block is added: 512 * 2097096 +
// 28672 is 0x40000000, so the next block opens a segment, while one byte less lets 16 more bytes
// in and ends at 0x4000000F. 0x1FFFC9 is one above kMaxBlockPayload, the smallest impossible
// length.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTableTest,
    ::testing::Values(
        TableCase{"NextSecondJoins",
                  {{At(10, 15, 7), At(10, 15, 20)}, {At(10, 15, 21), At(10, 15, 40)}},
                  {2000}},
        TableCase{"SameSecondJoins",
                  {{At(10, 15, 7), At(10, 15, 20)}, {At(10, 15, 20), At(10, 15, 40)}},
                  {2000}},
        TableCase{"SecondGapSplits",
                  {{At(10, 15, 7), At(10, 15, 20)}, {At(10, 15, 22), At(10, 15, 40)}},
                  {1000, 1000}},
        TableCase{"AcrossAnHourJoins",
                  {{At(10, 59, 30), At(10, 59, 59)}, {At(11, 0, 0), At(11, 0, 30)}},
                  {2000}},
        TableCase{"AcrossMidnightSplits",
                  {{At(23, 59, 30, 9), At(23, 59, 59, 9)}, {At(0, 0, 0, 10), At(0, 0, 30, 10)}},
                  {1000, 1000}},
        TableCase{"SegmentStartFlagSplits",
                  {{At(10, 15, 7), At(10, 15, 20)}, {At(10, 15, 21), At(10, 15, 40), 1000, 0, 1}},
                  {1000, 1000}},
        TableCase{"FirstBlockFlagged",
                  {{At(10, 15, 7), At(10, 15, 20), 1000, 0, 1}, {At(10, 15, 21), At(10, 15, 40)}},
                  {2000}},
        TableCase{"DataTypeSplits",
                  {{At(10, 15, 7), At(10, 15, 20)}, {At(10, 15, 21), At(10, 15, 40), 1000, 0, 0, 2}},
                  {1000, 1000}},
        TableCase{"HeadCountedOnce",
                  {{At(10, 0, 0), At(10, 0, 10), 1000000, 40},
                   {At(10, 0, 11), At(10, 0, 20), 1000000, 40},
                   {At(10, 0, 21), At(10, 0, 30), 1000000, 40}},
                  {2999920}},
        // 512 full blocks and one of 28672 bytes make exactly 1 GiB.
        TableCase{"FullGiBOpensNext",
                  SecondBySecond(Lengths(512, kMaxBlockPayload, {28672, 5})),
                  {0x40000000, 5}},
        TableCase{"BelowGiBStillGrows",
                  SecondBySecond(Lengths(512, kMaxBlockPayload, {28671, 0x10})),
                  {0x4000000F}},
        // A length no slot can hold is read as an error and counts nothing.
        TableCase{"ImpossibleLengthCountsNothing",
                  {{At(10, 0, 0), At(10, 0, 1), 8000},
                   {At(10, 0, 2), At(10, 0, 3), 0x7FFFFFFF},
                   {At(10, 0, 4), At(10, 0, 5), 0x1FFFC9}},
                  {8000}},
        TableCase{"LengthShorterThanItsHeadCountsNothing",
                  {{At(10, 0, 0), At(10, 0, 1), 100, 40}, {At(10, 0, 2), At(10, 0, 3), 10, 40}},
                  {100}}),
    [](const ::testing::TestParamInfo<TableCase>& param) { return param.param.pszName; });

TEST(TimeTableSegments, CarryTimesAndTypeOfTheirBlocks) {
  // The first two blocks follow each other and share type 3, so they form one segment; the third
  // comes after a gap and has another type.
  TestReadNode node({{At(10, 0, 0), At(10, 0, 10), 500, 0, 0, 3},
                     {At(10, 0, 11), At(10, 0, 20), 500, 0, 0, 3},
                     {At(10, 5, 0), At(10, 5, 10), 500, 0, 0, 4}},
                    At(9, 0, 0), At(11, 0, 0));
  TIME_TABLE_ENTRY* pTable = nullptr;
  node.fnGetTimeTable(&pTable);
  ASSERT_NE(nullptr, pTable);
  EXPECT_TRUE(SameTime(At(10, 0, 0), pTable->tStart));
  // The end comes from the last block joined, not from the one that opened the segment.
  EXPECT_TRUE(SameTime(At(10, 0, 20), pTable->tEnd));
  EXPECT_EQ(3, pTable->byDataType);
  ASSERT_NE(nullptr, pTable->pNext);
  EXPECT_TRUE(SameTime(At(10, 5, 0), pTable->pNext->tStart));
  EXPECT_EQ(4, pTable->pNext->byDataType);
  EXPECT_EQ(nullptr, pTable->pNext->pNext);
}

TEST(TimeTableSegments, FailedAllocationLeavesTheSegmentsBuilt) {
  LogCapture log;
  BLOCK_NODE* pList = MakeList({{At(10, 0, 0), At(10, 0, 10)},
                                {At(10, 1, 0), At(10, 1, 10)},
                                {At(10, 2, 0), At(10, 2, 10)}});
  // The two block buffers and the first segment are allocated; the second
  // segment fails.
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, 3);
  // No other test uses the 4096-byte pool, so it holds no kept buffers and both block buffers are
  // really allocated. Kept buffers would shift the count of three allocations that the fault lets
  // pass.
  TestReadNode node(pList, At(9, 0, 0), At(11, 0, 0), 4096);
  // Cleared before the checks, so that the refusal touches only the construction.
  qplat::test::ClearFaults();
  const std::vector<Segment> vSegments = TableOf(&node);
  // The table ends after the first segment: neither the refused second nor the third is in it, and
  // the channel can still be queried.
  ASSERT_EQ(1u, vSegments.size());
  EXPECT_TRUE(SameTime(At(10, 0, 10), vSegments[0].tEnd));
  EXPECT_TRUE(log.Contains("CReadNode::fnBuildTimeTable-----malloc("));
}

TEST(Continuity, ComparesTheFieldsThatMatter) {
  EXPECT_TRUE(CReadNode::fnIsContinuous(At(10, 15, 20), At(10, 15, 21)));
  // Going back by a single second already breaks continuity; only the same or the next second
  // passes.
  EXPECT_FALSE(CReadNode::fnIsContinuous(At(10, 15, 20), At(10, 15, 19)));
  // The carry from second 59 into the next minute counts as one second, but the next line skips a
  // whole minute, 61 seconds, and does not.
  EXPECT_TRUE(CReadNode::fnIsContinuous(At(10, 14, 59), At(10, 15, 0)));
  EXPECT_FALSE(CReadNode::fnIsContinuous(At(10, 14, 59), At(10, 16, 0)));
  // The day has to match even when the clock time is equal. For the same reason the pair around
  // midnight below is not continuous, though only one second apart.
  EXPECT_FALSE(CReadNode::fnIsContinuous(At(10, 15, 20, 9), At(10, 15, 20, 10)));
  EXPECT_FALSE(CReadNode::fnIsContinuous(At(23, 59, 59, 9), At(0, 0, 0, 10)));
  // byReserved takes no part in the comparison, so a stray value there must not split a segment.
  PACKED_TIME tReserved = At(10, 15, 21);
  tReserved.byReserved = 9;
  EXPECT_TRUE(CReadNode::fnIsContinuous(At(10, 15, 20), tReserved));
}

// --- An empty channel -----------------------------------------------------

TEST(EmptyChannel, HasNoTableNoSeekAndEnds) {
  // Started before the node is built, so that the lines logged during construction are captured
  // too.
  LogCapture log;
  TestReadNode node({}, At(9, 0, 0), At(11, 0, 0));
  // Any non-null value will do and it is never dereferenced: the null found afterwards then proves
  // that the call wrote the output.
  TIME_TABLE_ENTRY* pTable = reinterpret_cast<TIME_TABLE_ENTRY*>(&node);
  EXPECT_EQ(1, node.fnGetTimeTable(&pTable));
  EXPECT_EQ(nullptr, pTable);
  const std::vector<std::string> vLines = log.Lines();
  // The exact count also fails when asking for an empty table logs something of its own.
  ASSERT_EQ(2u, vLines.size());
  EXPECT_NE(std::string::npos, vLines[0].find("CReadNode::fnBuildTimeTable-----m_ptimetable=0"));
  EXPECT_NE(std::string::npos, vLines[1].find("CReadNode----NULL=m_blockList"));

  EXPECT_EQ(0, node.fnTimeSeek(At(10, 0, 0)));
  EXPECT_TRUE(log.Contains("CReadNode::fnTimeSeek-----m_blockList=0"));
  // The refused request logs the caller's own 5 and 6, which shows that it reports the outputs as
  // they came in.
  uint32_t dwID = 5;
  uint32_t dwTick = 6;
  EXPECT_EQ(0, node.fnGetNextBlockID(&dwID, &dwTick));
  EXPECT_TRUE(log.Contains("CReadNode::fnGetNextBlockID-----return false-----BlockID=5,Tick=6"));
  std::vector<uint8_t> vBuf(16);
  DATA_BLOCK_INFO info = {};
  // Nothing was requested, so the answer is RET_END and not RET_WAIT, which would keep a host
  // polling.
  EXPECT_EQ(RET_END, node.fnGetDataBlock(vBuf.data(), &info));
}

// --- Seek and delivery ----------------------------------------------------

// Blocks 0 and 1 touch, a gap follows, then block 2; the range is wider.
class ChannelTest : public ::testing::Test {
 protected:
  // The lengths 100, 200 and 300 differ, so a delivered length identifies its block. Only block 0
  // carries the segment start flag. The range leaves room to seek before the first block and after
  // the last.
  ChannelTest()
      : m_node({{At(10, 0, 0), At(10, 0, 10), 100, 0, 1},
                {At(10, 0, 10), At(10, 0, 20), 200},
                {At(10, 1, 0), At(10, 1, 10), 300}},
               At(9, 59, 0), At(10, 5, 0)),
        m_vBuf(kMaxBlockPayload, 0) {}

  // The block number requested next, or -1 when none is.
  int Request() {
    uint32_t dwID = 0;
    uint32_t dwTick = 0;
    if (!m_node.fnGetNextBlockID(&dwID, &dwTick)) return -1;
    // Checks that the tick belongs to the same block as the ID, for example 102 for block 2. It is
    // not fatal because ASSERT macros need a function returning void.
    EXPECT_EQ(100 + NumberOfBlockId(dwID), dwTick);
    return static_cast<int>(NumberOfBlockId(dwID));
  }
  // Uploads uLength bytes of byFill as block iBlock, as the engine does
  // after a read.
  void Upload(int iBlock, uint32_t uLength, uint8_t byFill, uint32_t dwReadError = 0) {
    // These bytes are gone when Upload returns, so the node must have copied them by then for a
    // later Fetch to find them.
    const std::vector<uint8_t> vData(uLength, byFill);
    m_node.fnUploadNewBlock(MakeBlockId('E', iBlock), vData.data(), uLength, dwReadError);
  }
  // The blocks requested and not yet uploaded, oldest first.
  std::vector<int> Pending() {
    // One place per block buffer is enough, since a request needs a free buffer and so no more
    // than that can be pending.
    uint32_t adwIDs[CReadNode::kBufferedBlocks];
    uint32_t adwTicks[CReadNode::kBufferedBlocks];
    const int nPending = m_node.fnGetPendingBlocks(adwIDs, adwTicks);
    std::vector<int> vBlocks;
    for (int i = 0; i < nPending; ++i) {
      EXPECT_EQ(100 + NumberOfBlockId(adwIDs[i]), adwTicks[i]);
      vBlocks.push_back(static_cast<int>(NumberOfBlockId(adwIDs[i])));
    }
    return vBlocks;
  }
  // Each call reuses m_vBuf and m_info, so check a delivery before fetching the next. Bytes beyond
  // the delivered length keep what they held before.
  int Fetch() { return m_node.fnGetDataBlock(m_vBuf.data(), &m_info); }
  // The block numbers fnBlocksAhead gives for a window of nMax.
  std::vector<int> Ahead(int nMax) {
    std::vector<uint32_t> vIDs(nMax);
    // The call writes into the vector while it still has nMax elements; the count it returns then
    // trims the rest.
    vIDs.resize(m_node.fnBlocksAhead(nMax, vIDs.data()));
    std::vector<int> vBlocks;
    for (const uint32_t dwID : vIDs) vBlocks.push_back(static_cast<int>(NumberOfBlockId(dwID)));
    return vBlocks;
  }

  TestReadNode m_node;
  // Large enough for the largest payload, and zeroed so that a test can tell bytes that were never
  // written.
  std::vector<uint8_t> m_vBuf;
  DATA_BLOCK_INFO m_info = {};
  // Declared last, so it starts after m_node is built and does not hold the lines logged during
  // its construction.
  LogCapture m_log;
};

TEST_F(ChannelTest, DeliversBlocksInTurnThenEnds) {
  ASSERT_EQ(0, Request());
  EXPECT_EQ(RET_WAIT, Fetch());
  ASSERT_EQ(1, Request());   // read ahead into the second buffer
  EXPECT_EQ(-1, Request());  // both buffers are busy
  // The engine may finish the later block first; the host still gets the
  // blocks in their order.
  Upload(1, 200, 0xB2);
  // Block 1 is already filled, but delivery follows the order of the requests and waits for block
  // 0.
  EXPECT_EQ(RET_WAIT, Fetch());
  Upload(0, 100, 0xA1);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(0u, m_info.dwReadError);
  EXPECT_EQ(1u, m_info.dwSegmentStart);
  EXPECT_TRUE(SameTime(At(10, 0, 0), m_info.tStart));
  EXPECT_TRUE(SameTime(At(10, 0, 10), m_info.tEnd));
  EXPECT_EQ(kChannel, m_info.dwChannel);
  EXPECT_EQ(1u, m_info.dwDataType);
  EXPECT_EQ(100u, m_info.dwBuffLength);
  EXPECT_EQ(0xA1, m_vBuf[99]);
  // The first byte behind the block is untouched: exactly 100 bytes were copied.
  EXPECT_EQ(0, m_vBuf[100]);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(0u, m_info.dwSegmentStart);
  EXPECT_EQ(200u, m_info.dwBuffLength);
  EXPECT_EQ(0xB2, m_vBuf[199]);
  // RET_END means that no block is requested or filled at this moment, not that the list is
  // exhausted. Block 2 is still to come, and requesting it turns the answer back into RET_WAIT.
  EXPECT_EQ(RET_END, Fetch());

  ASSERT_EQ(2, Request());
  EXPECT_EQ(RET_WAIT, Fetch());
  Upload(2, 300, 0xC3);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_TRUE(SameTime(At(10, 1, 0), m_info.tStart));
  EXPECT_EQ(-1, Request());
  EXPECT_EQ(RET_END, Fetch());
}

// The engine fills the next buffer while the host copies a block out: the
// copy does not hold the lock that the upload needs.
TEST_F(ChannelTest, NextBlockIsUploadedWhileTheHostCopiesOne) {
  // Both blocks are requested up front, so the upload of block 1 during the copy of block 0 has a
  // buffer waiting for it.
  ASSERT_EQ(0, Request());
  ASSERT_EQ(1, Request());
  Upload(0, 100, 0xA1);
  std::atomic<bool> bUploaded{false};
  // A plain bool is enough, since the hook runs inside Fetch on the test's own thread.
  bool bUploadedDuringCopy = false;
  std::thread engine;
  qplat::test::SetTestPointHook([&](const char* pszPoint) {
    // The hook is called with the name of the point reached; only the one at the copy matters
    // here.
    if (std::string(pszPoint) != "CReadNode::fnGetDataBlock--copy") return;
    engine = std::thread([&] {
      Upload(1, 200, 0xB2);
      bUploaded = true;
    });
    // Bounded only so that a copy under the lock fails instead of hanging.
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bUploaded && std::chrono::steady_clock::now() < tGiveUp) std::this_thread::yield();
    // Recorded before the hook returns. Once the copy is over, the upload finishes even if it had
    // been blocked, so bUploaded read later would prove nothing.
    bUploadedDuringCopy = bUploaded;
  });
  ASSERT_EQ(RET_DATA, Fetch());
  // Removed before the second Fetch, which would reach the copy point again and assign to a thread
  // still joinable, ending the process. The hook also refers to locals of this test.
  qplat::test::SetTestPointHook(nullptr);
  // Fails if the copy point was never reached; join on a thread that was never started would
  // throw.
  ASSERT_TRUE(engine.joinable());
  // Ensures that block 1 is uploaded before it is fetched below.
  engine.join();
  EXPECT_TRUE(bUploadedDuringCopy) << "the upload waited for the copy";
  EXPECT_EQ(0xA1, m_vBuf[99]);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(200u, m_info.dwBuffLength);
  EXPECT_EQ(0xB2, m_vBuf[199]);
}

TEST_F(ChannelTest, PendingBlocksAreThoseRequestedAndNotUploaded) {
  EXPECT_EQ(std::vector<int>{}, Pending());
  ASSERT_EQ(0, Request());
  ASSERT_EQ(1, Request());
  EXPECT_EQ((std::vector<int>{0, 1}), Pending());
  Upload(0, 100, 1);
  // An upload ends the pending state at once, although the host has not fetched block 0 yet.
  EXPECT_EQ(std::vector<int>{1}, Pending());
  Upload(1, 200, 1);
  EXPECT_EQ(std::vector<int>{}, Pending());
}

TEST_F(ChannelTest, UploadOfABlockNotRequestedIsIgnored) {
  ASSERT_EQ(0, Request());
  // Block 2 is in the list but was not requested, so its data must not fill the buffer waiting for
  // block 0.
  Upload(2, 300, 0xC3);
  EXPECT_EQ(RET_WAIT, Fetch());
  EXPECT_EQ(std::vector<int>{0}, Pending());
}

struct SeekCase {
  const char* pszName;
  PACKED_TIME tSeek;
  int iResult;
  int iBlock;  // requested after the seek; -1: none
};

// The parameter comes through WithParamInterface because ChannelTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SeekTest : public ChannelTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, LandsOnTheBlockHoldingTheTime) {
  const SeekCase& c = GetParam();
  EXPECT_EQ(c.iResult, m_node.fnTimeSeek(c.tSeek));
  if (c.iResult == 1) {
    EXPECT_EQ(c.iBlock, Request());
    // A seek can succeed with no block left at or after the time: the time lies in the range, but
    // there is nothing to play.
    if (c.iBlock < 0) {
      EXPECT_EQ(RET_END, Fetch());
    }
  } else {
    EXPECT_TRUE(m_log.Contains("CReadNode::fnTimeSeek-----no time match"));
    EXPECT_EQ(0, Request());  // the position did not move
  }
}

// The range includes its start and excludes its end: 9:59:00 is accepted, 10:05:00 is not. A
// block's end is exclusive too, so 10:00:10, the end of block 0 and the start of block 1, lands on
// block 1. A time in a gap moves on to the next block.
INSTANTIATE_TEST_SUITE_P(
    Times, SeekTest,
    ::testing::Values(SeekCase{"RangeStart", At(9, 59, 0), 1, 0},
                      SeekCase{"BeforeRange", At(9, 58, 59), 0, 0},
                      SeekCase{"RangeEnd", At(10, 5, 0), 0, 0},
                      SeekCase{"InsideBlock", At(10, 0, 15), 1, 1},
                      SeekCase{"ExactBlockEnd", At(10, 0, 10), 1, 1},
                      SeekCase{"InGap", At(10, 0, 30), 1, 2},
                      SeekCase{"PastLastBlock", At(10, 2, 0), 1, -1}),
    [](const ::testing::TestParamInfo<SeekCase>& param) { return param.param.pszName; });

TEST_F(ChannelTest, FailedSeekKeepsTheRequestedBlocks) {
  ASSERT_EQ(0, Request());
  ASSERT_EQ(1, Request());
  // 10:05:00 is the excluded end of the range, so this seek is refused and must leave both
  // requests in place.
  EXPECT_EQ(0, m_node.fnTimeSeek(At(10, 5, 0)));
  EXPECT_EQ((std::vector<int>{0, 1}), Pending());
  Upload(0, 100, 0xA1);
  Upload(1, 200, 0xB2);
  EXPECT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(RET_DATA, Fetch());
}

TEST_F(ChannelTest, SeekDropsFilledAndRequestedBlocks) {
  ASSERT_EQ(0, Request());
  ASSERT_EQ(1, Request());
  Upload(0, 100, 0xA1);
  // 10:01:05 lies in block 2. At this point block 0 is filled and block 1 is still awaited, so one
  // seek has to drop a buffer in each state.
  ASSERT_EQ(1, m_node.fnTimeSeek(At(10, 1, 5)));
  EXPECT_EQ(RET_END, Fetch());
  EXPECT_EQ(std::vector<int>{}, Pending());
  ASSERT_EQ(2, Request());
  // It arrives while block 2 is awaited and must be told apart by its block ID, or its bytes would
  // be delivered as block 2.
  Upload(1, 200, 0xB2);  // the read the seek dropped
  Upload(2, 300, 0xC3);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_TRUE(SameTime(At(10, 1, 0), m_info.tStart));
  EXPECT_EQ(0xC3, m_vBuf[0]);
}

// The blocks to fetch ahead follow those requested, each given once as the
// window moves on; a seek starts the window again from its block.
TEST_F(ChannelTest, BlocksAheadFollowTheRequestedOnesOnce) {
  EXPECT_EQ((std::vector<int>{0, 1}), Ahead(2));
  // The window has not moved, and both of its blocks were already given.
  EXPECT_EQ(std::vector<int>{}, Ahead(2));
  ASSERT_EQ(0, Request());
  // After the request for block 0 the window covers blocks 1 and 2; block 1 was given before, so
  // only block 2 is new.
  EXPECT_EQ(std::vector<int>{2}, Ahead(2));
  ASSERT_EQ(1, Request());
  EXPECT_EQ(std::vector<int>{}, Ahead(2));
  ASSERT_EQ(1, m_node.fnTimeSeek(At(10, 0, 15)));
  // The seek forgets what was given, so blocks 1 and 2 come again. A window of 4 yields just two
  // because the list ends there.
  EXPECT_EQ((std::vector<int>{1, 2}), Ahead(4));
}

TEST_F(ChannelTest, UploadAfterASeekIsIgnored) {
  ASSERT_EQ(0, Request());
  ASSERT_EQ(1, m_node.fnTimeSeek(At(10, 1, 5)));
  Upload(0, 100, 0xA1);
  EXPECT_EQ(RET_END, Fetch());
  // The zero from the constructor is still there, so the late data never reached the host's
  // buffer.
  EXPECT_EQ(0, m_vBuf[0]);
}

TEST_F(ChannelTest, FailedReadIsDeliveredAsReadError) {
  ASSERT_EQ(0, Request());
  // A failed read is uploaded without data: null pointer, zero length and a nonzero error. It
  // still completes the request, so the host gets RET_DATA with the error set and playback can
  // move on.
  m_node.fnUploadNewBlock(MakeBlockId('E', 0), nullptr, 0, 1);
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(1u, m_info.dwReadError);
  EXPECT_EQ(1, Request());
}

// One block whose index entry, channel buffer and uploaded slot disagree
// on its length in every way that matters: a length the buffer cannot hold
// is never copied, and a slot whose length is not the indexed one is not
// the block the index promises.
TEST_F(ChannelTest, UploadedLengthsThatDoNotFitAreReadErrors) {
  struct Case {
    const char* pszName;
    uint32_t nIndexed;
    uint32_t nBufSize;
    uint32_t nUploaded;
    uint32_t dwReadError;
    uint32_t dwBuffLength;  // as delivered
    bool bCopied;           // the uploaded bytes reach the host's buffer
    const char* pszLog;
  };
  // An upload of 65 bytes into a 64-byte buffer is dropped, and the block is delivered with its
  // indexed length and an error. An index of 65 over a 64-byte buffer delivers length 0. When only
  // index and slot disagree, the indexed 1000 bytes are still copied out, but flagged, whether the
  // slot had 10 bytes or 8000.
  const Case cases[] = {
      // A copy into the 64-byte buffer would overrun it (AddressSanitizer sees that).
      {"upload longer than the buffer", 64, 64, 65, 1, 64, false,
       "CReadNode::fnUploadNewBlock------dwLength=65 above m_dwBufSize=64"},
      {"indexed length above the buffer", 65, 64, 64, 1, 0, false,
       "fnGetDataBlock-----m_iBuffState = 1, dwBuffLength too long"},
      {"slot shorter than indexed", 1000, kMaxBlockPayload, 10, 1, 1000, true,
       "CReadNode::fnUploadNewBlock------dwLength=10, indexed dwBuffLength=1000, BlockID="},
      {"slot longer than indexed", 1000, kMaxBlockPayload, 8000, 1, 1000, true,
       "CReadNode::fnUploadNewBlock------dwLength=8000, indexed dwBuffLength=1000, BlockID="},
      {"lengths agree", 1000, kMaxBlockPayload, 1000, 0, 1000, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    TestReadNode node({{At(10, 0, 0), At(10, 0, 10), c.nIndexed}}, At(9, 0, 0), At(11, 0, 0),
                      c.nBufSize);
    uint32_t dwID = 0;
    uint32_t dwTick = 0;
    ASSERT_EQ(1, node.fnGetNextBlockID(&dwID, &dwTick));
    const std::vector<uint8_t> vData(c.nUploaded, 0xEE);
    node.fnUploadNewBlock(dwID, vData.data(), c.nUploaded, 0);
    // Clears the 0xEE of the previous case, which would otherwise pass for a copy in this one.
    std::fill(m_vBuf.begin(), m_vBuf.end(), 0);
    ASSERT_EQ(RET_DATA, node.fnGetDataBlock(m_vBuf.data(), &m_info));
    EXPECT_EQ(c.dwReadError, m_info.dwReadError);
    EXPECT_EQ(c.dwBuffLength, m_info.dwBuffLength);
    EXPECT_EQ(c.bCopied, m_vBuf[0] == 0xEE);
    if (c.pszLog != nullptr) {
      // m_log collects over all cases, so each expected text has to differ from the others; an
      // earlier case could otherwise satisfy it.
      EXPECT_TRUE(m_log.Contains(c.pszLog));
    }
    // A block with a read error is used up by its delivery like any other and is not offered
    // again.
    EXPECT_EQ(RET_END, node.fnGetDataBlock(m_vBuf.data(), &m_info));
  }
}

TEST_F(ChannelTest, NullOutputsAreRefusedAndKeepTheBlock) {
  EXPECT_EQ(0, m_node.fnGetTimeTable(nullptr));
  EXPECT_TRUE(m_log.Contains("CReadNode::fnGetTimeTable-----ppTable=0"));
  ASSERT_EQ(0, Request());
  Upload(0, 100, 0xA1);
  // A null output gives RET_END even though a filled block is waiting. The block is not consumed,
  // so the valid Fetch below still receives it.
  EXPECT_EQ(RET_END, m_node.fnGetDataBlock(m_vBuf.data(), nullptr));
  EXPECT_EQ(RET_END, m_node.fnGetDataBlock(nullptr, &m_info));
  EXPECT_TRUE(m_log.Contains("CReadNode::fnGetDataBlock-----pData="));
  ASSERT_EQ(RET_DATA, Fetch());
  EXPECT_EQ(0xA1, m_vBuf[0]);
}

TEST(ChannelWithOneBuffer, PlaysOneBlockAtATime) {
  LogCapture log;
  BLOCK_NODE* pList =
      MakeList({{At(10, 0, 0), At(10, 0, 10), 100}, {At(10, 0, 10), At(10, 0, 20), 200}});
  // The first buffer is allocated, the second is refused.
  ReadBufferPool buffers(kMaxBlockPayload);
  // The last argument is the number of allocations let through before the refusal. The pool is new
  // and empty, so the first buffer takes that one.
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, 1);
  // Declared after the pool, so it is destroyed first and can still give its buffer back.
  TestReadNode node(pList, At(9, 0, 0), At(11, 0, 0), &buffers);
  qplat::test::ClearFaults();
  EXPECT_TRUE(log.Contains("CReadNode------malloc(2097096) to m_pBlockBuf failed"));

  uint32_t dwID = 0;
  uint32_t dwTick = 0;
  ASSERT_EQ(1, node.fnGetNextBlockID(&dwID, &dwTick));
  // The only buffer belongs to the request just made, so there is no reading ahead until that
  // block has been delivered.
  EXPECT_FALSE(node.fnCanRequest());
  const std::vector<uint8_t> vData(100, 0xA1);
  node.fnUploadNewBlock(dwID, vData.data(), 100, 0);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, node.fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(0u, info.dwReadError);
  EXPECT_EQ(0xA1, vBuf[99]);
  // Delivery, not the upload, is what frees the buffer for the next request.
  EXPECT_TRUE(node.fnCanRequest());
  ASSERT_EQ(1, node.fnGetNextBlockID(&dwID, &dwTick));
  EXPECT_EQ(MakeBlockId('E', 1), dwID);
}

TEST(BufferlessChannel, DeliversReadErrorsWithoutData) {
  LogCapture log;
  BLOCK_NODE* pList = MakeList({{At(10, 0, 0), At(10, 0, 10), 100}});
  // A pool of its own, with no buffer kept that would spare the allocation.
  ReadBufferPool buffers(kMaxBlockPayload);
  // Without a count of allocations to let pass, the very first buffer is refused.
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  TestReadNode node(pList, At(9, 0, 0), At(11, 0, 0), &buffers);
  qplat::test::ClearFaults();
  EXPECT_TRUE(log.Contains("CReadNode------malloc(2097096) to m_pBlockBuf failed"));
  // The time table does not depend on the block buffers, so the recording can still be listed.
  EXPECT_EQ(1u, TableOf(&node).size());

  uint32_t dwID = 0;
  uint32_t dwTick = 0;
  // Requests keep working without a buffer, so the channel walks through its list and reports each
  // failure instead of stalling.
  ASSERT_EQ(1, node.fnGetNextBlockID(&dwID, &dwTick));
  const std::vector<uint8_t> vData(100, 0xEE);
  node.fnUploadNewBlock(dwID, vData.data(), 100, 0);
  EXPECT_TRUE(log.Contains("CReadNode::fnUploadNewBlock------m_pBlockBuf=0"));
  // The fill differs from zero and from the uploaded 0xEE, so the check below notices either being
  // written to the host's buffer.
  std::vector<uint8_t> vBuf(kMaxBlockPayload, 0x11);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, node.fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(1u, info.dwReadError);
  EXPECT_EQ(0u, info.dwBuffLength);
  EXPECT_EQ(0x11, vBuf[0]);
  EXPECT_TRUE(log.Contains("CReadNode::fnGetDataBlock-----m_pBlockBuf=0"));
}

}  // namespace
}  // namespace quarnel
