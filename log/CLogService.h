// The diagnostic log: one global service, two files beside the host's
// executable used in turn at 20 MiB, lines queued in a fixed pool and written
// by a thread of its own so that no caller ever waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/CDataBufManage.h"
#include "log/CLogFiles.h"
#include "platform/env.h"

namespace quarnel {

class CLogService;

namespace test {
bool HoldLogWriter(CLogService* pService, bool bHold);
bool WaitLogWritten(CLogService* pService, uint32_t nMillis);
bool AbandonLogWriter(CLogService* pService);
}  // namespace test

class CLogService {
 public:
  // Files in the directory of the process's executable.
  CLogService(uint32_t nBuffers, const char* pszNamePrefix);
  // Files in strDir (ending with its separator); the destructor waits at
  // most nStopWaitMillis for the writer before it writes the rest itself.
  CLogService(uint32_t nBuffers, const char* pszNamePrefix, const std::string& strDir,
              uint32_t nStopWaitMillis);
  // Every line queued before reaches the file. Never joins the writer: when
  // the library is unloaded that would wait on the loader's lock.
  ~CLogService();
  CLogService(const CLogService&) = delete;
  CLogService& operator=(const CLogService&) = delete;

 private:
  friend int WriteLog(CLogService* pService, const char* pszFormat, ...);
  friend uint32_t WriteLogThread(CLogService* pService);
  friend bool test::HoldLogWriter(CLogService* pService, bool bHold);
  friend bool test::WaitLogWritten(CLogService* pService, uint32_t nMillis);
  friend bool test::AbandonLogWriter(CLogService* pService);

  // Who may touch m_oFiles and take queued lines (m_nWriterState).
  enum WriterState : uint32_t {
    kWriterIdle = 0,     // nobody; the writer claims it for each round
    kWriterBusy = 1,     // the writer
    kWriterEnded = 2,    // the writer has returned and touches nothing more
    kWriterReplaced = 3  // the destructor, for good
  };

  // The writer's side of m_nWriterState. False when it is to leave at once.
  bool BeginWriterRound();
  void EndWriterRound() { m_nWriterState.store(kWriterIdle); }
  // Its last act: nothing of the service is touched after it.
  void SignalWriterEnded();
  // REQUIRES: the caller owns m_oFiles. Writes one queued line; false when
  // none was queued.
  bool WriteOneLine();
  // The destructor's side: waits a bounded time for the writer to end, and
  // when it does not, takes over its files and writes the queue itself.
  void StopWriter();
  // True when the writer ended within m_nStopWaitMillis.
  bool WaitWriterEnded();

  // Set by the constructor, cleared by the destructor, read by everyone.
  std::atomic<uint32_t> m_bRun{0};
  std::unique_ptr<qplat::Thread> m_hWriteThread;
  uint32_t m_nStopWaitMillis;
  std::string m_strName;

  // Owned by whoever m_nWriterState names.
  CLogFiles m_oFiles;

  std::atomic<uint32_t> m_nWriterState{kWriterIdle};
  qplat::Event m_evWake;          // a line was queued, or the stop
  qplat::Event m_evWriterSignal;  // the writer ended, parked or ran dry

  // Test seams; production code leaves them at 0.
  std::atomic<uint32_t> m_bHoldWriter{0};
  std::atomic<uint32_t> m_bWriterParked{0};
  std::atomic<uint32_t> m_bAbandonWriter{0};
  std::atomic<uint32_t> m_nLinesQueued{0};
  std::atomic<uint32_t> m_nLinesWritten{0};

  CDataBufManage m_oDataBufManage;
};

// Formats one line (time stamp, then the message) into a pooled buffer and
// queues it. 1 when queued, 0 when dropped (service off or pool used up).
int WriteLog(CLogService* pService, const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

uint32_t WriteLogThread(CLogService* pService);

// "errID=%u, errMsg=%s" for the calling thread's last system error, or "".
std::string GetLastErrorText();

extern CLogService g_oLogService;

// Receives every line that WriteLog queues (without its time stamp), on the
// calling thread; null removes it. The host tool shows an operator why an
// operation failed this way, and a test sees the messages of its own process
// whatever else writes to the shared log files.
void SetLogObserver(std::function<void(const char* pszMessage)> fnObserver);

namespace test {

// Parks the writer before its next round (true) or lets it go on (false).
// Parking waits until the writer is parked; false when it did not park
// within a few seconds.
bool HoldLogWriter(CLogService* pService, bool bHold);
// Waits at most nMillis until every line queued so far has been written.
bool WaitLogWritten(CLogService* pService, uint32_t nMillis);
// Makes the writer vanish before its next round, as if the process had
// killed it; waits until it has.
bool AbandonLogWriter(CLogService* pService);
}  // namespace test

}  // namespace quarnel
