// The job tables as a whole: disk numbers without a slot, and what the block
// store's start-up and shutdown do to running jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "log_capture.h"
#include "maintenance/maintenance.h"
#include "maintenance_fixture.h"
#include "platform/env.h"
#include "test_drives.h"

namespace quarnel {
namespace testing {
namespace {

// One maintenance call in a common shape, so that a single loop can check them all; calls without
// an output ignore pOut.
struct RefusedCall {
  const char* pszName;
  std::function<int(uint32_t nDisk, uint32_t* pOut)> fnCall;
  const char* pszFunction;  // the name its message starts with
};

class OutOfRangeDiskTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OutOfRangeDiskTest, IsRefusedByEveryFunction) {
  // FormatDisk and RecoverData are the jobs themselves, called here directly with a pointer to the
  // disk number: they have to check it too, not rely on the start functions.
  const RefusedCall aCalls[] = {
      {"format", [](uint32_t n, uint32_t*) { return StartFormat(n); }, "StartFormat"},
      {"format cancel", [](uint32_t n, uint32_t*) { return CancelFormat(n); }, "CancelFormat"},
      {"format progress", [](uint32_t n, uint32_t* p) { return GetFormatProgress(n, p); },
       "GetFormatProgress"},
      {"space", [](uint32_t n, uint32_t* p) { return GetFormatDiskSpace(n, p); },
       "GetFormatDiskSpace"},
      {"state check", [](uint32_t n, uint32_t*) { return CheckDiskState(n); }, "CheckDiskState"},
      {"data check", [](uint32_t n, uint32_t*) { return CheckData(n); }, "CheckData"},
      {"clear", [](uint32_t n, uint32_t*) { return ClearDiskDir(n); }, "ClearDiskDir"},
      {"recover", [](uint32_t n, uint32_t*) { return StartDataRecover(n); }, "StartDataRecover"},
      {"recover cancel", [](uint32_t n, uint32_t*) { return CancelRecover(n); }, "CancelRecover"},
      {"recover progress", [](uint32_t n, uint32_t* p) { return GetDataCheckProgress(n, p); },
       "GetDataCheckProgress"},
      {"format job", [](uint32_t n, uint32_t*) { return static_cast<int>(FormatDisk(&n)); },
       "FormatDisk"},
      {"recover job", [](uint32_t n, uint32_t*) { return static_cast<int>(RecoverData(&n)); },
       "RecoverData"},
  };
  const uint32_t nDisk = GetParam();
  const std::string strMessage = "----disk number " + std::to_string(nDisk) + " out of range";
  for (const RefusedCall& call : aCalls) {
    LogCapture log;
    uint32_t uOut = 7;
    EXPECT_EQ(0, call.fnCall(nDisk, &uOut)) << call.pszName;
    // Of the calls in the table these three have an output; a refusal sets it to 0 rather than
    // leaving the 7.
    if (call.pszName == std::string("format progress") ||
        call.pszName == std::string("space") ||
        call.pszName == std::string("recover progress")) {
      EXPECT_EQ(0u, uOut) << call.pszName;
    }
    // Exactly one line: the call stops at the range check, with no further failure logged from
    // work on a drive.
    ASSERT_EQ(1u, log.Lines().size()) << call.pszName;
    EXPECT_EQ(std::string(call.pszFunction) + strMessage, log.Lines()[0]) << call.pszName;
  }
  // Waits for a job that a failing case might have started; this fixture has no TearDown of its
  // own.
  JoinJobs();
}

// 24 to 29 have table slots but no drive letter.
INSTANTIATE_TEST_SUITE_P(Numbers, OutOfRangeDiskTest,
                         ::testing::Values(24u, 29u, 30u, 31u, 0xFFFFFFFFu));

class JobLifecycleTest : public ::testing::Test {
 protected:
  // Also clears the thread fault that the start-up reset test arms, before another test starts a
  // job.
  void TearDown() override {
    qplat::test::ClearFaults();
    JoinJobs();
  }
};

TEST_F(JobLifecycleTest, ShutdownWaitsForARunningFormatToEnd) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  LogGate gate(FailedTrackLine(nDisk, 2));
  ASSERT_TRUE(StartFormatHeldAtTrack(nDisk, 2, &gate));

  // Given while the job is held, so the job finds the cancel when it goes on.
  SignalMaintenanceCancel();
  // ReleaseMaintenanceJobs blocks until the job ends, and the job waits for gate.Open(), so
  // calling it on this thread would deadlock. The marker goes into the same list as the log lines,
  // which makes the order of the two events comparable.
  std::thread shutdown([&gate] {
    ReleaseMaintenanceJobs();
    gate.Mark("released");
  });
  gate.Open();
  shutdown.join();

  // The job ended (its last line logged) before the release came back.
  std::vector<std::string> vLines = gate.Lines();
  // Compares whole lines, not parts of them; both have to be found before their positions mean
  // anything.
  auto itExit = std::find(vLines.begin(), vLines.end(), "FormatDisk------bExit");
  auto itReleased = std::find(vLines.begin(), vLines.end(), "released");
  ASSERT_NE(vLines.end(), itExit);
  ASSERT_NE(vLines.end(), itReleased);
  EXPECT_LT(itExit, itReleased);
  EXPECT_TRUE(PlainFiles(nDisk).empty());

  // A shutdown's cancel does not mark the end seen: the host still reads 100.
  uint32_t uProgress = 0;
  EXPECT_EQ(1, GetFormatProgress(nDisk, &uProgress));
  EXPECT_EQ(100u, uProgress);
}

TEST_F(JobLifecycleTest, StartUpResetKeepsARunningJobReachable) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  LogGate gate(FailedTrackLine(nDisk, 1));
  ASSERT_TRUE(StartFormatHeldAtTrack(nDisk, 1, &gate));

  // Clears the progress state but has to keep hold of the running thread and its cancel signal, as
  // the steps below check.
  ResetMaintenanceJobs();
  uint32_t uProgress = 7;
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));  // finished 1 after the reset
  EXPECT_EQ(0u, uProgress);
  // No second job on the same disk, and the running one can still be stopped.
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  // Gives 1 without a new thread: had one been tried, the armed fault would have made this 0.
  EXPECT_EQ(1, StartFormat(nDisk));
  SignalMaintenanceCancel();
  gate.Open();
  ReleaseMaintenanceJobs();
  EXPECT_TRUE(gate.Contains("FormatDisk------bExit"));
  EXPECT_FALSE(qplat::FileExists("E:\\DVRRec\\trackindex"));
}

TEST_F(JobLifecycleTest, ResetAfterJobsEndedClearsProgress) {
  TestDrives drives(1, 0);
  const uint32_t nDisk = drives.DiskNumber(0);
  // The plain drive has no index, so the job soon ends. Its end is not queried before the reset,
  // which therefore has an unseen 100 to discard.
  ASSERT_EQ(1, StartDataRecover(nDisk));
  JoinJobs();
  ResetMaintenanceJobs();
  uint32_t uProgress = 7;
  EXPECT_EQ(0, GetDataCheckProgress(nDisk, &uProgress));
  EXPECT_EQ(0, GetFormatProgress(nDisk, &uProgress));
  // Jobs start again after a reset.
  EXPECT_EQ(1, StartDataRecover(nDisk));
  JoinJobs();
  EXPECT_EQ(1, GetDataCheckProgress(nDisk, &uProgress));
  EXPECT_EQ(100u, uProgress);
}

TEST_F(JobLifecycleTest, JobsOfDifferentDisksRunSideBySide) {
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  TestDrives drives(3, 2049);
  // Started back to back without waiting, each on its own drive. Afterwards each disk has its own
  // end to report and a complete volume, so the jobs must share neither progress nor files.
  for (int i = 0; i < drives.Count(); ++i) ASSERT_EQ(1, StartFormat(drives.DiskNumber(i)));
  JoinJobs();
  for (int i = 0; i < drives.Count(); ++i) {
    uint32_t uProgress = 0;
    EXPECT_EQ(1, GetFormatProgress(drives.DiskNumber(i), &uProgress));
    EXPECT_EQ(100u, uProgress);
    EXPECT_EQ(1, CheckDiskState(drives.DiskNumber(i)));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
