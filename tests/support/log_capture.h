// Collects the log lines this process queues while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quarnel {
namespace testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Lines that contain strPart.
  int Count(const std::string& strPart) const;
  bool Contains(const std::string& strPart) const { return Count(strPart) > 0; }
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_vLines;
};

}  // namespace testing
}  // namespace quarnel
