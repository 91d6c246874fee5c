/*
 * Tests the path of a message through the service: WriteLog formats it into a pool buffer, shows
 * it to the observer and queues it, and the writer thread puts it into the file. Most tests
 * destroy the service before reading the file, because the destructor writes what is still queued.
 * Others park the writer to fill the queue, or remove it to see what the destructor does alone.
 * Failure cases check the return value of WriteLog, 1 for taken and 0 for dropped, and the debug
 * texts.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/CLogService.h"
#include "platform/env.h"
#include "tests/log/log_fixture.h"

namespace quarnel {
namespace testing {
namespace {

struct LineCase {
  const char* pszName;
  std::string strMessage;
  std::string strExpected;  // the file's text after the stamp
};

// A bare line feed becomes CR LF and an existing CR LF is not doubled. The closing CR LF is added
// regardless, so "a\nb\n" ends with an empty line. Bytes above 0x7F pass unchanged.
TEST_F(LogServiceTest, LineIsStampMessageAndCrLf) {
  const std::vector<LineCase> vCases = {
      {"plain", "abc", "abc\r\n"},
      {"line feeds", "a\nb\n", "a\r\nb\r\n\r\n"},
      {"own CR LF kept", "a\r\nb", "a\r\nb\r\n"},
      {"GBK bytes", "\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4\r\n"},
  };
  for (const LineCase& oCase : vCases) {
    SCOPED_TRACE(oCase.pszName);
    LogDir oDir;
    // Built by hand instead of with Start, because each case needs an empty folder of its own.
    auto pService = std::make_unique<CLogService>(1024, kTestPrefix, oDir.Dir(), 2000);
    EXPECT_EQ(1, WriteLog(pService.get(), "%s", oCase.strMessage.c_str()));
    pService.reset();
    EXPECT_EQ(kStartStamp + oCase.strExpected, oDir.Read(kFile1));
  }
}

TEST_F(LogServiceTest, FormatsPrintfArgumentsOnTheCallersThread) {
  auto pService = Start();
  EXPECT_EQ(1, WriteLog(pService.get(), "CReadNode::fnTimeSeek-----%d of %s", 7, "ten"));
  pService.reset();
  EXPECT_EQ(std::string(kStartStamp) + "CReadNode::fnTimeSeek-----7 of ten\r\n",
            m_oDir.Read(kFile1));
}

TEST_F(LogServiceTest, LongMessageIsCutTo1023Characters) {
  auto pService = Start();
  const std::string strLong(2000, 'x');
  EXPECT_EQ(1, WriteLog(pService.get(), "%s", strLong.c_str()));
  EXPECT_EQ(1, WriteLog(pService.get(), "next"));
  pService.reset();
  const std::vector<std::string> vLines = SplitCrLf(m_oDir.Read(kFile1));
  ASSERT_EQ(2u, vLines.size());
  EXPECT_EQ(1023u, vLines[0].size());
  // The limit includes the stamp of 21 characters (19 for date and time, 2 spaces), which leaves
  // 1002 for the message. CR LF is not part of the 1023, and the second line shows that it
  // survives the cut.
  EXPECT_EQ(kStartStamp + std::string(1023 - 21, 'x'), vLines[0]);
  EXPECT_EQ(std::string(kStartStamp) + "next", vLines[1]);
}

TEST_F(LogServiceTest, UsedUpPoolDropsTheMessage) {
  auto pService = Start(1024);
  int nTapped = 0;
  SetLogObserver([&nTapped](const char*) { ++nTapped; });
  // With the writer parked no buffer comes back, so exactly 1024 messages fit and the next one is
  // refused.
  ASSERT_TRUE(test::HoldLogWriter(pService.get(), true));
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(1, WriteLog(pService.get(), "line %d", i));
  EXPECT_EQ(0, WriteLog(pService.get(), "dropped"));
  // The observer isn't called for the dropped message. The count is taken before "after" is
  // logged, which would raise it.
  EXPECT_EQ(1024, nTapped);
  test::HoldLogWriter(pService.get(), false);
  // Buffers return to the pool as lines are written; without this wait the next WriteLog could
  // still find none free.
  ASSERT_TRUE(test::WaitLogWritten(pService.get(), 5000));
  EXPECT_EQ(1, WriteLog(pService.get(), "after"));
  pService.reset();

  const std::vector<std::string> vLines = SplitCrLf(m_oDir.Read(kFile1));
  ASSERT_EQ(1025u, vLines.size());
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(kStartStamp + ("line " + std::to_string(i)), vLines[i]);
  }
  EXPECT_EQ(std::string(kStartStamp) + "after", vLines[1024]);
}

TEST_F(LogServiceTest, LinesOfManyThreadsAllArriveInTheirOrder) {
  constexpr int kThreads = 8;
  // 8 * 100 = 800 lines against the 1024 buffers that Start asks for by default.
  constexpr int kLinesEach = 100;  // all fit in the pool: none may be dropped
  auto pService = Start();
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([&pService, t]() {
      for (int i = 0; i < kLinesEach; ++i) WriteLog(pService.get(), "t%d %d", t, i);
    });
  }
  // All callers must be finished before the service is destroyed.
  for (std::thread& oThread : vThreads) oThread.join();
  pService.reset();

  // The next number expected from each thread. Lines of different threads may mix freely, but
  // those of one thread must count up from 0 without gaps.
  std::vector<int> vNext(kThreads, 0);
  const std::vector<std::string> vLines = SplitCrLf(m_oDir.Read(kFile1));
  ASSERT_EQ(static_cast<size_t>(kThreads * kLinesEach), vLines.size());
  for (const std::string& strLine : vLines) {
    int t = -1, i = -1;
    // Skips the 21 characters of the stamp.
    ASSERT_EQ(2, std::sscanf(strLine.c_str() + 21, "t%d %d", &t, &i)) << strLine;
    // Guards the index into vNext below.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(vNext[t]++, i);
  }
}

TEST_F(LogServiceTest, DestructionWritesEveryQueuedLineAndMarksItsSteps) {
  DebugCapture oDebug;
  auto pService = Start();
  ASSERT_TRUE(test::HoldLogWriter(pService.get(), true));
  for (int i = 0; i < 500; ++i) WriteLog(pService.get(), "queued %d", i);
  pService.reset();  // the writer is still parked: the destructor lets it go

  EXPECT_EQ(500u, SplitCrLf(m_oDir.Read(kFile1)).size());
  const std::vector<std::string> vExpected = {
      "--lmq--Enter WriteLogThread---", "===Leave WriteLogThread close log file===",
      "===Leave WriteLogThread===", "===CLogService release by ~CLogService==="};
  // Compares the whole list, so an extra text fails too. The destructor's mark comes last, which
  // shows that it waits for the writer to leave.
  EXPECT_EQ(vExpected, oDebug.Texts());
}

TEST_F(LogServiceTest, DestructorWritesTheQueueOfAVanishedWriter) {
  DebugCapture oDebug;
  // The wait is cut to 50 ms, because no writer is left to answer the destructor. It then writes
  // the ten queued lines itself.
  auto pService = Start(1024, 50);
  ASSERT_TRUE(test::AbandonLogWriter(pService.get()));
  for (int i = 0; i < 10; ++i) WriteLog(pService.get(), "orphan %d", i);
  pService.reset();

  const std::vector<std::string> vLines = SplitCrLf(m_oDir.Read(kFile1));
  ASSERT_EQ(10u, vLines.size());
  EXPECT_EQ(std::string(kStartStamp) + "orphan 9", vLines[9]);
  EXPECT_FALSE(oDebug.Contains("===Leave WriteLogThread==="));
  EXPECT_TRUE(oDebug.Contains("===CLogService release by ~CLogService==="));
}

struct StartFailure {
  const char* pszName;
  qplat::test::Call eCall;
  const char* pszDebugText;
};

TEST_F(LogServiceTest, ServiceThatCannotStartLogsNothing) {
  const std::vector<StartFailure> vCases = {
      {"pool", qplat::test::Call::kAlloc, "--lmq--LogService-m_oDataBufManage.Initialize--Failed--"},
      {"thread", qplat::test::Call::kThreadStart, "--lmq--LogService-CreateThread--Failed--"},
  };
  for (const StartFailure& oCase : vCases) {
    SCOPED_TRACE(oCase.pszName);
    DebugCapture oDebug;
    // Armed just before the constructor and cleared right after, so that only the start of the
    // service meets the fault.
    qplat::test::InjectFault(oCase.eCall, "", 1);
    auto pService = Start();
    qplat::test::ClearFaults();
    EXPECT_TRUE(oDebug.Contains(oCase.pszDebugText));
    EXPECT_EQ(0, WriteLog(pService.get(), "nobody hears this"));
    pService.reset();
    // Even the log file must not be created. Both cases use the same folder, so this holds for the
    // first one when the second begins.
    EXPECT_TRUE(m_oDir.Names().empty());
    EXPECT_TRUE(oDebug.Contains("===CLogService release by ~CLogService==="));
  }
}

TEST_F(LogServiceTest, WriterEndsWhenTheFileCannotBeOpened) {
  DebugCapture oDebug;
  // The folder "missing" is never created, so opening 001 in it fails. The small pool of 4 makes
  // running out quick to reach.
  auto pService = std::make_unique<CLogService>(4, kTestPrefix, (std::filesystem::path(m_oDir.Path("missing")) / "").string(), 2000);
  // Once the writer has ended, no buffer is given back, which makes the count of four accepted
  // lines exact.
  ASSERT_TRUE(oDebug.WaitFor("\n===Leave WriteLogThread by Open Failed---001==="));
  // Lines are still taken until the pool is used up.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1, WriteLog(pService.get(), "unwritten"));
  EXPECT_EQ(0, WriteLog(pService.get(), "dropped"));
  pService.reset();
  EXPECT_TRUE(m_oDir.Names().empty());
  EXPECT_FALSE(oDebug.Contains("===Leave WriteLogThread==="));
}

TEST_F(LogServiceTest, TapSeesQueuedMessagesWithoutStamp) {
  auto pService = Start();
  std::vector<std::string> vTapped;
  SetLogObserver([&vTapped](const char* pszMessage) { vTapped.emplace_back(pszMessage); });
  WriteLog(pService.get(), "seen %d", 1);
  SetLogObserver(nullptr);
  WriteLog(pService.get(), "unseen");
  // Read without waiting for the writer: the observer runs inside WriteLog, before it returns.
  EXPECT_EQ(std::vector<std::string>{"seen 1"}, vTapped);
}

TEST_F(LogServiceTest, TapMayLogItself) {
  auto pService = Start();
  CLogService* pRaw = pService.get();
  SetLogObserver([pRaw](const char* pszMessage) {
    // The inner message reaches the observer as well; the test for "outer" stops the recursion
    // there. A plain lock held while the observer runs would hang this test.
    if (std::string(pszMessage) == "outer") WriteLog(pRaw, "inner");
  });
  EXPECT_EQ(1, WriteLog(pRaw, "outer"));
  SetLogObserver(nullptr);
  pService.reset();
  EXPECT_EQ(2u, SplitCrLf(m_oDir.Read(kFile1)).size());
}

TEST(GlobalLogServiceTest, WritesBesideTheExecutable) {
  const std::string strMessage = "GlobalLogServiceTest-----" + std::to_string(qplat::TickCount());
  ASSERT_EQ(1, WriteLog(&g_oLogService, "%s", strMessage.c_str()));
  // The global service can't be destroyed here to force its queue out, so the test waits instead.
  ASSERT_TRUE(test::WaitLogWritten(&g_oLogService, 5000));
  std::ifstream oIn(qplat::ExecutableDir() + "orvquarnel001.log", std::ios::binary);
  const std::string strText((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
  // The file may hold lines from other tests and earlier runs, so the message is searched for and
  // carries the tick count to tell it apart. The two leading spaces are the end of the stamp.
  EXPECT_NE(std::string::npos, strText.find("  " + strMessage + "\r\n"));
}

TEST(LastErrorTextTest, NamesCodeAndSystemText) {
  LogDir oDir;
  const std::string strMissing = oDir.Path("no-such-file");
  ASSERT_EQ(-1, qplat::FileOpen(strMissing.c_str(), qplat::kOpenRead));
  const uint32_t nCode = qplat::LastErrorCode();
  ASSERT_NE(0u, nCode);
  const std::string strText = qplat::SystemErrorText(nCode);
  ASSERT_FALSE(strText.empty());
  // The calls in between may have changed the last error, so the same failure is produced again
  // directly before its text is read.
  ASSERT_EQ(-1, qplat::FileOpen(strMissing.c_str(), qplat::kOpenRead));
  EXPECT_EQ("errID=" + std::to_string(nCode) + ", errMsg=" + strText, GetLastErrorText());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
