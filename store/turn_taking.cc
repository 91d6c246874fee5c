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
  const uint32_t nTaken = m_nTaken;
  // Until some thread got in and none waits any more: threads that queued
  // up meanwhile all get their turn. A wake-up before that waits again; a
  // time-out ends the courtesy.
  while ((m_nTaken == nTaken || m_nWaiting != 0) && m_cvTaken.WaitFor(dwMillis)) {
  }
}

}  // namespace quarnel
