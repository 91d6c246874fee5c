// The lock between the write thread and the read worker for the disk being
// written. The writer holds it for a batch of block writes; the reader takes
// it only for a block on that disk and reads every other disk without it.
// Both ask with a short time-out and skip their turn when they miss it.
#pragma once

#include <cstdint>

#include "platform/env.h"
#include "store/turn_taking.h"

namespace quarnel {

class CBlockSys;

// The arbiter is itself the lock the analysis follows: fnWaitFor takes it,
// fnRelease lets it go.
class CAPABILITY("arbiter") CJudger {
 public:
  // pBlockSys is not owned; it is asked which disk is being written.
  explicit CJudger(CBlockSys* pBlockSys);
  virtual ~CJudger();
  CJudger(const CJudger&) = delete;
  CJudger& operator=(const CJudger&) = delete;

  // 1 when the caller now owns the lock, 0 only when the time-out ran out.
  int fnWaitFor(uint32_t dwMillis) TRY_ACQUIRE(1);
  void fnRelease() RELEASE();
  // The courtesy of a thread after its release: when another thread waits
  // for the lock, or missed it since it was last taken, waits at most
  // dwMillis for that thread to take it, so that the writer with its next
  // batch queued, or the reader with its next block, does not take it
  // straight back.
  void fnLetWaitingThreadIn(uint32_t dwMillis) EXCLUDES(this);
  // Character code of the drive letter being written; 0 while the block
  // store is not started, so that no block ID matches it.
  uint8_t fnGetCurrentDisk();

 private:
  // Its place in the lock order: see api/CDiskGroup.h.
  qplat::Mutex m_hMutex;
  CBlockSys* const m_pBlockSys;

  // Who took m_hMutex and who missed it.
  TurnTaking m_turns;
};

}  // namespace quarnel
