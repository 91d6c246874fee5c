// Collects the log lines this process queues while it lives.
#pragma once

#include <memory>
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
  // Shared with the observer: a thread that took the observer before this
  // capture ended may still be inside it afterwards.
  struct Captured {
    std::mutex mutex;
    std::vector<std::string> vLines;  // guarded by mutex
  };
  const std::shared_ptr<Captured> m_pLines = std::make_shared<Captured>();
};

}  // namespace testing
}  // namespace quarnel
