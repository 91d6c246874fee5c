// Keeps the names of the test points reached while it lives, on any thread.
// Its record is shared with the hook, which a thread may still be in as the
// log ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel {
namespace testing {

class TestPointLog {
 public:
  TestPointLog();
  ~TestPointLog();
  TestPointLog(const TestPointLog&) = delete;
  TestPointLog& operator=(const TestPointLog&) = delete;

  // How often strPoint was reached.
  int Count(const std::string& strPoint) const;
  // Of every point reached whose name begins with strPrefix, the rest of
  // its name, in the order they were reached.
  std::vector<std::string> After(const std::string& strPrefix) const;
  // Whether strPoint was reached n times; the time-out only ends a hung test.
  bool WaitForCount(const std::string& strPoint, int n) const;

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> vPoints;  // guarded by mutex
  };
  // REQUIRES: pRecord->mutex held.
  static int CountLocked(const Record& record, const std::string& strPoint);

  const std::shared_ptr<Record> m_pRecord = std::make_shared<Record>();
};

}  // namespace testing
}  // namespace quarnel
