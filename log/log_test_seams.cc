// Seams that let a test stop the writer at a known point.
#include "log/CLogService.h"

namespace quarnel {
namespace test {
namespace {

constexpr uint32_t kSeamWaitMillis = 5000;
constexpr uint32_t kSeamPollMillis = 5;

// Waits until fnDone holds, waking on the writer's signals.
template <typename Done>
bool WaitForWriter(qplat::Event& evSignal, uint32_t nMillis, Done fnDone) {
  // Counts steps, not clock time: 5000 ms allows at most 1000 waits, and an early wake uses up a
  // whole step.
  for (uint32_t nWaited = 0; nWaited < nMillis; nWaited += kSeamPollMillis) {
    if (fnDone()) return true;
    evSignal.Wait(kSeamPollMillis);
  }
  return fnDone();
}

}  // namespace

bool HoldLogWriter(CLogService* pService, bool bHold) {
  pService->m_bHoldWriter.store(bHold ? 1 : 0);
  // A writer asleep on this event would not look at the flag otherwise.
  pService->m_evWake.Set();
  if (!bHold) return true;
  return WaitForWriter(pService->m_evWriterSignal, kSeamWaitMillis,
                       [pService]() { return pService->m_bWriterParked.load() != 0; });
}

bool WaitLogWritten(CLogService* pService, uint32_t nMillis) {
  // Taken once, so that lines queued during the wait do not prolong it.
  const uint32_t nQueued = pService->m_nLinesQueued.load();
  return WaitForWriter(pService->m_evWriterSignal, nMillis, [pService, nQueued]() {
    return pService->m_nLinesWritten.load() >= nQueued;
  });
}

bool AbandonLogWriter(CLogService* pService) {
  pService->m_bAbandonWriter.store(1);
  pService->m_evWake.Set();
  // The writer signals before it stores 2, so a later poll may have to find it. A writer still
  // held does not reach this flag.
  return WaitForWriter(pService->m_evWriterSignal, kSeamWaitMillis,
                       [pService]() { return pService->m_bAbandonWriter.load() == 2; });
}

}  // namespace test
}  // namespace quarnel
