// A temporary folder for one test's log files, a log service writing into it
// under a fixed fake clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_capture.h"
#include "log/CLogService.h"

namespace quarnel {
namespace testing {

constexpr const char* kTestPrefix = "testlog";
constexpr const char* kFile1 = "testlog001.log";
constexpr const char* kFile2 = "testlog002.log";
// The fake clock's start: 2010-03-04 05:06:07.
constexpr const char* kStartStamp = "2010-03-04 05:06:07  ";

class LogDir {
 public:
  LogDir();
  ~LogDir();
  LogDir(const LogDir&) = delete;
  LogDir& operator=(const LogDir&) = delete;

  // The folder, ending with its separator.
  std::string Dir() const;
  std::string Path(const char* pszName) const;
  bool Exists(const char* pszName) const;
  // The whole file; "" when it is missing.
  std::string Read(const char* pszName) const;
  // The last nBytes of the file.
  std::string Tail(const char* pszName, uint64_t nBytes) const;
  uint64_t Size(const char* pszName) const;
  void Write(const char* pszName, const std::string& strContent) const;
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path m_oDir;
};

// The file's lines, split at CR LF; a last line without one is kept.
std::vector<std::string> SplitCrLf(const std::string& strText);

// Collects DebugOutput texts while it lives.
class LogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A service writing into m_oDir; the destructor waits nStopWaitMillis.
  std::unique_ptr<CLogService> Start(uint32_t nBuffers = 1024, uint32_t nStopWaitMillis = 2000);
  // Moves the clock while the writer is parked, then queues pszMessage and
  // waits until it is written: the writer sees the new time before it.
  void LogAfter(CLogService* pService, uint32_t nMillis, const char* pszMessage);

  LogDir m_oDir;
};

}  // namespace testing
}  // namespace quarnel
