/*
 * Gives each log test its own folder, a fake clock with a known start and a way to log at a chosen
 * time. SetUp sets the clock before a test creates its service, so stamps are predictable, and
 * TearDown undoes the process-wide settings. The folder is a member of the fixture and outlives
 * TearDown and services held in the test body.
 */
#include "tests/log/log_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/env.h"

namespace quarnel {
namespace testing {

namespace fs = std::filesystem;

LogDir::LogDir() {
  std::random_device oRandom;
  for (;;) {
    // Beside the executable, where the log files of the library lie too.
    m_oDir = fs::path(qplat::ExecutableDir()) / ("quarnel-log-" + std::to_string(oRandom()));
    // Returns false when the folder already exists, and the loop then tries another number. Other
    // errors throw, so a folder that can't be created doesn't loop forever.
    if (fs::create_directory(m_oDir)) break;
  }
}

LogDir::~LogDir() {
  std::error_code ec;
  // The overload with an error code doesn't throw on file system errors, which would end the
  // program from a destructor. A folder that can't be removed is left behind.
  fs::remove_all(m_oDir, ec);
}

// Appending an empty path adds the separator.
std::string LogDir::Dir() const { return (m_oDir / "").string(); }

std::string LogDir::Path(const char* pszName) const { return (m_oDir / pszName).string(); }

bool LogDir::Exists(const char* pszName) const { return fs::exists(m_oDir / pszName); }

std::string LogDir::Read(const char* pszName) const {
  std::ifstream oIn(m_oDir / pszName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(oIn), std::istreambuf_iterator<char>());
}

std::string LogDir::Tail(const char* pszName, uint64_t nBytes) const {
  std::ifstream oIn(m_oDir / pszName, std::ios::binary);
  const uint64_t nSize = Size(pszName);
  // A file shorter than nBytes is read from its start: with 10 bytes and nBytes 100, the unsigned
  // 10 - 100 would wrap to a huge offset.
  oIn.seekg(static_cast<std::streamoff>(nSize > nBytes ? nSize - nBytes : 0));
  return std::string(std::istreambuf_iterator<char>(oIn), std::istreambuf_iterator<char>());
}

uint64_t LogDir::Size(const char* pszName) const { return fs::file_size(m_oDir / pszName); }

void LogDir::Write(const char* pszName, const std::string& strContent) const {
  std::ofstream oOut(m_oDir / pszName, std::ios::binary | std::ios::trunc);
  oOut << strContent;
}

// The order is whatever the directory iterator gives; sort before comparing with a list.
std::vector<std::string> LogDir::Names() const {
  std::vector<std::string> vNames;
  for (const fs::directory_entry& oEntry : fs::directory_iterator(m_oDir)) {
    vNames.push_back(oEntry.path().filename().string());
  }
  return vNames;
}

std::vector<std::string> SplitCrLf(const std::string& strText) {
  std::vector<std::string> vLines;
  size_t iStart = 0;
  // Steps over both bytes of each CR LF. "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives
  // just "a" and empty text gives no lines.
  for (size_t iEnd; (iEnd = strText.find("\r\n", iStart)) != std::string::npos; iStart = iEnd + 2) {
    vLines.push_back(strText.substr(iStart, iEnd - iStart));
  }
  if (iStart < strText.size()) vLines.push_back(strText.substr(iStart));
  return vLines;
}

void LogServiceTest::SetUp() {
  qplat::LocalTime tStart;
  tStart.wYear = 2010;
  tStart.byMonth = 3;
  tStart.byDay = 4;
  tStart.byHour = 5;
  tStart.byMinute = 6;
  tStart.bySecond = 7;
  qplat::test::UseFakeClock(1000, tStart);
}

// Observer, faults and clock are shared by the whole process and would leak into the next test.
void LogServiceTest::TearDown() {
  SetLogObserver(nullptr);
  qplat::test::ClearFaults();
  qplat::test::UseRealClock();
}

std::unique_ptr<CLogService> LogServiceTest::Start(uint32_t nBuffers, uint32_t nStopWaitMillis) {
  return std::make_unique<CLogService>(nBuffers, kTestPrefix, m_oDir.Dir(), nStopWaitMillis);
}

void LogServiceTest::LogAfter(CLogService* pService, uint32_t nMillis, const char* pszMessage) {
  ASSERT_TRUE(test::HoldLogWriter(pService, true));
  qplat::test::AdvanceClock(nMillis);
  // The "%s" keeps percent signs in pszMessage from being read as format directives.
  ASSERT_EQ(1, WriteLog(pService, "%s", pszMessage));
  test::HoldLogWriter(pService, false);
  ASSERT_TRUE(test::WaitLogWritten(pService, 5000));
}

}  // namespace testing
}  // namespace quarnel
