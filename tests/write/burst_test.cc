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

}  // namespace
}  // namespace testing
}  // namespace quarnel
