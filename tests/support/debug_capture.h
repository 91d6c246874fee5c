// Collects the debugger-output texts of this process while it lives.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel {
namespace testing {

class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Texts() const;
  bool Contains(const std::string& strText) const;
  // Waits a few seconds at most for strText to come.
  bool WaitFor(const std::string& strText);

 private:
  // REQUIRES: m_mutex held.
  bool HoldsLocked(const std::string& strText) const;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_vTexts;  // guarded by m_mutex
};

}  // namespace testing
}  // namespace quarnel
