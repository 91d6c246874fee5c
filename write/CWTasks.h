// The write engine between the write channels and the block store.
//
// Host threads hand finished blocks of their channels into a queue of block
// buffers, by exchanging the channel's buffer for a free one. The queue has
// a base size for bursts and one buffer more for every open channel, so
// that cameras that finish their blocks at the same moment all find room;
// while the disk is behind it borrows buffers, up to a most, and gives them
// back once it has stayed empty for kKeepBorrowedMs.
// BLOCK_WRITE_Thread sleeps until a block is queued and then writes without
// pausing while it holds the reader/writer arbiter; Check_Disk_Thread runs
// the disks' write test now and then to switch writing off and on. A block
// that has to leave a channel while the queue is full and can borrow no more
// is dropped and counted as lost, unless the host waits for room (a close);
// InputWirteChannel never waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "write/block_queue.h"

namespace quarnel {

class CBlockSys;
class CJudger;
class CWriteNode;

// How long the write queue keeps what it borrowed once it has drained: a
// burst soon after takes those buffers again, where new ones would have to
// be allocated and their pages made in the cameras' calls.
constexpr uint32_t kKeepBorrowedMs = 10000;

class CWTasks {
 public:
  // Blocks written before the writer looks whether a reader may have the
  // disk being written.
  static constexpr int kBatchSteps = 25;

  // Neither pointer is owned. uMaxBlock is the payload room of a block
  // (0x1FFFC8, so that a queue slot is one whole 2 MB track slot).
  // nQueueBlocks sizes the queue and nQueueMaxBlocks bounds what it may
  // borrow; 0 takes the host's setting (WriteQueueBlocks(),
  // WriteQueueMaxBlocks()) at each start. What it borrowed goes back once
  // the queue has stayed empty for nKeepBorrowedMs (by TickCount).
  CWTasks(CBlockSys* pBlockSys, uint32_t uMaxBlock, CJudger* pJudger,
          uint32_t nQueueBlocks = 0, uint32_t nQueueMaxBlocks = 0,
          uint32_t nKeepBorrowedMs = kKeepBorrowedMs);
  // REQUIRES: fnStop has run when fnStart succeeded.
  virtual ~CWTasks();
  CWTasks(const CWTasks&) = delete;
  CWTasks& operator=(const CWTasks&) = delete;

  // Allocates the queue (fewer buffers than asked for when memory is short,
  // but never fewer than the floor) and starts both threads. On failure nothing is left running or
  // allocated.
  int fnStart();
  // Waits for the queued blocks while the disks accept writes and the
  // writer is not stuck, then stops both threads and frees the queue; blocks
  // still queued then are counted as lost. Always 1.
  // REQUIRES: no channel operation runs or starts.
  int fnStop();

  // Channel operations; the handle is the node's address.
  // REQUIRES (all): the engine is started.
  CWriteNode* fnOpenChannel(uint32_t dwID, const uint8_t* pHead, uint32_t uHeadSize);
  int fnCloseChannel(CWriteNode* pNode);
  int fnInputWirteChannel(CWriteNode* pNode, const uint8_t* pBuf,
                          uint32_t uBufLength, uint32_t dwType);
  // 0 when the block had to be dropped.
  int fnFlushChannel(CWriteNode* pNode);
  // A stop's hand-over of a channel that stays open: waits for room like a
  // close; a block that cannot be stored is counted as lost.
  void fnFlushAtStop(CWriteNode* pNode);

  // Blocks dropped since fnStart.
  uint32_t fnGetLostCount() const { return m_dwLost.load(); }
  // 1 while the disks accept writes (the latest write test passed).
  uint32_t fnDiskOK() const { return m_bDiskOK.load(); }
  // Whether input is taken: the disks accept writes and the writer is not
  // pausing before it resumes after a failure.
  bool fnAcceptsInput() const { return m_bDiskOK.load() != 0 && m_bResuming.load() == 0; }
  // No block waits in the queue.
  bool QueueEmpty() const;
  // Buffers in the queue, free or not: the base size, one for each open
  // channel and what it has borrowed.
  uint32_t QueueCapacity() const;
  uint32_t QueuedBlocks() const;
  // Gives the queue one more buffer for a channel that the engine did not
  // open (one left open across a stop); fnOpenChannel does it for its own.
  void fnAdoptChannel(CWriteNode* pNode);

 private:
  friend uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks);
  friend uint32_t Check_Disk_Thread(CWTasks* pTasks);

  // Hands the node's block into the queue. With the queue full it borrows a
  // buffer for it, and with the queue at its most or memory short it drops
  // the block as lost (telling *pbDropped when given); when bWait is set, a
  // full queue changes nothing and gives 0.
  int fnBlockToBuff(CWriteNode* pNode, int bFirst, int bWait, bool* pbDropped = nullptr);
  // Queues the node's block in exchange for a free buffer; false when there
  // is none. An empty node counts as handed.
  bool HandOver(CWriteNode* pNode, int bFirst) REQUIRES(m_lkQueue);
  // Queues the node's block and gives the node pFresh in its place.
  void Exchange(CWriteNode* pNode, uint8_t* pFresh, int bFirst) REQUIRES(m_lkQueue);
  // Whether a full queue may borrow one more buffer.
  bool MayBorrow() const REQUIRES(m_lkQueue);
  // Whether the queue holds buffers it borrowed.
  bool HasBorrowed() const REQUIRES(m_lkQueue);
  // Frees what the queue borrowed and holds free; called once the queue has
  // stayed empty for m_nKeepBorrowedMs, when all of it is free.
  void GiveBackBorrowed() EXCLUDES(m_lkQueue);
  // Hands the block over, waiting for room; 0 when writing stopped first.
  int fnFlushWait(CWriteNode* pNode);
  // Hands the block over waiting for room, or counts it as lost.
  void FlushOrCountLost(CWriteNode* pNode, const char* pszWhere);
  // Counts and logs a block that will never reach the disk.
  void CountLost(const char* pszWhere, uint32_t dwID);
  // Writes the oldest queued block, with one recovery attempt on failure.
  // REQUIRES: called on the write thread.
  int fnWriteStep();
  // One hold of the arbiter: up to a batch of steps. False when a step
  // failed with a block still queued.
  bool fnWriteBatch();
  // The write thread's turn on the disk: the arbiter, a batch, and room for
  // a reader that waits.
  void fnWriteTurn();
  // The write thread's pause and reopen before writing resumes after a
  // failure. REQUIRES: called on the write thread.
  void fnResume(uint32_t uEpoch);
  // Sets the write test's result; a change from failed to passed starts a
  // resume. Wakes everyone who waits on the state.
  void SetDiskState(uint32_t bDiskOK);
  // Whether the queued block has failed to be written so often in a row
  // that waiting for it would never end.
  bool WriterStuck() const;
  // Sets the stop request, joins the threads that run, clears the request.
  void StopThreads();

  // Fixed while the threads run.
  CJudger* const m_pJudger;
  CBlockSys* const m_pBlockSys;
  const uint32_t m_uMaxBlock;
  const uint32_t m_uSlotSize;
  const uint32_t m_nQueueBlocks;
  const uint32_t m_nQueueMaxBlocks;
  const uint32_t m_nKeepBorrowedMs;

  // Taken alone and never around a disk call (the lock order: see
  // api/CDiskGroup.h).
  mutable qplat::Lock m_lkQueue;
  CBlockQueue m_queue GUARDED_BY(m_lkQueue);
  // Counts the disks' changes from failed to passed.
  uint32_t m_uResumeEpoch GUARDED_BY(m_lkQueue) = 0;
  // Buffers the open channels brought into the queue.
  uint32_t m_nChannelBuffers GUARDED_BY(m_lkQueue) = 0;
  // The buffers fnStart made, and the most the queue may hold with what it
  // borrows; the channels' own buffers come on top of both.
  uint32_t m_nBaseBuffers GUARDED_BY(m_lkQueue) = 0;
  uint32_t m_nMostBuffers GUARDED_BY(m_lkQueue) = 0;
  // The write thread waits on this for a block, a state change or the stop.
  qplat::CondVar m_cvWork{&m_lkQueue};
  // Closers and the stop wait on this for room, an empty queue or a failure.
  qplat::CondVar m_cvRoom{&m_lkQueue};

  // Written under m_lkQueue, read without it.
  std::atomic<uint32_t> m_bStop{0};          // fnStop
  std::atomic<uint32_t> m_bDiskOK{1};        // SetDiskState
  std::atomic<uint32_t> m_bResuming{0};      // SetDiskState, the write thread
  std::atomic<uint32_t> m_uFailedSteps{0};   // the write thread
  std::atomic<uint32_t> m_dwLost{0};

  // Ends the pauses of both threads at a stop.
  qplat::StopEvent m_evStop;

  // Used by fnStart and fnStop on the controlling thread only.
  std::unique_ptr<qplat::Thread> m_hWriteThread;
  std::unique_ptr<qplat::Thread> m_hCheckThread;
};

uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks);
uint32_t Check_Disk_Thread(CWTasks* pTasks);

}  // namespace quarnel
