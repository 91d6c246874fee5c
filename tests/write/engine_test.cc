// The write engine's hand-over and write path on a real block store: what is
// queued, lost, waited for and refused, with the write thread held back by
// the test thread owning the arbiter.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "platform/env.h"

namespace quarnel {
namespace testing {
namespace {

using WriteEngineTest = EngineTest;

constexpr const char kLost[] = "fnBlockToBuff--lost data,dwID=";

// Every open channel can hand over one block at any moment; a channel
// that ends a second one while the disk has not taken the first finds the
// queue full.
TEST_F(WriteEngineTest, BlockEndedWhileQueueFullIsLostWithItsChannel) {
  HoldWriter();
  CWriteNode* pFiller = FillQueue(100);
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  const std::vector<uint8_t> vData(500, 0x11);

  // By flush, and by an input that changes the type.
  CWriteNode* pFlushed = OpenWithData(9);
  EXPECT_EQ(1, m_pTasks->fnFlushChannel(pFlushed));
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pFlushed, vData.data(), 500, 0));
  EXPECT_EQ(0, m_pTasks->fnFlushChannel(pFlushed));
  CWriteNode* pCut = OpenWithData(11, 1000, 1);
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pCut, vData.data(), 500, 2));
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pCut, vData.data(), 400, 1));
  EXPECT_EQ(2u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(1, m_log.Count(std::string(kLost) + "9"));
  EXPECT_EQ(1, m_log.Count(std::string(kLost) + "11"));
  EXPECT_EQ(2, m_log.Count(kLost));

  ReleaseWriter();
  ASSERT_TRUE(WaitQueueEmpty());
  EXPECT_EQ(kSmallQueue + 1, StoredBlocks(100).size());
  ASSERT_EQ(1u, StoredBlocks(9).size());
  EXPECT_EQ(1000u, StoredBlocks(9)[0].dwDataLength);
  ASSERT_EQ(1u, StoredBlocks(11).size());
  EXPECT_EQ(1000u, StoredBlocks(11)[0].dwDataLength);
  // The input that cut the lost block began a new one, kept in the channel.
  EXPECT_EQ(400u, reinterpret_cast<const BLOCK_HEAD*>(pCut->m_pBlock)->dwDataLength);
  CloseAll({pFiller, pFlushed, pCut});
  EXPECT_EQ(2u, m_pTasks->fnGetLostCount());
}

TEST_F(WriteEngineTest, FlushOfEmptyChannelCountsNothing) {
  HoldWriter();
  CWriteNode* pFiller = FillQueue(1);
  CWriteNode* pEmpty = m_pTasks->fnOpenChannel(20, nullptr, 0);
  ASSERT_NE(nullptr, pEmpty);
  pEmpty->m_bFirst = 0;
  EXPECT_EQ(1, m_pTasks->fnFlushChannel(pEmpty));
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(0, m_log.Count(kLost));
  EXPECT_EQ(1u, pEmpty->m_bFirst);
  ReleaseWriter();
  CloseAll({pEmpty, pFiller});
}

// The queue grows by a buffer with each channel opened and shrinks with
// each closed, also when the buffer comes free only later.
TEST_F(WriteEngineTest, EachOpenChannelBringsOneBuffer) {
  const uint32_t nBase = m_pTasks->QueueCapacity();
  EXPECT_EQ(kSmallQueue, nBase);
  HoldWriter();
  CWriteNode* pFiller = FillQueue(2);
  CWriteNode* pOther = OpenWithData(3);
  EXPECT_EQ(nBase + 2, m_pTasks->QueueCapacity());
  ASSERT_EQ(1, m_pTasks->fnFlushChannel(pOther));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pOther));
  ReleaseWriter();
  ASSERT_TRUE(WaitQueueEmpty());
  EXPECT_EQ(nBase + 1, m_pTasks->QueueCapacity());
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pFiller));
  EXPECT_EQ(nBase, m_pTasks->QueueCapacity());
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

// A queued block travels in the buffer the channel built it in: the
// channel goes on in another buffer, and nothing it writes there reaches
// the queued block.
TEST_F(WriteEngineTest, HandOverExchangesBuffersWithoutTouchingTheQueuedBlock) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(12, 3000);
  uint8_t* pBuilt = pNode->m_pBlock;
  ASSERT_EQ(1, m_pTasks->fnFlushChannel(pNode));
  EXPECT_NE(pBuilt, pNode->m_pBlock);
  const std::vector<uint8_t> vNext(3000, 0x77);
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vNext.data(), 3000, 0));
  ReleaseWriter();
  ASSERT_TRUE(WaitQueueEmpty());
  ASSERT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());
  const std::vector<BLOCK_HEAD> vBlocks = StoredBlocks(12);
  ASSERT_EQ(2u, vBlocks.size());
  EXPECT_EQ(1, vBlocks[0].bySegmentStart);
  EXPECT_EQ(1, vBlocks[1].bySegmentStart);
  EXPECT_EQ(3000u, vBlocks[0].dwDataLength);
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

TEST_F(WriteEngineTest, TypeChangeQueuesOldBlockAndContinuesSequence) {
  CWriteNode* pNode = OpenWithData(21, 4000, 1);
  const std::vector<uint8_t> vData(3000, 0x21);
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 3000, 2));
  ASSERT_TRUE(WaitQueueEmpty());
  ASSERT_EQ(1, m_pTasks->fnFlushChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 3000, 2));
  ASSERT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());

  const std::vector<BLOCK_HEAD> vBlocks = StoredBlocks(21);
  ASSERT_EQ(3u, vBlocks.size());
  EXPECT_EQ(1, vBlocks[0].byDataType);
  EXPECT_EQ(1, vBlocks[0].bySegmentStart);
  EXPECT_EQ(4000u, vBlocks[0].dwDataLength);
  EXPECT_EQ(2, vBlocks[1].byDataType);
  EXPECT_EQ(0, vBlocks[1].bySegmentStart);
  EXPECT_EQ(3000u, vBlocks[1].dwDataLength);
  // After the flush the next block begins a new sequence.
  EXPECT_EQ(1, vBlocks[2].bySegmentStart);
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

TEST_F(WriteEngineTest, InputLongerThanAnyBlockIsRefused) {
  CWriteNode* pNode = m_pTasks->fnOpenChannel(3, reinterpret_cast<const uint8_t*>("HEAD"), 4);
  ASSERT_NE(nullptr, pNode);
  const std::vector<uint8_t> vHuge(kMaxBlockPayload - 3, 0x33);
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, vHuge.data(), kMaxBlockPayload - 3, 0));
  EXPECT_EQ(1, m_log.Count("data too long"));
  // With a block under construction the block leaves first, then the input
  // is refused on the empty block.
  const std::vector<uint8_t> vSmall(10, 0x01);
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vSmall.data(), 10, 0));
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, vHuge.data(), kMaxBlockPayload - 3, 0));
  EXPECT_TRUE(pNode->IsEmpty());
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vHuge.data(), kMaxBlockPayload - 4, 0));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());
  const std::vector<BLOCK_HEAD> vBlocks = StoredBlocks(3);
  ASSERT_EQ(2u, vBlocks.size());
  EXPECT_EQ(14u, vBlocks[0].dwDataLength);
  EXPECT_EQ(kMaxBlockPayload, vBlocks[1].dwDataLength);
}

TEST_F(WriteEngineTest, CloseWaitsForRoomThenQueues) {
  HoldWriter();
  CWriteNode* pFiller = FillQueue(31);
  // The closing channel has handed over a block already.
  CWriteNode* pClosing = OpenWithData(50);
  ASSERT_EQ(1, m_pTasks->fnFlushChannel(pClosing));
  const std::vector<uint8_t> vData(700, 0x50);
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pClosing, vData.data(), 700, 0));
  Background close([this, pClosing] { EXPECT_EQ(1, m_pTasks->fnCloseChannel(pClosing)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(close.Done());
  ReleaseWriter();
  ASSERT_TRUE(close.WaitDone());
  ASSERT_TRUE(WaitQueueEmpty());
  ASSERT_EQ(2u, StoredBlocks(50).size());
  EXPECT_EQ(700u, StoredBlocks(50)[1].dwDataLength);
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  CloseAll({pFiller});
}

TEST_F(WriteEngineTest, FailingDisksRefuseInputAndCloseCountsWhatItDiscards) {
  CWriteNode* pNode = OpenWithData(41);
  FailDiskTest();
  EXPECT_EQ(1, m_log.Count("CheckDisk---IP-SAN---write failed"));
  m_log.Clear();
  const std::vector<uint8_t> vData(100, 0x41);
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 100, 0));
  EXPECT_TRUE(m_log.Lines().empty());
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  EXPECT_TRUE(m_pTasks->QueueEmpty());
  EXPECT_EQ(1u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(1, m_log.Count("CWTasks::fnCloseChannel--lost data,dwID=41"));
  StopEngine();
  EXPECT_TRUE(StoredBlocks(41).empty());
}

TEST_F(WriteEngineTest, StopWaitsForAFullQueueWhileDisksWork) {
  HoldWriter();
  CWriteNode* pFiller = FillQueue(51);
  Background stop([this] { StopEngine(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stop.Done());
  ReleaseWriter();
  ASSERT_TRUE(stop.WaitDone());
  EXPECT_EQ(kSmallQueue + 1, StoredBlocks(51).size());
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  delete pFiller;
}

TEST_F(WriteEngineTest, StopWhileDisksFailCountsTheQueuedBlocksLost) {
  HoldWriter();
  CWriteNode* pFiller = FillQueue(61);
  FailDiskTest();
  Background stop([this] { StopEngine(); });
  const bool bStopped = stop.WaitDone();
  ReleaseWriter();
  ASSERT_TRUE(bStopped);
  EXPECT_EQ(kSmallQueue + 1, m_pTasks->fnGetLostCount());
  EXPECT_TRUE(StoredBlocks(61).empty());
  EXPECT_EQ(static_cast<int>(kSmallQueue + 1), m_log.Count("CWTasks::fnStop--lost data,dwID=61"));
  delete pFiller;
}

// A stop's flush of a channel that stays open: stored like a close would,
// and the channel goes on with an empty block.
TEST_F(WriteEngineTest, FlushAtStopStoresTheBlockAndKeepsTheChannel) {
  CWriteNode* pNode = OpenWithData(65, 2000);
  m_pTasks->fnFlushAtStop(pNode);
  EXPECT_TRUE(pNode->IsEmpty());
  StopEngine();
  ASSERT_EQ(1u, StoredBlocks(65).size());
  EXPECT_EQ(2000u, StoredBlocks(65)[0].dwDataLength);
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  delete pNode;
}

TEST_F(WriteEngineTest, FailedWriteRecoversAndWritesSameBlock) {
  qplat::test::InjectFault(qplat::test::Call::kWrite, "\\track0", 1);
  CWriteNode* pNode = OpenWithData(71);
  ASSERT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());
  EXPECT_EQ(1u, StoredBlocks(71).size());
  EXPECT_EQ(1u, m_pTasks->fnDiskOK());
  EXPECT_EQ(1u, m_blockSys.WriteOK());
}

// Writes that fail for good while the write test passes: neither a close
// nor the stop may wait for ever for the queued block.
TEST_F(WriteEngineTest, WritesFailingForGoodDoNotHangCloseOrStop) {
  qplat::test::InjectFault(qplat::test::Call::kWrite, "\\track0");
  CWriteNode* pQueued = OpenWithData(81);
  ASSERT_EQ(1, m_pTasks->fnFlushChannel(pQueued));
  CWriteNode* pClosing = OpenWithData(82);
  Background close([this, pClosing] { EXPECT_EQ(1, m_pTasks->fnCloseChannel(pClosing)); });
  const bool bClosed = close.WaitDone();
  Background stop([this] { StopEngine(); });
  const bool bStopped = stop.WaitDone();
  qplat::test::ClearFaults();
  ASSERT_TRUE(bClosed);
  ASSERT_TRUE(bStopped);
  EXPECT_EQ(1u, m_pTasks->fnDiskOK());
  EXPECT_TRUE(StoredBlocks(81).empty());
  // Both blocks went with the queue, counted.
  EXPECT_EQ(2u, m_pTasks->fnGetLostCount());
  delete pQueued;
}

TEST_F(WriteEngineTest, NullHandleOrBufferIsLoggedAndRefused) {
  CWriteNode* pNode = m_pTasks->fnOpenChannel(5, nullptr, 0);
  const uint8_t byData = 1;
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(nullptr, &byData, 1, 0));
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, nullptr, 1, 0));
  EXPECT_EQ(2, m_log.Count("fnInputWirteChannel----return false----hWCHandle="));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(nullptr));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
}

TEST_F(WriteEngineTest, OpenRefusedWhenChannelBuffersCannotBeAllocated) {
  const uint8_t abyHead[8] = {};
  // The head copy, then the block buffer.
  for (int nSkip : {0, 1}) {
    qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, nSkip);
    EXPECT_EQ(nullptr, m_pTasks->fnOpenChannel(6, abyHead, 8)) << nSkip;
    qplat::test::ClearFaults();
  }
  EXPECT_EQ(2, m_log.Count("CWTasks::fnOpenChannel----channel buffers not allocated, dwID=6"));
}

// A queue that holds more than two batches, so that the writer is still
// behind after its first batch.
class WriterBehindTest : public EngineTest {
 protected:
  uint32_t QueueBlocks() const override { return 2 * CWTasks::kBatchSteps + 10; }
};

// A reader that asks for the disk while the writer is behind the cameras
// gets it only once fewer than a batch's worth of blocks wait: before, it
// came in after every batch, and with readers playing all the time the
// queue overflowed.
TEST_F(WriterBehindTest, ReaderGetsTheDiskOnlyWhenTheWriterHasCaughtUp) {
  HoldWriter();
  CWriteNode* pNode = FillQueue(7);
  const uint32_t nFilled = m_pTasks->QueuedBlocks();
  ReleaseWriter();
  ASSERT_TRUE(WaitUntil([&] { return m_pTasks->QueuedBlocks() < nFilled; }));
  ASSERT_EQ(1, m_pJudger->fnWaitFor(qplat::kInfinite));
  const uint32_t nQueued = m_pTasks->QueuedBlocks();
  m_pJudger->fnRelease();
  EXPECT_LT(nQueued, static_cast<uint32_t>(CWTasks::kBatchSteps));
  ASSERT_TRUE(WaitQueueEmpty());
  EXPECT_EQ(nFilled, StoredBlocks(7).size());
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
