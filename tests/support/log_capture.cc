/*
 * Copies each observed log message into a shared, mutex-guarded list that the query methods read.
 * The observer is set on construction and removed on destruction.
 */
#include "tests/support/log_capture.h"

#include "log/CLogService.h"

namespace quarnel {
namespace testing {

LogCapture::LogCapture() {
  // Captures the shared pointer by value, not this, so the list outlives the capture if a call is
  // still running.
  SetLogObserver([pLines = m_pLines](const char* pszMessage) {
    std::lock_guard<std::mutex> lock(pLines->mutex);
    pLines->vLines.emplace_back(pszMessage);
  });
}

LogCapture::~LogCapture() { SetLogObserver(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(m_pLines->mutex);
  return m_pLines->vLines;
}

int LogCapture::Count(const std::string& strPart) const {
  std::lock_guard<std::mutex> lock(m_pLines->mutex);
  int n = 0;
  for (const std::string& strLine : m_pLines->vLines) {
    // A line counts once however often it holds strPart.
    if (strLine.find(strPart) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_pLines->mutex);
  m_pLines->vLines.clear();
}

}  // namespace testing
}  // namespace quarnel
