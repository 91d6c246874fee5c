// The writer thread: takes the queued lines in order and appends them to the
// current log file, moving to the other file when this one is full.
#include "log/CLogService.h"

namespace quarnel {

bool CLogService::BeginWriterRound() {
  while (m_bHoldWriter.load() != 0) {
    m_bWriterParked.store(1);
    m_evWriterSignal.Set();
    m_evWake.Wait(qplat::kInfinite);
  }
  m_bWriterParked.store(0);
  if (m_bAbandonWriter.load() != 0) {
    m_evWriterSignal.Set();
    m_bAbandonWriter.store(2);
    return false;
  }
  uint32_t eIdle = kWriterIdle;
  return m_nWriterState.compare_exchange_strong(eIdle, kWriterBusy);
}

void CLogService::SignalWriterEnded() {
  m_evWriterSignal.Set();
  m_nWriterState.store(kWriterEnded);
}

bool CLogService::WriteOneLine() {
  char* pBuf = m_oDataBufManage.GetDataBuffer();
  if (pBuf == nullptr) return false;
  if (m_oFiles.IsOpen()) m_oFiles.WriteLine(pBuf);
  m_oDataBufManage.PutFreeBuffer(pBuf);
  m_nLinesWritten.fetch_add(1);
  return true;
}

uint32_t WriteLogThread(CLogService* pService) {
  qplat::DebugOutput("--lmq--Enter WriteLogThread---");
  auto fnLeaveOnOpenFailure = [pService]() -> uint32_t {
    // Either file: the text has always named 001.
    qplat::DebugOutput("\n===Leave WriteLogThread by Open Failed---001===");
    pService->SignalWriterEnded();
    return 0;
  };
  if (!pService->BeginWriterRound()) return 0;
  if (!pService->m_oFiles.OpenAtStart()) return fnLeaveOnOpenFailure();
  // Lines queued while the writer was busy left the wake event set. Before
  // it sleeps it clears the event and looks once more, so that it neither
  // wakes for lines it has already written nor misses one queued meanwhile.
  bool bLookedAfterReset = false;
  for (;;) {
    if (!pService->m_oFiles.SwitchWhenFull()) return fnLeaveOnOpenFailure();
    const bool bWrote = pService->WriteOneLine();
    // Stopping: one more look, for a line queued just before.
    if (!bWrote && pService->m_bRun.load() == 0 && !pService->WriteOneLine()) break;
    pService->EndWriterRound();
    if (bWrote || pService->m_bRun.load() == 0) {
      bLookedAfterReset = false;
    } else if (!bLookedAfterReset) {
      pService->m_evWake.Reset();
      bLookedAfterReset = true;
    } else {
      pService->m_evWriterSignal.Set();
      pService->m_evWake.Wait(qplat::kInfinite);
      bLookedAfterReset = false;
    }
    if (!pService->BeginWriterRound()) return 0;
  }
  if (pService->m_oFiles.IsOpen()) {
    qplat::DebugOutput("===Leave WriteLogThread close log file===");
    pService->m_oFiles.Close();
  }
  qplat::DebugOutput("===Leave WriteLogThread===");
  pService->SignalWriterEnded();
  return 0;
}

}  // namespace quarnel
