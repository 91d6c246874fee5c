// The disk-check thread's rhythm, driven pass by pass through the sleep
// hook: the first write test after 2048 passes, the short period after a
// failure, and the long one again after the disks recover.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {
namespace testing {
namespace {

// The tap replaces the fixture's log capture: the events below are the
// check thread's messages, each counted once.
class DiskCheckTest : public EngineTest {
 protected:
  void SetUp() override {
    // The disk test fails from the first probe on.
    qplat::test::InjectFault(qplat::test::Call::kOpen, "disktest");
    quarnel::SetLogObserver([this](const char* pszLine) { OnLogLine(pszLine); });
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    quarnel::SetLogObserver(nullptr);
  }

  // Runs on the check thread when it logs the result of a changed test.
  void OnLogLine(const char* pszLine) {
    const char* pszResult = std::strstr(pszLine, "CheckDisk---IP-SAN---");
    if (pszResult == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkThread = std::this_thread::get_id();
    m_vEvents.push_back({std::strstr(pszResult, "write recover") != nullptr,
                         m_mapSleeps[m_checkThread]});
  }

  // Changes the disks' health between two passes of the check thread.
  void OnSleep(uint32_t nMillis) override {
    if (nMillis == 100) {
      std::lock_guard<std::mutex> lock(m_mutex);
      const std::thread::id self = std::this_thread::get_id();
      ++m_mapSleeps[self];
      if (self == m_checkThread && m_vEvents.size() != m_nSeenEvents) {
        m_nSeenEvents = m_vEvents.size();
        if (m_nSeenEvents == 2 && m_bFailAgain) qplat::test::InjectFault(qplat::test::Call::kOpen, "disktest");
      }
      if (self == m_checkThread && m_nSeenEvents == 1 && !m_bHoldFailure && !m_bFaultCleared) {
        qplat::test::ClearFaults();
        m_bFaultCleared = true;
      }
    }
    EngineTest::OnSleep(nMillis);
  }

  struct Event {
    bool bRecover;
    uint32_t nSleepsBefore;  // the check thread's 100 ms sleeps until then
  };

  std::mutex m_mutex;
  std::map<std::thread::id, uint32_t> m_mapSleeps;
  std::thread::id m_checkThread;
  std::vector<Event> m_vEvents;
  size_t m_nSeenEvents = 0;
  bool m_bFailAgain = true;
  bool m_bHoldFailure = false;  // keeps the disks failing until the test lets go
  bool m_bFaultCleared = false;
};

// The disks fail until the test lets go; the writer's pause before it
// resumes is held until the test lets go of that too.
class DiskRecoveryTest : public DiskCheckTest {
 protected:
  DiskRecoveryTest() {
    m_bFailAgain = false;
    m_bHoldFailure = true;
  }

  void OnSleep(uint32_t nMillis) override {
    if (nMillis == kResumePauseMs) {
      std::unique_lock<std::mutex> lock(m_mutexResume);
      m_bInResumePause = true;
      m_cvResume.notify_all();
      m_cvResume.wait(lock, [this] { return !m_bHoldResume; });
    }
    DiskCheckTest::OnSleep(nMillis);
  }

  void LetResume() {
    std::lock_guard<std::mutex> lock(m_mutexResume);
    m_bHoldResume = false;
    m_cvResume.notify_all();
  }

  void TearDown() override {
    LetResume();
    DiskCheckTest::TearDown();
  }

  static constexpr uint32_t kResumePauseMs = 20000;
  std::mutex m_mutexResume;
  std::condition_variable m_cvResume;
  bool m_bHoldResume = true;
  bool m_bInResumePause = false;
};

TEST_F(DiskCheckTest, LogsEachChangeOnceAndRestoresLongPeriod) {
  ASSERT_TRUE(WaitUntil([this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vEvents.size() >= 3;
  }, std::chrono::seconds(60)));
  StopEngine();
  std::lock_guard<std::mutex> lock(m_mutex);
  ASSERT_EQ(3u, m_vEvents.size());
  // Pass 2048 tests and fails; the next multiple of 128 (pass 2176) passes;
  // the next test comes at pass 4096 again, not at 2304.
  EXPECT_FALSE(m_vEvents[0].bRecover);
  EXPECT_EQ(2047u, m_vEvents[0].nSleepsBefore);
  EXPECT_TRUE(m_vEvents[1].bRecover);
  EXPECT_EQ(2174u, m_vEvents[1].nSleepsBefore);
  EXPECT_FALSE(m_vEvents[2].bRecover);
  EXPECT_EQ(4093u, m_vEvents[2].nSleepsBefore);
}

// Until the writer has paused and reopened the disk, a block made of new
// input could only be dropped: the input is refused instead.
TEST_F(DiskRecoveryTest, InputIsRefusedUntilTheWriterResumes) {
  ASSERT_TRUE(WaitUntil([this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vEvents.size() == 1;
  }));
  CWriteNode* pNode = m_pTasks->fnOpenChannel(90, nullptr, 0);
  ASSERT_NE(nullptr, pNode);
  const uint8_t abyData[16] = {};
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, abyData, 16, 0));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHoldFailure = false;
  }
  ASSERT_TRUE(WaitUntil([this] {
    std::lock_guard<std::mutex> lock(m_mutexResume);
    return m_bInResumePause;
  }));
  EXPECT_EQ(1u, m_pTasks->fnDiskOK());
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, abyData, 16, 0));
  LetResume();
  ASSERT_TRUE(WaitUntil([this] { return m_pTasks->fnAcceptsInput(); }));
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, abyData, 16, 0));
  EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
  ASSERT_TRUE(WaitQueueEmpty());
  EXPECT_EQ(1u, StoredBlocks(90).size());
  EXPECT_EQ(0u, m_pTasks->fnGetLostCount());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
