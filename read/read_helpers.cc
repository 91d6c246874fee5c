/*
 * Spreads a batch of slot reads over the calling thread and the helpers. RunReads publishes the
 * batch under m_lkBatch and makes read 0 itself; each helper makes the read of its own index, and
 * the last one done wakes RunReads. Batches of several reads need Start first.
 */
#include "read/read_helpers.h"

#include "log/CLogService.h"

namespace quarnel {

uint32_t READ_HELPER_Thread(ReadHelpers* pHelpers, int iHelper) {
  pHelpers->HelpBatches(iHelper);
  return 0;
}

bool ReadHelpers::Start() {
  if (Running()) return true;
  {
    qplat::LockHold hold(&m_lkBatch);
    m_bStop = false;
  }
  for (int i = 1; i < kWidth; ++i) {
    m_ahThreads[i - 1] = qplat::StartThread([this, i] { return READ_HELPER_Thread(this, i); });
    if (m_ahThreads[i - 1] == nullptr) {
      WriteLog(&g_oLogService, "ReadHelpers::Start-----StartThread(READ_HELPER_Thread) failed: %s",
               GetLastErrorText().c_str());
      Stop();
      return false;
    }
  }
  m_bRunning = true;
  return true;
}

void ReadHelpers::Stop() {
  m_bRunning = false;
  {
    qplat::LockHold hold(&m_lkBatch);
    m_bStop = true;
    m_cvBatch.SignalAll();
  }
  for (std::unique_ptr<qplat::Thread>& hThread : m_ahThreads) {
    if (hThread == nullptr) continue;
    hThread->Join();
    hThread.reset();
  }
  // Only after the joins, since helpers use their entries without the lock.
  for (SlotFiles& files : m_aFiles) files.CloseAll();
}

void ReadHelpers::RunReads(int nReads, const std::function<void(int, SlotFiles*)>& fnRead) {
  if (nReads <= 0) return;
  // A lone slot wakes no helper.
  if (nReads == 1) {
    fnRead(0, &m_aFiles[0]);
    return;
  }
  {
    qplat::LockHold hold(&m_lkBatch);
    m_pfnRead = &fnRead;
    m_nReads = nReads;
    // With nReads 3, helpers 1 and 2 count this down from 2; helper 3 sits out.
    m_nRunning = nReads - 1;
    ++m_nBatch;
    m_cvBatch.SignalAll();
  }
  fnRead(0, &m_aFiles[0]);
  // The helpers hold a pointer to the caller's fnRead, so all must finish before returning.
  qplat::LockHold hold(&m_lkBatch);
  while (m_nRunning > 0) m_cvBatch.Wait();
  m_pfnRead = nullptr;
}

void ReadHelpers::HelpBatches(int iHelper) {
  // After a restart m_nBatch may already be past 0; the null m_pfnRead then sends the helper back
  // to waiting.
  uint32_t nSeen = 0;
  for (;;) {
    const std::function<void(int, SlotFiles*)>* pfnRead = nullptr;
    {
      qplat::LockHold hold(&m_lkBatch);
      while (!m_bStop && m_nBatch == nSeen) m_cvBatch.Wait();
      if (m_bStop) return;
      nSeen = m_nBatch;
      if (iHelper < m_nReads) pfnRead = m_pfnRead;
    }
    if (pfnRead == nullptr) continue;
    (*pfnRead)(iHelper, &m_aFiles[iHelper]);
    qplat::LockHold hold(&m_lkBatch);
    // Idle helpers wait on the same condition variable, so a single signal could miss RunReads.
    if (--m_nRunning == 0) m_cvBatch.SignalAll();
  }
}

}  // namespace quarnel
