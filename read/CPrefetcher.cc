/*
 * Feeds queued slot places to CBlockSys::PrefetchSlot on one worker thread, so fnQueue does not
 * wait for the prefetch. The ring and m_bRunning are shared under m_lkHints. Hints that come
 * before a successful fnStart, after fnStop or while the ring is full are dropped.
 */
#include "read/CPrefetcher.h"

#include "log/CLogService.h"

namespace quarnel {

CPrefetcher::~CPrefetcher() { fnStop(); }

uint32_t BLOCK_PREFETCH_Thread(CPrefetcher* pPrefetcher) {
  while (pPrefetcher->m_bStop.load() != 1) {
    SLOT_PLACE place;
    if (pPrefetcher->TakeHint(&place)) {
      CBlockSys::PrefetchSlot(place);
    } else {
      pPrefetcher->m_evHint.Wait(qplat::kInfinite);
    }
  }
  return 0;
}

int CPrefetcher::fnStart() {
  if (m_hThread != nullptr) return 0;
  m_bStop = 0;
  m_hThread = qplat::StartThread([this] { return BLOCK_PREFETCH_Thread(this); });
  if (m_hThread == nullptr) {
    WriteLog(&g_oLogService,
             "CPrefetcher::fnStart-----StartThread(BLOCK_PREFETCH_Thread) failed: %s",
             GetLastErrorText().c_str());
    return 0;
  }
  qplat::LockHold hold(&m_lkHints);
  m_bRunning = true;
  return 1;
}

void CPrefetcher::fnStop() {
  if (m_hThread == nullptr) return;
  {
    qplat::LockHold hold(&m_lkHints);
    m_bRunning = false;
    m_nHints = 0;
  }
  // Set before the event, or the woken worker could still read 0 and wait again. The lock is
  // already released, since the worker may need it in TakeHint before it can end.
  m_bStop = 1;
  m_evHint.Set();
  m_hThread->Join();
  m_hThread.reset();
}

void CPrefetcher::fnQueue(const SLOT_PLACE& place) {
  {
    qplat::LockHold hold(&m_lkHints);
    if (!m_bRunning || m_nHints == kQueueSize) return;
    // Were kQueueSize 8, m_iFirst 6 and m_nHints 3, the hint would go to (6 + 3) % 8 = 1.
    m_aHints[(m_iFirst + m_nHints) % kQueueSize] = place;
    ++m_nHints;
  }
  qplat::TestPoint("CPrefetcher::fnQueue--queued");
  m_evHint.Set();
}

bool CPrefetcher::fnTakesHints() {
  qplat::LockHold hold(&m_lkHints);
  return m_bRunning;
}

bool CPrefetcher::TakeHint(SLOT_PLACE* pPlace) {
  qplat::LockHold hold(&m_lkHints);
  if (m_nHints == 0) return false;
  *pPlace = m_aHints[m_iFirst];
  m_iFirst = (m_iFirst + 1) % kQueueSize;
  --m_nHints;
  return true;
}

}  // namespace quarnel
