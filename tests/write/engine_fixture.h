// A write engine running on a real, formatted and started block store, with
// the sleep hook cutting every period short, and the means to hold the write
// thread back: while the test thread owns the arbiter nothing is written, so
// the one queued block stays queued.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/CJudger.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_drives.h"
#include "write/CWTasks.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace testing {

// Polls pred (every 200 us of real time) for at most the limit.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs fn on a thread of its own; Done() tells whether it returned.
class Background {
 public:
  explicit Background(std::function<void()> fn);
  ~Background();
  bool Done() const;
  bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct State;
  std::shared_ptr<State> m_pState;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What every Sleep of the library does here; the default sleeps 50 us.
  virtual void OnSleep(uint32_t nMillis);
  // The base size of the engine's queue; small, so that a few blocks fill
  // it. Every open channel adds one buffer.
  virtual uint32_t QueueBlocks() const { return kSmallQueue; }
  static constexpr uint32_t kSmallQueue = 4;
  // The most the queue may hold with what it borrows while the writer is
  // behind; by default nothing is borrowed, so that the queue is full at
  // its base and the channels' own buffers.
  virtual uint32_t QueueMaxBlocks() const { return QueueBlocks(); }
  // How long the drained queue keeps what it borrowed: by default it gives
  // it back at once.
  virtual uint32_t KeepBorrowedMs() const { return 0; }

  void HoldWriter();
  void ReleaseWriter();
  // Stops the engine now (TearDown then leaves it).
  void StopEngine();
  void FailDiskTest();
  // Opens a channel and gives it one input of uLength bytes.
  CWriteNode* OpenWithData(uint32_t dwID, uint32_t uLength = 1000, uint32_t dwType = 0);
  // Fills the queue (the writer held) with flushed blocks of one channel,
  // which outpaces the disk; gives its node. The queue then holds
  // QueueBlocks() + 1 blocks: the base and the channel's own buffer.
  CWriteNode* FillQueue(uint32_t dwID);
  void CloseAll(const std::vector<CWriteNode*>& vNodes);
  bool WaitQueueEmpty();
  // The headers of a channel's blocks as the track files hold them, in slot
  // order (the order of writing on a fresh volume).
  std::vector<BLOCK_HEAD> StoredBlocks(uint32_t dwID);

  std::unique_ptr<TestDrives> m_pDrives;
  CBlockSys m_blockSys;
  std::unique_ptr<CJudger> m_pJudger;
  std::unique_ptr<CWTasks> m_pTasks;
  LogCapture m_log;

 private:
  bool m_bHolding = false;
  bool m_bEngineRunning = false;
  bool m_bStoreStarted = false;
};

}  // namespace testing
}  // namespace quarnel
