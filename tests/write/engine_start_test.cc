// A start that fails leaves no thread running on the engine and no queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/CJudger.h"
#include "common/geometry.h"
#include "platform/env.h"
#include "store/CBlockSys.h"
#include "tests/support/log_capture.h"
#include "write/CWTasks.h"

namespace quarnel {
namespace testing {
namespace {

struct StartFault {
  qplat::test::Call eCall;
  int nSkip;
  const char* pszMessage;
  bool bWriteThreadStopped;
};

class EngineStartTest : public ::testing::TestWithParam<StartFault> {
 protected:
  void TearDown() override { qplat::test::ClearFaults(); }
};

TEST_P(EngineStartTest, FailureIsLoggedAndUndone) {
  const StartFault& f = GetParam();
  LogCapture log;
  CBlockSys blockSys;
  CJudger judger(&blockSys);
  auto pTasks = std::make_unique<CWTasks>(&blockSys, kMaxBlockPayload, &judger);
  qplat::test::InjectFault(f.eCall, "", 1, f.nSkip);
  EXPECT_EQ(0, pTasks->fnStart());
  qplat::test::ClearFaults();
  EXPECT_EQ(1, log.Count(f.pszMessage));
  EXPECT_EQ(f.bWriteThreadStopped ? 1 : 0, log.Count("fnStop--4"));
  // Destroying the engine at once is safe only when no thread still uses it.
  pTasks.reset();

  // A later start on a fresh engine works.
  CWTasks tasks(&blockSys, kMaxBlockPayload, &judger);
  ASSERT_EQ(1, tasks.fnStart());
  EXPECT_EQ(1, tasks.fnStop());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineStartTest,
    ::testing::Values(
        StartFault{qplat::test::Call::kAlloc, 0, "CWTasks::fnStart----new buff fail", false},
        StartFault{qplat::test::Call::kThreadStart, 0,
                   "CWTasks::fnStart----CreateThread(BLOCK_WRITE_Thread)--fail----", false},
        StartFault{qplat::test::Call::kThreadStart, 1,
                   "CWTasks::fnStart----CreateThread(Check_Disk_Thread) fail----", true}));

}  // namespace
}  // namespace testing
}  // namespace quarnel
