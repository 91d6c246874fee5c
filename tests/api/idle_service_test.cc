// A started service with nothing to do must not spin: its only wake-ups are
// the disk check's periodic passes. The check thread's passes, seen at its
// test point, stand in for the clock; every other library thread must sleep
// through them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "COrvQuarnel.h"
#include "log/CLogService.h"
#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace {

constexpr uint32_t kPassesWatched = 300;
constexpr uint32_t kSpuriousWakesAllowed = 3;

class IdleService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::FormatAndWait(m_drives.DiskNumber(0)));
    qplat::test::SetSleepHook(
        [](uint32_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    qplat::test::SetTestPointHook([this](const char* pszPoint) {
      if (std::strcmp(pszPoint, "Check_Disk_Thread--pass") != 0) return;
      std::lock_guard<std::mutex> lock(m_mutexPasses);
      ++m_nCheckPasses;
      if (m_bClearAtNextPass) {
        // Here, between a pass and the wake that begins the next one, so
        // that the tally holds exactly one wake of the check thread a pass.
        std::lock_guard<std::mutex> lockWakes(m_pWakes->mutex);
        m_pWakes->mapWakes.clear();
        m_bClearAtNextPass = false;
      }
      m_cvPass.notify_all();
    });
    // The log writer outlives the test and may be inside the hook as it is
    // removed: the tally it writes to outlives the test too.
    qplat::test::SetWakeHook([pWakes = m_pWakes] {
      std::lock_guard<std::mutex> lock(pWakes->mutex);
      ++pWakes->mapWakes[std::this_thread::get_id()];

    });
  }
  void TearDown() override {
    qplat::test::SetWakeHook(nullptr);
    qplat::test::SetTestPointHook(nullptr);
    qplat::test::SetSleepHook(nullptr);
  }

  void WaitPasses(uint32_t nPasses) {
    std::unique_lock<std::mutex> lock(m_mutexPasses);
    const uint32_t nTarget = m_nCheckPasses + nPasses;
    ASSERT_TRUE(m_cvPass.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return m_nCheckPasses >= nTarget; }));
  }
  // Clears the wake tally at the check thread's next pass and waits until
  // it has been cleared.
  void ClearWakesAtNextPass() {
    std::unique_lock<std::mutex> lock(m_mutexPasses);
    m_bClearAtNextPass = true;
    ASSERT_TRUE(m_cvPass.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return !m_bClearAtNextPass; }));
  }

  testing::TestDrives m_drives{1, 2100};
  std::mutex m_mutexPasses;
  std::condition_variable m_cvPass;
  uint32_t m_nCheckPasses = 0;  // guarded by m_mutexPasses
  bool m_bClearAtNextPass = false;  // guarded by m_mutexPasses
  struct Wakes {
    std::mutex mutex;
    std::map<std::thread::id, uint32_t> mapWakes;  // guarded by mutex

  };
  std::shared_ptr<Wakes> m_pWakes = std::make_shared<Wakes>();
};

TEST_F(IdleService, OnlyTheDiskCheckWakesWhileNothingHappens) {
  COrvQuarnel* pService = nullptr;
  ASSERT_EQ(fnNewClass(&pService), 1);
  unsigned int nDisk = m_drives.DiskNumber(0);
  ASSERT_EQ(pService->LoadDiskArray(&nDisk, 1), 1);
  ASSERT_EQ(pService->ServiceStart(), 1);
  // Let the start settle: its log lines written, every thread at rest.
  WaitPasses(10);
  ASSERT_TRUE(test::WaitLogWritten(&g_oLogService, 10000));
  WaitPasses(2);
  ClearWakesAtNextPass();

  WaitPasses(kPassesWatched);
  {
    std::lock_guard<std::mutex> lock(m_pWakes->mutex);
    uint32_t nOthers = 0;
    uint32_t nMost = 0;
    for (const auto& entry : m_pWakes->mapWakes) {
      nMost = std::max(nMost, entry.second);
      nOthers += entry.second;
    }
    nOthers -= nMost;
    // One thread, the check thread, woke once a pass. Condition variables
    // may wake a waiter without cause now and then (Windows' do); a thread
    // that polled would wake at least once a pass.
    EXPECT_GE(nMost, kPassesWatched);
    EXPECT_LE(nOthers, kSpuriousWakesAllowed);


  }
  EXPECT_EQ(pService->ServiceStop(), 1);
  EXPECT_EQ(fnDelClass(&pService), 1);
}

}  // namespace
}  // namespace quarnel
