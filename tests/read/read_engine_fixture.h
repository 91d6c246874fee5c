// A read engine on a real, formatted and started block store of two drives,
// with blocks written straight through
// the block store, the fake clock giving every block its own write tick,
// and the sleep hook cutting the worker's pauses short. Unless a test asks
// for reads that skip the cache, the engine reads one slot at a time
// through it, as it does on Windows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/CJudger.h"
#include "api/COrvQuarnel.h"
#include "read/CRTasks.h"
#include "read/CReadNode.h"
#include "store/CBlockSys.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {

// Gives tests the block store's write lock, to hold a read inside ReadBlock.
class ReachableBlockSys : public CBlockSys {
 public:
  qplat::CriticalSection& WriteLock() { return m_csWrite; }
};

// Polls pred on the real clock for at most the limit.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// 10:00:00 plus iSecond seconds on the fixture's day.
PACKED_TIME Stamp(int iSecond);

// The payload byte at iOffset of a block written with byFill.
inline uint8_t PayloadByte(uint8_t byFill, uint32_t iOffset) {
  return static_cast<uint8_t>(byFill + iOffset * 7);
}

// Holds the block store's write lock for the scope or until Leave, so that
// a read of the disk being written stops inside ReadBlock.
class HeldStoreLock {
 public:
  explicit HeldStoreLock(qplat::CriticalSection* pLock) : m_pLock(pLock) { m_pLock->Enter(); }
  ~HeldStoreLock() { Leave(); }
  HeldStoreLock(const HeldStoreLock&) = delete;
  HeldStoreLock& operator=(const HeldStoreLock&) = delete;
  void Leave() {
    if (m_bHeld) m_pLock->Leave();
    m_bHeld = false;
  }

 private:
  qplat::CriticalSection* const m_pLock;
  bool m_bHeld = true;
};

// Lets the worker through its reads one at a time: each read stops after
// its head until the test lets it go. The state is shared with the hook,
// since the worker may go on reading after the test has ended and still be
// inside the hook then.
class ReadGate {
 public:
  ReadGate();
  // Lets every read through and takes the hook away.
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Waits until the worker has come to its nRead-th read (from 1).
  bool WaitAt(int nRead);
  // Lets the first nReads reads go on.
  void LetGo(int nReads);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int nAt = 0;
    int nLetGo = 0;
  };
  const std::shared_ptr<State> m_pState = std::make_shared<State>();
};

class ReadEngineTest : public ::testing::Test {
 protected:
  // bSkipsTheCache: the engines started may read slots whole without the
  // cache, where the system can.
  explicit ReadEngineTest(bool bSkipsTheCache = false) : m_bSkipsTheCache(bSkipsTheCache) {}
  void SetUp() override;
  void TearDown() override;

  // Makes and starts the engine (the fixture starts one of the full size).
  void StartEngine(uint32_t dwBufSize);
  void StopEngine();

  // Writes one block of dwChannel covering [Stamp(iFrom), Stamp(iTo)] at
  // the write cursor; its payload follows PayloadByte(byFill, ...).
  void WriteBlock(uint32_t dwChannel, int iFrom, int iTo, uint8_t byFill,
                  uint32_t dwLength = 4096);
  // nBlocks blocks of dwChannel one after another, block i covering
  // [Stamp(10 * i), Stamp(10 * i + 9)] and filled from byFirstFill + i.
  void WriteBlocks(uint32_t dwChannel, int nBlocks, uint8_t byFirstFill);
  // nRows rows of one block of each of nCameras channels from dwFirstChannel
  // on, as cameras recorded together leave them: row i covers
  // [Stamp(10 * i), Stamp(10 * i + 9)], camera k's block is filled from
  // RowFill(k, i).
  void WriteCameraRows(uint32_t dwFirstChannel, uint32_t nCameras, int nRows);
  static uint8_t RowFill(uint32_t iCamera, int iRow) {
    return static_cast<uint8_t>(0x40 * iCamera + iRow);
  }
  // The blocks of a channel the store lists, oldest first.
  std::vector<BLOCK_NODE> StoredBlocks(uint32_t dwChannel);
  // Gives the stored slot of a block another write tick, as a later write
  // into that slot would.
  void OverwriteSlotTick(uint32_t dwBlockID);
  // Changes a payload byte of the stored slot of a block and nothing else,
  // as a write cut short by a power cut leaves it.
  void DamageSlotPayload(uint32_t dwBlockID);

  // A channel opened the way the disk group opens one: its first block is
  // requested at once. Owned by the fixture until Close.
  CReadNode* Open(uint32_t dwChannel, int iFrom, int iTo);
  bool RequestNext(CReadNode* pNode);
  void Close(CReadNode* pNode);
  // GetDataBlock: RET_WAIT until the worker delivers (or the limit runs
  // out), then the next block is requested as the disk group does.
  int Fetch(CReadNode* pNode, DATA_BLOCK_INFO* pInfo,
            std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Takes every block the channel has ready, asking for the next after
  // each, as a host that keeps up does; how many it took.
  uint32_t TakeAllAndAskAgain(CReadNode* pNode, std::vector<uint8_t>* pBuf);
  // Fetches one block per entry and checks its dwReadError against it.
  void ExpectReadErrors(CReadNode* pNode, const std::vector<uint32_t>& vErrors);
  // Whether m_vData holds the payload of a block written with byFill.
  bool HoldsPayload(uint8_t byFill, uint32_t dwLength) const;

  // Takes the arbiter as the write thread does, so that nothing on the disk
  // being written is read until ReleaseWriter.
  void HoldWriter();
  void ReleaseWriter();
  // Waits until the worker holds the arbiter: with a HeldStoreLock, it
  // then waits inside a read of the disk being written.
  bool WaitWorkerInRead();
  // Waits until the library's threads have woken at least nRounds more
  // times from a wait (the worker's rounds while the arbiter is held).
  void WaitWorkerRounds(uint32_t nRounds);

  std::unique_ptr<TestDrives> m_pDrives;
  ReachableBlockSys m_blockSys;
  std::unique_ptr<CJudger> m_pJudger;
  std::unique_ptr<CRTasks> m_pTasks;
  std::vector<uint8_t> m_vData;
  LogCapture m_log;
  std::vector<std::string> m_vDebug;  // guarded by m_debugMutex
  std::mutex m_debugMutex;
  // The channels' buffers; it outlives every channel of the test.
  ReadBufferPool m_readBuffers{kMaxBlockPayload};

 private:
  // Hands fnChange nBytes of the stored slot of a block from iOffset on and
  // writes back what it made of them.
  void ChangeSlotBytes(uint32_t dwBlockID, uint32_t iOffset, uint32_t nBytes,
                       const std::function<void(uint8_t*)>& fnChange);

  const bool m_bSkipsTheCache;
  std::vector<std::unique_ptr<CReadNode>> m_vNodes;
  std::atomic<uint32_t> m_nWakes{0};
  bool m_bHolding = false;
  bool m_bStoreStarted = false;
};

}  // namespace testing
}  // namespace quarnel
