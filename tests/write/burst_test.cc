// Cameras of one bit rate that start together finish their blocks together:
// every such block must find room in the queue, even while the writer is
// busy elsewhere, however many cameras there are.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kCameras = 32;
constexpr uint32_t kFirstInput = kMaxBlockPayload - 4000;
constexpr uint32_t kEndingInput = 8000;  // does not fit: ends the block

// The queue's base is the fixture's small one: the cameras' own buffers
// make the room.
using BurstTest = EngineTest;

TEST_F(BurstTest, BlocksFinishedAtTheSameMomentAreAllQueued) {
  HoldWriter();
  std::vector<CWriteNode*> vNodes;
  for (uint32_t i = 0; i < kCameras; ++i) vNodes.push_back(OpenWithData(200 + i, kFirstInput));

  std::mutex mutexStart;
  std::condition_variable cvStart;
  bool bGo = false;
  std::vector<std::thread> vCameras;
  for (CWriteNode* pNode : vNodes) {
    vCameras.emplace_back([&, pNode] {
      const std::vector<uint8_t> vFrame(kEndingInput, 0x5A);
      std::unique_lock<std::mutex> lock(mutexStart);
      cvStart.wait(lock, [&] { return bGo; });
      lock.unlock();
      EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vFrame.data(), kEndingInput, 0));
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutexStart);
    bGo = true;
  }
  cvStart.notify_all();
  for (std::thread& camera : vCameras) camera.join();
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());

  ReleaseWriter();
  CloseAll(vNodes);
  ASSERT_TRUE(WaitQueueEmpty());
  for (uint32_t i = 0; i < kCameras; ++i) {
    const std::vector<BLOCK_HEAD> vBlocks = StoredBlocks(200 + i);
    ASSERT_EQ(2u, vBlocks.size()) << "camera " << i;
    EXPECT_EQ(kFirstInput, vBlocks[0].dwDataLength);
    EXPECT_EQ(kEndingInput, vBlocks[1].dwDataLength);
  }
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(0, m_log.Count("lost data"));
}

// A queue that may borrow kBorrowed buffers beyond its base and its
// channels' own.
class BorrowingTest : public EngineTest {
 protected:
  static constexpr uint32_t kBorrowed = 3;
  uint32_t QueueMaxBlocks() const override { return QueueBlocks() + kBorrowed; }

  // Hands over nBlocks blocks of pNode's channel, each of one input;
  // gives how many were queued.
  uint32_t FlushBlocks(CWriteNode* pNode, uint32_t nBlocks) {
    const std::vector<uint8_t> vData(1000, 0x33);
    uint32_t nQueued = 0;
    for (uint32_t i = 0; i < nBlocks; ++i) {
      nQueued += static_cast<uint32_t>(m_pTasks->fnFlushChannel(pNode));
      EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 1000, 0));
    }
    return nQueued;
  }

  bool WaitCapacity(uint32_t nCapacity) {
    return WaitUntil([this, nCapacity] { return m_pTasks->QueueCapacity() == nCapacity; });
  }
};

// While the writer is behind, a full queue grows by borrowed buffers up to
// its most; past that a block is lost, counted and logged as ever. Once the
// writer has caught up the borrowed buffers go back.
TEST_F(BorrowingTest, FullQueueBorrowsUpToItsMostAndGivesBackOnceDrained) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(300);
  const uint32_t nSteady = kSmallQueue + 1;
  EXPECT_EQ(nSteady + kBorrowed, FlushBlocks(pNode, nSteady + kBorrowed));
  EXPECT_EQ(nSteady + kBorrowed, m_pTasks->QueueCapacity());
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());

  EXPECT_EQ(0, m_pTasks->fnFlushChannel(pNode));
  EXPECT_EQ(1u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(1, m_log.Count("fnBlockToBuff--lost data,dwID=300"));
  EXPECT_EQ(nSteady + kBorrowed, m_pTasks->QueueCapacity());

  ReleaseWriter();
  ASSERT_TRUE(WaitCapacity(nSteady));
  EXPECT_TRUE(m_pTasks->QueueEmpty());
  EXPECT_EQ(nSteady + kBorrowed, StoredBlocks(300).size());
  // The lost block was the channel's last.
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  EXPECT_EQ(kSmallQueue, m_pTasks->QueueCapacity());
  EXPECT_EQ(1u, m_pTasks->fnGetLostCount());
}

// A queue that keeps what it borrowed for longer than a test runs.
class KeepingTest : public BorrowingTest {
 protected:
  uint32_t KeepBorrowedMs() const override { return 3600 * 1000; }
};

// A burst soon after the last takes the buffers the queue kept: no block
// needs a new one, so none is lost while memory cannot be had.
TEST_F(KeepingTest, BurstSoonAfterTakesTheKeptBuffersAgain) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(330);
  const uint32_t nMost = kSmallQueue + 1 + kBorrowed;
  ASSERT_EQ(nMost, FlushBlocks(pNode, nMost));
  ReleaseWriter();
  ASSERT_TRUE(WaitUntil([this] { return m_pTasks->QueueEmpty(); }));
  EXPECT_EQ(nMost, m_pTasks->QueueCapacity());

  HoldWriter();
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "");
  EXPECT_EQ(nMost, FlushBlocks(pNode, nMost));
  qplat::test::ClearFaults();
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  ReleaseWriter();
  ASSERT_TRUE(WaitUntil([this] { return m_pTasks->QueueEmpty(); }));
  EXPECT_EQ(2 * nMost, StoredBlocks(330).size());
  CloseAll({pNode});
}

// A queue that keeps what it borrowed for a moment only.
class BriefKeepingTest : public BorrowingTest {
 protected:
  uint32_t KeepBorrowedMs() const override { return 200; }
};

// The borrowed buffers go back once the hold has run out, and not before
// the queue has drained.
TEST_F(BriefKeepingTest, BorrowedBuffersGoBackOnceTheHoldHasRunOut) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(340);
  const uint32_t nSteady = kSmallQueue + 1;
  ASSERT_EQ(nSteady + kBorrowed, FlushBlocks(pNode, nSteady + kBorrowed));
  ReleaseWriter();
  ASSERT_TRUE(WaitCapacity(nSteady));
  EXPECT_TRUE(m_pTasks->QueueEmpty());
  EXPECT_EQ(nSteady + kBorrowed, StoredBlocks(340).size());
  CloseAll({pNode});
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

// A channel closed while every buffer is queued leaves the queue one buffer
// to give up as it comes free; a block that must borrow meanwhile still
// gets its own.
TEST_F(BorrowingTest, BorrowWhileAClosedChannelsBufferIsStillQueued) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(320);
  CWriteNode* pIdle = m_pTasks->fnOpenChannel(321, nullptr, 0);
  ASSERT_NE(nullptr, pIdle);
  const uint32_t nFull = kSmallQueue + 2;
  ASSERT_EQ(nFull, FlushBlocks(pNode, nFull));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pIdle));
  EXPECT_EQ(nFull, m_pTasks->QueueCapacity());

  EXPECT_EQ(1u, FlushBlocks(pNode, 1));
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
  ReleaseWriter();
  ASSERT_TRUE(WaitCapacity(kSmallQueue + 1));
  EXPECT_EQ(nFull + 1, StoredBlocks(320).size());
  CloseAll({pNode});
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

// A buffer that cannot be had costs the block, counted and logged, and
// leaves the queue as it was; the next borrow may succeed.
TEST_F(BorrowingTest, BorrowWithoutMemoryLosesTheBlock) {
  HoldWriter();
  CWriteNode* pNode = OpenWithData(310);
  const uint32_t nSteady = kSmallQueue + 1;
  ASSERT_EQ(nSteady, FlushBlocks(pNode, nSteady));
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  EXPECT_EQ(0, m_pTasks->fnFlushChannel(pNode));
  qplat::test::ClearFaults();
  EXPECT_EQ(1u, m_pTasks->fnGetLostCount());
  EXPECT_EQ(1, m_log.Count("fnBlockToBuff--lost data,dwID=310"));
  EXPECT_EQ(nSteady, m_pTasks->QueueCapacity());

  const std::vector<uint8_t> vData(1000, 0x34);
  ASSERT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 1000, 0));
  EXPECT_EQ(1, m_pTasks->fnFlushChannel(pNode));
  EXPECT_EQ(nSteady + 1, m_pTasks->QueueCapacity());
  ReleaseWriter();
  ASSERT_TRUE(WaitCapacity(nSteady));
  EXPECT_EQ(nSteady + 1, StoredBlocks(310).size());
  CloseAll({pNode});
  EXPECT_EQ(1u, m_pTasks->fnGetLostCount());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
