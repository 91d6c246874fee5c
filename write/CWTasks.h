// The write engine between the write channels and the block store.
//
// Host threads hand finished blocks of their channels into a ring of two
// block slots (one slot always stays free, so at most one block is queued);
// BLOCK_WRITE_Thread writes the queued block through the block store while
// it holds the reader/writer arbiter, and Check_Disk_Thread runs the disks'
// write test now and then to switch writing off and on. A block that has to
// leave a channel while the queue is full is dropped and counted as lost,
// unless the host waits for room (a close).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/env.h"

namespace quarnel {

class CBlockSys;
class CJudger;
class CWriteNode;

class CWTasks {
 public:
  // Neither pointer is owned. uMaxBlock is the payload room of a block
  // (0x1FFFC8, so that a queue slot is one whole 2 MB track slot).
  CWTasks(CBlockSys* pBlockSys, uint32_t uMaxBlock, CJudger* pJudger);
  // REQUIRES: fnStop has run when fnStart succeeded.
  virtual ~CWTasks();
  CWTasks(const CWTasks&) = delete;
  CWTasks& operator=(const CWTasks&) = delete;

  // Allocates the queue and starts both threads. On failure nothing is left
  // running or allocated.
  int fnStart();
  // Waits for the queued block while the disks accept writes, then stops
  // both threads and frees the queue. Always 1.
  // REQUIRES: no channel operation runs or starts.
  int fnStop();

  // Channel operations; the handle is the node's address.
  // REQUIRES (all four): the engine is started.
  CWriteNode* fnOpenChannel(uint32_t dwID, const uint8_t* pHead, uint32_t uHeadSize);
  int fnCloseChannel(CWriteNode* pNode);
  int fnInputWirteChannel(CWriteNode* pNode, const uint8_t* pBuf,
                          uint32_t uBufLength, uint32_t dwType);
  int fnFlushChannel(CWriteNode* pNode);

  // Blocks dropped since fnStart.
  uint32_t fnGetLostCount() const { return m_dwLost.load(); }
  // 1 while the disks accept writes (the latest write test passed).
  uint32_t fnDiskOK() const { return m_bDiskOK.load(); }
  // No block waits in the queue.
  bool QueueEmpty() const;

 private:
  friend uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks);
  friend uint32_t Check_Disk_Thread(CWTasks* pTasks);

  // Hands the node's block into the queue. With the queue full it drops the
  // block as lost, or, when bWait is set, changes nothing and gives 0.
  int fnBlockToBuff(CWriteNode* pNode, int bFirst, int bWait);
  // Hands the block over, waiting for room; 0 when writing stopped first.
  int fnFlushWait(CWriteNode* pNode);
  // Writes the oldest queued block, with one recovery attempt on failure.
  // REQUIRES: called on the write thread.
  int fnWriteStep();
  // Up to a batch of steps while the write thread holds the arbiter.
  void fnWriteBatch();
  // The write thread's pause before writing resumes after a failure.
  void fnPauseBeforeResume();
  // Whether the queued block has failed to be written so often in a row
  // that waiting for it would never end.
  bool WriterStuck() const;
  uint8_t* Slot(int32_t iSlot) const;
  void FreeQueue();
  // Sets the stop flag, joins the threads that run, clears the flag.
  void StopThreads();

  // Lock order: m_hMutex is never held together with the arbiter; the log
  // service's lock may be taken inside it.

  // Fixed while the threads run.
  CJudger* const m_pJudger;
  CBlockSys* const m_pBlockSys;
  const uint32_t m_uMaxBlock;
  uint32_t m_uSlotSize;
  uint8_t* m_pQueue = nullptr;

  // Shared without a lock: written by the threads named, read by all.
  std::atomic<uint32_t> m_bStop{0};     // fnStop
  std::atomic<uint32_t> m_bDiskOK{1};   // check thread and write thread
  std::atomic<int32_t> m_iRead{0};      // write thread
  std::atomic<uint32_t> m_uFailedSteps{0};  // write thread

  // Guarded by m_hMutex (host threads, the producers).
  qplat::Mutex m_hMutex;
  std::atomic<int32_t> m_iWrite{0};     // read by the write thread too
  std::atomic<uint32_t> m_dwLost{0};    // read by host threads too

  // Used by fnStart and fnStop on the controlling thread only.
  std::unique_ptr<qplat::Thread> m_hWriteThread;
  std::unique_ptr<qplat::Thread> m_hCheckThread;
};

uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks);
uint32_t Check_Disk_Thread(CWTasks* pTasks);

}  // namespace quarnel
