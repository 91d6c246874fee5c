#include "store/CJudger.h"

#include <mutex>

#include "store/CBlockSys.h"

namespace quarnel {

CJudger::CJudger(CBlockSys* pBlockSys) : m_pBlockSys(pBlockSys) {}

CJudger::~CJudger() = default;

// The capability is the arbiter itself, standing for m_hMutex, which the
// analysis cannot follow through a result that is kept and returned: these
// two bodies are left unchecked.
int CJudger::fnWaitFor(uint32_t dwMillis) NO_THREAD_SAFETY_ANALYSIS {
  {
    qplat::LockHold hold(&m_lkTurns);
    ++m_nWaiting;
  }
  const bool bTaken = m_hMutex.WaitFor(dwMillis);
  qplat::LockHold hold(&m_lkTurns);
  --m_nWaiting;
  if (bTaken) {
    ++m_nTaken;
    m_bMissed = false;
    m_cvTaken.SignalAll();
  } else {
    m_bMissed = true;
  }
  return bTaken ? 1 : 0;
}

void CJudger::fnRelease() NO_THREAD_SAFETY_ANALYSIS {
  {
    qplat::LockHold hold(&m_lkTurns);
    m_nTakenAtRelease = m_nTaken;
  }
  m_hMutex.Release();
}

void CJudger::fnLetWaitingThreadIn(uint32_t dwMillis) {
  qplat::LockHold hold(&m_lkTurns);
  if (m_nTaken != m_nTakenAtRelease) return;  // somebody is in already
  if (m_nWaiting == 0 && !m_bMissed) return;
  const uint32_t nTaken = m_nTaken;
  // A wake-up without a taker waits again; a time-out ends the courtesy.
  while (m_nTaken == nTaken && m_cvTaken.WaitFor(dwMillis)) {
  }
}

uint8_t CJudger::fnGetCurrentDisk() {
  char cLetter = 0;
  if (m_pBlockSys == nullptr || m_pBlockSys->GetCurrentDisk(&cLetter) != 0) {
    return 0;
  }
  return static_cast<uint8_t>(cLetter);
}

}  // namespace quarnel
