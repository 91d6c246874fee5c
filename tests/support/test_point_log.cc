/*
 * Registers a hook that appends the name of each point reached to a list under a mutex and then
 * wakes waiters. The queries take the same mutex and scan the whole list, so a count covers
 * everything since construction.
 */
#include "test_point_log.h"

#include <algorithm>
#include <chrono>

#include "platform/env.h"

namespace quarnel {
namespace testing {

TestPointLog::TestPointLog() {
  // The hook captures this local copy of the pointer and not the log itself, so a call that
  // outlasts the destructor still has a live record.
  const std::shared_ptr<Record> pRecord = m_pRecord;
  qplat::test::SetTestPointHook([pRecord](const char* pszPoint) {
    {
      std::lock_guard<std::mutex> lock(pRecord->mutex);
      pRecord->vPoints.emplace_back(pszPoint);
    }
    pRecord->cv.notify_all();
  });
}

TestPointLog::~TestPointLog() { qplat::test::SetTestPointHook(nullptr); }

int TestPointLog::CountLocked(const Record& record, const std::string& strPoint) {
  return static_cast<int>(std::count(record.vPoints.begin(), record.vPoints.end(), strPoint));
}

int TestPointLog::Count(const std::string& strPoint) const {
  std::lock_guard<std::mutex> lock(m_pRecord->mutex);
  return CountLocked(*m_pRecord, strPoint);
}

std::vector<std::string> TestPointLog::After(const std::string& strPrefix) const {
  std::lock_guard<std::mutex> lock(m_pRecord->mutex);
  std::vector<std::string> vRests;
  for (const std::string& strPoint : m_pRecord->vPoints) {
    // Searching back from position 0 can match only at the start; a name equal to the prefix
    // yields an empty string.
    if (strPoint.rfind(strPrefix, 0) == 0) vRests.push_back(strPoint.substr(strPrefix.size()));
  }
  return vRests;
}

bool TestPointLog::WaitForCount(const std::string& strPoint, int n) const {
  std::unique_lock<std::mutex> lock(m_pRecord->mutex);
  // The condition is tested before sleeping, so points reached before the call count too.
  return m_pRecord->cv.wait_for(lock, std::chrono::seconds(60),
                                [&] { return CountLocked(*m_pRecord, strPoint) >= n; });
}

}  // namespace testing
}  // namespace quarnel
