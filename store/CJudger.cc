#include "store/CJudger.h"

#include "store/CBlockSys.h"

namespace quarnel {

CJudger::CJudger(CBlockSys* pBlockSys) : m_pBlockSys(pBlockSys) {}

CJudger::~CJudger() = default;

// The capability is the arbiter itself, standing for m_hMutex, which the
// analysis cannot follow through a result that is kept and returned: these
// two bodies are left unchecked.
int CJudger::fnWaitFor(uint32_t dwMillis) NO_THREAD_SAFETY_ANALYSIS {
  m_turns.Waiting();
  const bool bTaken = m_hMutex.WaitFor(dwMillis);
  m_turns.WaitEnded(bTaken);
  return bTaken ? 1 : 0;
}

void CJudger::fnRelease() NO_THREAD_SAFETY_ANALYSIS {
  m_turns.Releasing();
  m_hMutex.Release();
}

void CJudger::fnLetWaitingThreadIn(uint32_t dwMillis) { m_turns.LetWaitingThreadIn(dwMillis); }

uint8_t CJudger::fnGetCurrentDisk() {
  char cLetter = 0;
  if (m_pBlockSys == nullptr || m_pBlockSys->GetCurrentDisk(&cLetter) != 0) {
    return 0;
  }
  return static_cast<uint8_t>(cLetter);
}

}  // namespace quarnel
