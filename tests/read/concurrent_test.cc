// Playback on several host threads while the write engine records onto the
// same disk: every lock of the read path is taken against the writer's, in
// the one order (run under ThreadSanitizer too), with slots read whole
// where reads may skip the cache and with single reads through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "read_engine_fixture.h"
#include "write/CWTasks.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kPlayers = 4;
constexpr int kBlocksEach = 4;
constexpr uint32_t kRecordedChannel = 100;
constexpr int kRecordedBlocks = 12;

uint8_t FillOf(uint32_t dwChannel, int iBlock) {
  return static_cast<uint8_t>(dwChannel * 16 + iBlock);
}

class ConcurrentTest : public ReadEngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  ConcurrentTest() : ReadEngineTest(GetParam()) {}
  void TearDown() override {
    if (m_pWriter != nullptr) m_pWriter->fnStop();
    m_pWriter.reset();
    ReadEngineTest::TearDown();
  }

  // Plays a channel to its end: the blocks delivered intact, in order.
  int PlayToEnd(CReadNode* pNode, uint32_t dwChannel, std::vector<uint8_t>* pBuf, int iFirst) {
    int iBlock = iFirst;
    for (;;) {
      DATA_BLOCK_INFO info = {};
      const int iResult = pNode->fnGetDataBlock(pBuf->data(), &info);
      if (iResult == RET_END) return iBlock - iFirst;
      if (iResult == RET_WAIT) {
        // As a host polls: the worker is not kept busy back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      EXPECT_EQ(0u, info.dwReadError);
      EXPECT_EQ(PayloadByte(FillOf(dwChannel, iBlock), 100), (*pBuf)[100]);
      ++iBlock;
      RequestNext(pNode);
    }
  }

  std::unique_ptr<CWTasks> m_pWriter;
};

TEST_P(ConcurrentTest, PlaybackWhileRecording) {
  for (int iBlock = 0; iBlock < kBlocksEach; ++iBlock) {
    for (uint32_t dwChannel = 1; dwChannel <= kPlayers; ++dwChannel) {
      WriteBlock(dwChannel, iBlock * 10, iBlock * 10 + 9, FillOf(dwChannel, iBlock));
    }
  }
  std::vector<CReadNode*> vNodes;
  for (uint32_t dwChannel = 1; dwChannel <= kPlayers; ++dwChannel) {
    vNodes.push_back(Open(dwChannel, 0, 600));
  }
  m_pWriter = std::make_unique<CWTasks>(&m_blockSys, kMaxBlockPayload, m_pJudger.get());
  ASSERT_EQ(1, m_pWriter->fnStart());

  std::atomic<bool> bRecorded{false};
  std::thread recorder([&] {
    CWriteNode* pChannel = m_pWriter->fnOpenChannel(kRecordedChannel, nullptr, 0);
    // Two inputs make a block; the third starts the next one.
    const std::vector<uint8_t> vInput(kMaxBlockPayload / 3, 0x5A);
    for (int i = 0; i < 2 * kRecordedBlocks; ++i) {
      m_pWriter->fnInputWirteChannel(pChannel, vInput.data(),
                                     static_cast<uint32_t>(vInput.size()), 1);
    }
    m_pWriter->fnCloseChannel(pChannel);
    bRecorded = true;
  });
  std::vector<std::thread> vPlayers;
  for (uint32_t i = 0; i < kPlayers; ++i) {
    vPlayers.emplace_back([&, i] {
      const uint32_t dwChannel = i + 1;
      std::vector<uint8_t> vBuf(kMaxBlockPayload);
      EXPECT_EQ(kBlocksEach, PlayToEnd(vNodes[i], dwChannel, &vBuf, 0));
      // Seeks back into the second block, the way the disk group seeks,
      // for as long as the recording goes on.
      int nPasses = 0;
      while (nPasses++ < 2 || !bRecorded) {
        m_pTasks->fnClrTask2(vNodes[i]);
        EXPECT_EQ(1, vNodes[i]->fnTimeSeek(Stamp(15)));
        RequestNext(vNodes[i]);
        EXPECT_EQ(kBlocksEach - 1, PlayToEnd(vNodes[i], dwChannel, &vBuf, 1));
      }
      m_pTasks->fnClrTask2(vNodes[i]);
    });
  }
  for (std::thread& player : vPlayers) player.join();
  recorder.join();
  // A block the queue had no room for is dropped and counted, never lost
  // silently.
  const size_t nStored = StoredBlocks(kRecordedChannel).size();
  EXPECT_GT(nStored, 0u);
  EXPECT_EQ(static_cast<size_t>(kRecordedBlocks), nStored + m_pWriter->fnGetLostCount());
  for (CReadNode* pNode : vNodes) Close(pNode);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, ConcurrentTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "SkippingTheCache" : "ThroughTheCache";
                         });

}  // namespace
}  // namespace testing
}  // namespace quarnel
