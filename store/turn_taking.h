// Turns at a lock that one thread takes again and again. An unfair lock
// goes back to the thread that let it go, since that one is already
// running; with this bookkeeping the holder, after its release, waits a
// moment for a thread that asked meanwhile to get in first.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace quarnel {

class TurnTaking {
 public:
  // Around the wait of a thread that asks for the lock: WaitEnded once it
  // holds the lock (bTaken) or its time-out ran out.
  void Waiting() EXCLUDES(m_lkTurns);
  void WaitEnded(bool bTaken) EXCLUDES(m_lkTurns);
  // By the holder, while it still holds the lock, right before letting go.
  void Releasing() EXCLUDES(m_lkTurns);
  // The holder's courtesy after its release: when threads wait for the
  // lock, or one missed it since it was last taken, waits until they have
  // taken it in turn, each within dwMillis.
  void LetWaitingThreadIn(uint32_t dwMillis) EXCLUDES(m_lkTurns);

 private:
  // Taken alone, or innermost under the lock it keeps turns for.
  qplat::Lock m_lkTurns;
  qplat::CondVar m_cvTaken{&m_lkTurns};
  uint32_t m_nWaiting GUARDED_BY(m_lkTurns) = 0;
  uint32_t m_nTaken GUARDED_BY(m_lkTurns) = 0;
  uint32_t m_nTakenAtRelease GUARDED_BY(m_lkTurns) = 0;
  // A wait timed out since the lock was last taken.
  bool m_bMissed GUARDED_BY(m_lkTurns) = false;
};

// Holds a critical section for a thread that takes it again straight
// after: on letting go it gives the threads counted in pTurns as waiting
// their turn first (TurnTaking::LetWaitingThreadIn).
class SCOPED_CAPABILITY CourteousHold {
 public:
  CourteousHold(qplat::CriticalSection* pSection, TurnTaking* pTurns, uint32_t dwMillis)
      ACQUIRE(pSection)
      : m_pSection(pSection), m_pTurns(pTurns), m_dwMillis(dwMillis) {
    m_pSection->Enter();
  }
  ~CourteousHold() RELEASE() {
    m_pTurns->Releasing();
    m_pSection->Leave();
    m_pTurns->LetWaitingThreadIn(m_dwMillis);
  }
  CourteousHold(const CourteousHold&) = delete;
  CourteousHold& operator=(const CourteousHold&) = delete;

 private:
  qplat::CriticalSection* const m_pSection;
  TurnTaking* const m_pTurns;
  const uint32_t m_dwMillis;
};

}  // namespace quarnel
