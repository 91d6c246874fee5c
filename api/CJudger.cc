/*
 * Arbitrates between disk writes and reads through one lock with a timed wait, and reports the
 * block store's current disk as a letter.
 */
#include "api/CJudger.h"

#include "store/CBlockSys.h"

namespace quarnel {

CJudger::CJudger(CBlockSys* pBlockSys) : m_pBlockSys(pBlockSys) {}

CJudger::~CJudger() = default;

int CJudger::fnWaitFor(uint32_t dwMillis) {
  return m_hMutex.WaitFor(dwMillis) ? 1 : 0;
}

void CJudger::fnRelease() { m_hMutex.Release(); }

uint8_t CJudger::fnGetCurrentDisk() {
  char cLetter = 0;
  // The store's GetCurrentDisk returns 0 on success, so a nonzero result yields 0 here, not a
  // letter.
  if (m_pBlockSys == nullptr || m_pBlockSys->GetCurrentDisk(&cLetter) != 0) {
    return 0;
  }
  return static_cast<uint8_t>(cLetter);
}

}  // namespace quarnel
