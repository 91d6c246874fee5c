#include "store/turn_taking.h"

namespace quarnel {

void TurnTaking::Waiting() {
  qplat::LockHold hold(&m_lkTurns);
  ++m_nWaiting;
}

void TurnTaking::WaitEnded(bool bTaken) {
  qplat::LockHold hold(&m_lkTurns);
  --m_nWaiting;
  if (bTaken) {
    ++m_nTaken;
    m_bMissed = false;
    m_cvTaken.SignalAll();
  } else {
    m_bMissed = true;
  }
}

void TurnTaking::Releasing() {
  qplat::LockHold hold(&m_lkTurns);
  m_nTakenAtRelease = m_nTaken;
}

void TurnTaking::LetWaitingThreadIn(uint32_t dwMillis) {
  qplat::LockHold hold(&m_lkTurns);
  if (m_nTaken != m_nTakenAtRelease) return;  // somebody is in already
  if (m_nWaiting == 0 && !m_bMissed) return;
  // The threads waiting now (or the one that missed its turn) get in, one
  // after another; threads that come later wait for the next release, so
  // that a stream of them cannot hold the holder off for ever. A wake-up
  // before that waits again; a time-out ends the courtesy.
  const uint32_t nTarget = m_nTaken + (m_nWaiting != 0 ? m_nWaiting : 1);
  while (static_cast<int32_t>(m_nTaken - nTarget) < 0 && m_cvTaken.WaitFor(dwMillis)) {
  }
}

}  // namespace quarnel
