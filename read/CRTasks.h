// The read engine: one worker thread performs the block reads of every read
// channel (with helper threads for slots read at once), sweeping through the
// slots asked for, and uploads each block into the channel that asked for it.
// A block on the disk being written is read only while the worker holds the
// reader/writer arbiter.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "common/platform_allocator.h"
#include "platform/env.h"
#include "read/CPrefetcher.h"
#include "read/read_helpers.h"

namespace quarnel {

class CBlockSys;
class CJudger;
class CReadNode;

struct READ_TASK {
  uint32_t dwBlockID;
  uint32_t dwTick;     // the check value for the read
  CReadNode* pReadNode;
  uint32_t dwQueued;   // the engine's count of tasks queued before it
};

class CRTasks {
 public:
  // Neither pointer is owned. dwBufSize is the read buffer's size, the
  // maximum block size; 0 gives an engine without a buffer.
  CRTasks(CBlockSys* pBlockSys, uint32_t dwBufSize, CJudger* pJudger);
  // Stops the worker if fnStop was not called.
  virtual ~CRTasks();
  CRTasks(const CRTasks&) = delete;
  CRTasks& operator=(const CRTasks&) = delete;

  // 1 when the worker was started, 0 when it could not be (or already runs).
  int fnStart();
  // Ends the worker after its current round and drops the pending tasks.
  int fnStop();
  // Queues a read for pReadNode, which has marked the block requested.
  // 0 when the task could not be queued.
  int fnAddTask(uint32_t dwBlockID, uint32_t dwTick, CReadNode* pReadNode);
  // Performs the next task in slot order (see NextTask). 0 when there was
  // none or its disk is busy.
  // REQUIRES: called on the worker only (the block store's read pool).
  int fnExcTask();
  // Drops the pending tasks of one channel, after waiting for a read in
  // progress to end. Always 1.
  int fnClrTask2(CReadNode* pReadNode);
  // Drops every pending task. Always 1.
  int fnClrTask();

 private:
  friend uint32_t BLOCK_READ_Thread(CRTasks* pTasks);

  // fnExcTask's work under m_hMutex; *pbUsedArbiter tells whether it held
  // the arbiter.
  int ExcTaskUnderLock(bool* pbUsedArbiter) EXCLUDES(m_hMutex);
  // Whether a task waits.
  bool HasTasks() EXCLUDES(m_lkList);
  using TaskList = std::list<READ_TASK, PlatformAllocator<READ_TASK>>;
  // The task to perform next.
  TaskList::iterator NextTask() REQUIRES(m_hMutex, m_lkList);
  // Every task queued so far is in the round that begins.
  void BeginRound() REQUIRES(m_lkList);
  // Of the tasks that bTakes accepts, the first in slot order after the
  // last read, going round to the lowest; end() when it accepts none.
  template <typename Pred>
  TaskList::iterator NextInSlotOrder(Pred bTakes) REQUIRES(m_hMutex, m_lkList);
  // The task was performed.
  void RemoveTask(TaskList::iterator itTask) REQUIRES(m_hMutex) EXCLUDES(m_lkList);
  // The tasks read together with *itFirst, itFirst first, into aitBatch;
  // their number (1 when it is read alone).
  int BatchFrom(TaskList::iterator itFirst, TaskList::iterator* aitBatch)
      REQUIRES(m_hMutex, m_lkList);
  // Whether at least kManyChannels channels have reads queued.
  bool ManyChannelsQueued() const REQUIRES(m_lkList);
  // Reads the tasks' blocks, uploads them, failed or not, and removes the
  // tasks. bWhole: they are read whole, at once (see ReadBatchAndUpload);
  // else only the first, through ReadBlock.
  void ReadAndRemove(TaskList::iterator* aitTasks, int nTasks, bool bWhole, bool bCurrentDisk,
                     bool bNextSlotQueued) REQUIRES(m_hMutex) EXCLUDES(m_lkList);
  // Reads a batch of tasks' blocks (one or more) at once, whole into their
  // channels' buffers, and uploads them; false, with nothing read, when a
  // channel has no buffer waiting for its block.
  bool ReadBatchAndUpload(TaskList::iterator* aitTasks, int nTasks, bool bCurrentDisk)
      REQUIRES(m_hMutex);
  // Reads one task's block and uploads it, failed or not. bNextSlotQueued:
  // the slot after it is asked for too.
  void fnReadAndUpload(const READ_TASK& task, bool bCurrentDisk, bool bNextSlotQueued)
      REQUIRES(m_hMutex);
  // Has the prefetcher fetch the next blocks of a channel that reads slots
  // apart, so that they are on their way while the worker reads others;
  // not those that follow a slot read first.
  void PrefetchAhead(CReadNode* pReadNode) REQUIRES(m_hMutex);
  // The log line of a block read that failed.
  static void LogDirtyRead(bool bCurrentDisk);
  // Whether dwBlockID comes a slot or two after the last read.
  bool FollowsLastRead(uint32_t dwBlockID) const REQUIRES(m_hMutex);
  bool IsQueued(uint32_t dwBlockID) const REQUIRES(m_lkList);

  // m_hMutex's place in the lock order: see api/CDiskGroup.h.

  // Set by fnStop, cleared by the worker as it leaves.
  std::atomic<uint32_t> m_bStop{0};
  // Wakes the idle worker: a task was queued, or the stop.
  qplat::Event m_evTask;

  // Fixed for the engine's life.
  CJudger* const m_pJudger;
  CBlockSys* const m_pBlockSys;
  const uint32_t m_dwBufSize;

  // Held by the worker for the whole of each read, and by whoever removes
  // tasks, so that a task is never removed while its block is being read
  // and a seek or close waits for a read in progress.
  qplat::Lock m_hMutex;
  uint8_t* m_pReadBuf PT_GUARDED_BY(m_hMutex) = nullptr;  // worker only
  // The pending tasks, oldest first. Taken for a moment only, inside
  // m_hMutex or alone: adding a task never waits for a read.
  qplat::Lock m_lkList;
  TaskList m_taskList GUARDED_BY(m_lkList);
  // Tasks queued so far, and how many of them had been queued when the
  // round in progress began: later ones wait for the next round unless
  // they join this one (see NextTask).
  uint32_t m_nQueued GUARDED_BY(m_lkList) = 0;
  uint32_t m_nQueuedAtRound GUARDED_BY(m_lkList) = 0;
  // The highest block ID the round began with, and how many late tasks may
  // still join it.
  uint32_t m_dwRoundEnd GUARDED_BY(m_lkList) = 0;
  uint32_t m_nLateJoinsLeft GUARDED_BY(m_lkList) = 0;
  // The block ID read last; where the round's sweep goes on.
  uint32_t m_dwLastRead GUARDED_BY(m_hMutex) = 0;

  // Used by fnStart and fnStop on the controlling thread only.
  std::unique_ptr<qplat::Thread> m_hThread;
  // Started and stopped with the worker where the helpers are not; fed by it.
  CPrefetcher m_prefetcher;
  // Started and stopped with the worker where reads skip the cache; used
  // by it alone.
  ReadHelpers m_helpers;
};

uint32_t BLOCK_READ_Thread(CRTasks* pTasks);

}  // namespace quarnel
