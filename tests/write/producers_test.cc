// Many host threads feeding many channels at once: every block that leaves a
// channel is either stored or counted as lost, never both, never neither.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using ProducersTest = EngineTest;

constexpr int kThreads = 8;
constexpr int kChannelsPerThread = 2;
constexpr int kRounds = 10;
constexpr int kInputsPerRound = 4;
constexpr uint32_t kInputBytes = 40000;
constexpr uint32_t kHeadBytes = 24;

uint32_t ChannelId(int iThread, int iChannel) {
  return static_cast<uint32_t>(100 + iThread * kChannelsPerThread + iChannel);
}

// One block per round: a round ends with a flush, or with the first input of
// the next round, which has another type. The close hands over the last.
void FeedChannels(CWTasks* pTasks, int iThread, std::atomic<uint32_t>* pnFailedFlushes) {
  const std::vector<uint8_t> vHead(kHeadBytes, 0x48);
  std::vector<CWriteNode*> vNodes;
  for (int c = 0; c < kChannelsPerThread; ++c) {
    vNodes.push_back(pTasks->fnOpenChannel(ChannelId(iThread, c), vHead.data(), kHeadBytes));
    ASSERT_NE(nullptr, vNodes.back());
  }
  const std::vector<uint8_t> vData(kInputBytes, static_cast<uint8_t>(iThread));
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kInputsPerRound; ++i) {
      for (CWriteNode* pNode : vNodes) {
        ASSERT_EQ(1, pTasks->fnInputWirteChannel(pNode, vData.data(), kInputBytes,
                                                 static_cast<uint32_t>(r % 2)));
      }
    }
    if (r % 2 == 0 && r != kRounds - 1) {
      // A flush that had to drop its block says so.
      for (CWriteNode* pNode : vNodes) {
        if (!pTasks->fnFlushChannel(pNode)) ++*pnFailedFlushes;
      }
    }
  }
  for (CWriteNode* pNode : vNodes) ASSERT_EQ(1, pTasks->fnCloseChannel(pNode));
}

TEST_F(ProducersTest, EveryBlockIsStoredOrCountedLost) {
  std::vector<std::thread> vThreads;
  std::atomic<uint32_t> nFailedFlushes{0};
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([this, t, &nFailedFlushes] {
      FeedChannels(m_pTasks.get(), t, &nFailedFlushes);
    });
  }
  for (std::thread& thread : vThreads) thread.join();
  StopEngine();

  size_t nStored = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int c = 0; c < kChannelsPerThread; ++c) {
      const std::vector<BLOCK_HEAD> vBlocks = StoredBlocks(ChannelId(t, c));
      nStored += vBlocks.size();
      for (const BLOCK_HEAD& block : vBlocks) {
        EXPECT_EQ(kHeadBytes + kInputsPerRound * kInputBytes, block.dwDataLength);
      }
      // The close waits for room, so a channel's last block is never lost.
      EXPECT_FALSE(vBlocks.empty());
    }
  }
  const uint32_t nLost = m_pTasks->fnGetLostCount();
  EXPECT_EQ(static_cast<size_t>(kThreads * kChannelsPerThread * kRounds), nStored + nLost);
  EXPECT_EQ(static_cast<int>(nLost), m_log.Count("fnBlockToBuff--lost data,dwID="));
  EXPECT_LE(nFailedFlushes.load(), nLost);
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
