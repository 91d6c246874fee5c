#include "log/CLogService.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace quarnel {
namespace {

constexpr uint32_t kStopWaitMillis = 2000;
constexpr uint32_t kStopPollMillis = 10;

// The test tap. Never destroyed, so that a line logged while the process
// ends finds it still there.
struct LogTap {
  std::atomic<bool> bSet{false};
  std::mutex mu;
  std::shared_ptr<const std::function<void(const char*)>> pfnTap;  // GUARDED_BY(mu)
};

LogTap& TheLogTap() {
  static LogTap* const s_pTap = new LogTap;
  return *s_pTap;
}

// A copy is called, without the lock, so that the observer may itself log.
void PassToTap(const char* pszMessage) {
  LogTap& oTap = TheLogTap();
  if (!oTap.bSet.load(std::memory_order_acquire)) return;
  std::shared_ptr<const std::function<void(const char*)>> pfnTap;
  {
    std::lock_guard<std::mutex> lock(oTap.mu);
    pfnTap = oTap.pfnTap;
  }
  if (pfnTap) (*pfnTap)(pszMessage);
}

// "%Y-%m-%d %H:%M:%S  " of the local time into pBuf; its length, or 0.
int FormatTimeStamp(char* pBuf, uint32_t nBuf) {
  const qplat::LocalTime tNow = qplat::GetLocalTime();
  int nStamp = std::snprintf(pBuf, nBuf, "%04u-%02u-%02u %02u:%02u:%02u  ",
                             static_cast<unsigned>(tNow.wYear), static_cast<unsigned>(tNow.byMonth),
                             static_cast<unsigned>(tNow.byDay), static_cast<unsigned>(tNow.byHour),
                             static_cast<unsigned>(tNow.byMinute),
                             static_cast<unsigned>(tNow.bySecond));
  return nStamp > 0 && static_cast<uint32_t>(nStamp) < nBuf ? nStamp : 0;
}

}  // namespace

CLogService g_oLogService(1024, "orvquarnel");

CLogService::CLogService(uint32_t nBuffers, const char* pszNamePrefix)
    : CLogService(nBuffers, pszNamePrefix, qplat::ExecutableDir(), kStopWaitMillis) {}

CLogService::CLogService(uint32_t nBuffers, const char* pszNamePrefix, const std::string& strDir,
                         uint32_t nStopWaitMillis)
    : m_nStopWaitMillis(nStopWaitMillis),
      m_strName(pszNamePrefix),
      m_oFiles(strDir, m_strName) {
  if (m_oDataBufManage.Initialize(nBuffers, nBuffers) == 0) {
    qplat::DebugOutput("--lmq--LogService-m_oDataBufManage.Initialize--Failed--");
    return;
  }
  m_bRun.store(1);
  m_hWriteThread = qplat::StartThread([this]() { return WriteLogThread(this); });
  if (!m_hWriteThread) {
    qplat::DebugOutput("--lmq--LogService-CreateThread--Failed--");
    m_bRun.store(0);
  }
}

CLogService::~CLogService() {
  m_bRun.store(0);
  if (m_hWriteThread) {
    StopWriter();
    // Not joined: the writer has ended or is gone; dropping the handle
    // detaches what is left of it.
    m_hWriteThread.reset();
  }
  m_oFiles.Close();
  m_oDataBufManage.Uninitialize();
  qplat::DebugOutput("===CLogService release by ~CLogService===");
}

bool CLogService::WaitWriterEnded() {
  for (uint32_t nWaited = 0; nWaited < m_nStopWaitMillis; nWaited += kStopPollMillis) {
    if (m_nWriterState.load() == kWriterEnded) return true;
    m_evWriterSignal.Wait(kStopPollMillis);
  }
  return m_nWriterState.load() == kWriterEnded;
}

void CLogService::StopWriter() {
  m_bHoldWriter.store(0);
  m_evWake.Set();
  // At a Windows process exit the system has ended the writer already, and
  // waiting for it would only delay the host's exit.
  const bool bWriterGone = qplat::OtherThreadsEnded();
  if (!bWriterGone && WaitWriterEnded()) return;
  // The writer did not finish, or is gone: its queue is written here.
  uint32_t eIdle = kWriterIdle;
  if (bWriterGone) {
    m_nWriterState.store(kWriterReplaced);
  } else if (!m_nWriterState.compare_exchange_strong(eIdle, kWriterReplaced)) {
    // Caught in the middle of a line: give a slow disk one more period
    // before presuming it was ended there.
    if (WaitWriterEnded()) return;
    m_nWriterState.store(kWriterReplaced);
  }
  if (!m_oFiles.IsOpen() && !m_oFiles.OpenAtStart()) return;
  while (WriteOneLine()) {
  }
}

int WriteLog(CLogService* pService, const char* pszFormat, ...) {
  if (pService->m_bRun.load(std::memory_order_acquire) == 0) return 0;
  CDataBufManage& oPool = pService->m_oDataBufManage;
  char* pBuf = oPool.GetFreeBuffer();
  if (pBuf == nullptr) return 0;
  std::memset(pBuf, 0, kLogBufferBytes);
  const int nStamp = FormatTimeStamp(pBuf, kLogBufferBytes);
  if (nStamp == 0) {
    oPool.PutFreeBuffer(pBuf);
    return 0;
  }
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(pBuf + nStamp, kLogBufferBytes - static_cast<uint32_t>(nStamp), pszFormat, args);
  va_end(args);
  pBuf[kLogBufferBytes - 1] = 0;
  // Before queueing: once queued the buffer may be written and reused.
  PassToTap(pBuf + nStamp);
  oPool.PutDataBuffer(pBuf);
  pService->m_nLinesQueued.fetch_add(1);
  pService->m_evWake.Set();
  return 1;
}

void SetLogObserver(std::function<void(const char* pszMessage)> fnObserver) {
  LogTap& oTap = TheLogTap();
  std::lock_guard<std::mutex> lock(oTap.mu);
  if (fnObserver) {
    oTap.pfnTap = std::make_shared<const std::function<void(const char*)>>(std::move(fnObserver));
  } else {
    oTap.pfnTap.reset();
  }
  oTap.bSet.store(oTap.pfnTap != nullptr, std::memory_order_release);
}

}  // namespace quarnel
