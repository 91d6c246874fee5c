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
#include "platform/env.h"

namespace quarnel {

class CLogService {
 public:
  CLogService(uint32_t nBuffers, const char* pszNamePrefix);
  ~CLogService();
  CLogService(const CLogService&) = delete;
  CLogService& operator=(const CLogService&) = delete;

 private:
  friend int WriteLog(CLogService* pService, const char* pszFormat, ...);
  friend uint32_t WriteLogThread(CLogService* pService);

  std::atomic<uint32_t> m_bRun{0};
  std::unique_ptr<qplat::Thread> m_hWriteThread;
  int m_ofLog = -1;  // the current log file, appended to; only the writer uses it
  std::string m_strName;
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

namespace test {
// Receives every line that WriteLog queues (without its time stamp), on the
// calling thread; null removes it. Lets a test see the messages of its own
// process whatever else writes to the shared log files.
void SetLogTap(std::function<void(const char* pszMessage)> fnTap);
}  // namespace test

}  // namespace quarnel
