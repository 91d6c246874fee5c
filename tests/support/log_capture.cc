#include "tests/support/log_capture.h"

#include "log/CLogService.h"

namespace quarnel {
namespace testing {

LogCapture::LogCapture() {
  SetLogObserver([this](const char* pszMessage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vLines.emplace_back(pszMessage);
  });
}

LogCapture::~LogCapture() { SetLogObserver(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vLines;
}

int LogCapture::Count(const std::string& strPart) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const std::string& strLine : m_vLines) {
    if (strLine.find(strPart) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vLines.clear();
}

}  // namespace testing
}  // namespace quarnel
