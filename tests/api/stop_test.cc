// A service stop cancels the format and recovery jobs that run beside it,
// makes the index safe, and only then waits for a job that did not end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/CDiskGroup.h"
#include "maintenance_fixture.h"
#include "store/index_head_reader.h"
#include "store/volume_paths.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {
namespace {

uint32_t StoredClosedFlag(uint32_t nDisk) {
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  INDEX_HEAD head = {};
  IndexHeadRead read;
  if (!ReadIndexHead(szPath, &head, &read)) return 0;
  return head.bClosed;
}

TEST(ServiceStop, CancelsAndWaitsForARunningFormat) {
  TestDrives drives(2, 2100);
  const uint32_t nStoreDisk = drives.DiskNumber(0);
  const uint32_t nFormatDisk = drives.DiskNumber(1);
  ASSERT_TRUE(FormatAndWait(nStoreDisk));
  CDiskGroup group;
  unsigned int aDisks[1] = {nStoreDisk};
  ASSERT_EQ(group.LoadDiskArray(aDisks, 1), 1);
  ASSERT_EQ(group.ServiceStart(), 1);

  LogGate gate(FailedTrackLine(nFormatDisk, 2));
  ASSERT_TRUE(StartFormatHeldAtTrack(nFormatDisk, 2, &gate));
  std::atomic<bool> bDone{false};
  std::thread stop([&] {
    EXPECT_EQ(group.ServiceStop(), 1);
    gate.Mark("ServiceStop returned");
    bDone = true;
  });
  // Once the job did not end in time, the index is written back first...
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (StoredClosedFlag(nStoreDisk) != 1 && std::chrono::steady_clock::now() < tGiveUp) {
    std::this_thread::yield();
  }
  ASSERT_EQ(StoredClosedFlag(nStoreDisk), 1u);
  // ...and then the stop still waits for the held job.
  EXPECT_FALSE(bDone);
  gate.Open();
  stop.join();

  const std::vector<std::string> vLines = gate.Lines();
  const auto itExit = std::find(vLines.begin(), vLines.end(), "FormatDisk------bExit");
  const auto itReturned = std::find(vLines.begin(), vLines.end(), "ServiceStop returned");
  ASSERT_NE(itExit, vLines.end());
  ASSERT_NE(itReturned, vLines.end());
  EXPECT_LT(itExit - vLines.begin(), itReturned - vLines.begin());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
