/*
 * Records debug output through a process-wide hook that is set on construction and removed on
 * destruction. The hook appends each text under the mutex and then wakes waiters, while the query
 * methods take the same mutex.
 */
#include "debug_capture.h"

#include <chrono>

#include "platform/env.h"

namespace quarnel {
namespace testing {

DebugCapture::DebugCapture() {
  qplat::test::SetDebugOutputHook([this](const char* pszText) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_vTexts.emplace_back(pszText);
    }
    m_cv.notify_all();
  });
}

DebugCapture::~DebugCapture() { qplat::test::SetDebugOutputHook(nullptr); }

std::vector<std::string> DebugCapture::Texts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vTexts;
}

bool DebugCapture::HoldsLocked(const std::string& strText) const {
  for (const std::string& s : m_vTexts) {
    // Whole texts are compared, not parts of them.
    if (s == strText) return true;
  }
  return false;
}

bool DebugCapture::Contains(const std::string& strText) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return HoldsLocked(strText);
}

bool DebugCapture::WaitFor(const std::string& strText) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested before the first wait, so a text that came earlier returns at once.
  return m_cv.wait_for(lock, std::chrono::seconds(5), [&]() { return HoldsLocked(strText); });
}

}  // namespace testing
}  // namespace quarnel
