// The lock between the write thread and the read worker for the disk being
// written. The writer holds it for a batch of block writes; the reader takes
// it only for a block on that disk and reads every other disk without it.
// Both ask with a short time-out and skip their turn when they miss it.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace quarnel {

class CBlockSys;

class CJudger {
 public:
  // pBlockSys is not owned; it is asked which disk is being written.
  explicit CJudger(CBlockSys* pBlockSys);
  virtual ~CJudger();
  CJudger(const CJudger&) = delete;
  CJudger& operator=(const CJudger&) = delete;

  // 1 when the caller now owns the lock, 0 only when the time-out ran out.
  int fnWaitFor(uint32_t dwMillis);
  // REQUIRES: the calling thread owns the lock.
  void fnRelease();
  // The writer's courtesy after its release: when another thread waits for
  // the lock, or missed it since it was last taken, waits at most dwMillis
  // for that thread to take it, so that the writer, whose next batch is
  // already queued, does not take it straight back.
  // REQUIRES: the calling thread does not own the lock.
  void fnLetWaitingReaderIn(uint32_t dwMillis);
  // Character code of the drive letter being written; 0 while the block
  // store is not started, so that no block ID matches it.
  uint8_t fnGetCurrentDisk();

 private:
  // Lock order: the read engine's mutex, then m_hMutex, then the block
  // store's critical section. Nobody takes m_hMutex while holding the block
  // store's lock or a read channel's mutex.
  qplat::Mutex m_hMutex;
  CBlockSys* const m_pBlockSys;

  // Who took m_hMutex and who missed it; taken alone, inside no other lock.
  qplat::Lock m_lkTurns;
  qplat::CondVar m_cvTaken{&m_lkTurns};
  uint32_t m_nWaiting = 0;    // GUARDED_BY(m_lkTurns)
  uint32_t m_nTaken = 0;      // GUARDED_BY(m_lkTurns)
  uint32_t m_nTakenAtRelease = 0;  // GUARDED_BY(m_lkTurns)
  bool m_bMissed = false;     // GUARDED_BY(m_lkTurns): a wait timed out since
                              // the lock was last taken
};

}  // namespace quarnel
