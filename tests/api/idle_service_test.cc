// A started service with nothing to do must not spin: its only wake-ups are
// the disk check's periodic passes. The check thread's passes stand in for
// the clock; every other library thread must sleep through them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

constexpr uint32_t kCheckPassMs = 100;
constexpr uint32_t kPassesWatched = 300;
constexpr uint32_t kSpuriousWakesAllowed = 3;

class IdleService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::FormatAndWait(m_drives.DiskNumber(0)));
    qplat::test::SetSleepHook([this](uint32_t nMillis) {
      if (nMillis == kCheckPassMs) ++m_nCheckPasses;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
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
    qplat::test::SetSleepHook(nullptr);
  }

  void WaitPasses(uint32_t nPasses) {
    const uint32_t nTarget = m_nCheckPasses.load() + nPasses;
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_nCheckPasses.load() < nTarget && std::chrono::steady_clock::now() < tGiveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(m_nCheckPasses.load(), nTarget);
  }

  testing::TestDrives m_drives{1, 2100};
  std::atomic<uint32_t> m_nCheckPasses{0};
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
  {
    std::lock_guard<std::mutex> lock(m_pWakes->mutex);
    m_pWakes->mapWakes.clear();

  }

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
