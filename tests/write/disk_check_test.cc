// The disk-check thread's rhythm, seen pass by pass through its test
// points: the first write test at pass 2048, one every 128 passes after a
// failure, and one every 2048 again after the disks recover.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine_fixture.h"
#include "platform/env.h"

namespace quarnel {
namespace testing {
namespace {

class DiskCheckTest : public EngineTest {
 protected:
  void SetUp() override {
    // The disk test fails from the first probe on.
    qplat::test::InjectFault(qplat::test::Call::kOpen, "disktest");
    qplat::test::SetTestPointHook([this](const char* pszPoint) { OnPoint(pszPoint); });
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    qplat::test::SetTestPointHook(nullptr);
  }

  struct WriteTest {
    uint32_t nPass;  // the check thread's pass that made it, from 1
    bool bPassed;
  };

  // What the disks do after write test number nTest (from 1); runs on the
  // check thread, so the change comes before its next pass.
  virtual void AfterWriteTest(size_t /*nTest*/) {}

  // Waits until the check thread has made nTests write tests.
  bool WaitForWriteTests(size_t nTests) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvTested.wait_for(lock, std::chrono::seconds(60),
                               [&] { return m_vTests.size() >= nTests; });
  }

  std::vector<WriteTest> WriteTests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vTests;
  }

 private:
  void OnPoint(const char* pszPoint) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::strcmp(pszPoint, "Check_Disk_Thread--pass") == 0) {
      ++m_nPasses;
      return;
    }
    const bool bPassed = std::strcmp(pszPoint, "Check_Disk_Thread--write test passed") == 0;
    if (!bPassed && std::strcmp(pszPoint, "Check_Disk_Thread--write test failed") != 0) return;
    m_vTests.push_back({m_nPasses, bPassed});
    const size_t nTest = m_vTests.size();
    m_cvTested.notify_all();
    lock.unlock();
    AfterWriteTest(nTest);
  }

  std::mutex m_mutex;
  std::condition_variable m_cvTested;
  uint32_t m_nPasses = 0;
  std::vector<WriteTest> m_vTests;
};

// The disks recover after the first failed test and fail again after the
// test that found them recovered.
class DiskRhythmTest : public DiskCheckTest {
 protected:
  void AfterWriteTest(size_t nTest) override {
    if (nTest == 1) qplat::test::ClearFaults();
    if (nTest == 2) qplat::test::InjectFault(qplat::test::Call::kOpen, "disktest");
  }
};

TEST_F(DiskRhythmTest, ShortPeriodAfterAFailureLongOneAfterRecovery) {
  ASSERT_TRUE(WaitForWriteTests(3));
  StopEngine();
  // Pass 2048 tests and fails; the next multiple of 128 (pass 2176) finds
  // the disks recovered; the next test comes at pass 4096, not at 2304.
  const WriteTest aExpected[] = {{2048, false}, {2176, true}, {4096, false}};
  const std::vector<WriteTest> vTests = WriteTests();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(aExpected[i].nPass, vTests[i].nPass) << "write test " << i + 1;
    EXPECT_EQ(aExpected[i].bPassed, vTests[i].bPassed) << "write test " << i + 1;
  }
  // Each change of the result is logged once; a test that finds what the
  // last one found is not logged.
  EXPECT_EQ(1, m_log.Count("CheckDisk---IP-SAN---write recover"));
  EXPECT_EQ(2, m_log.Count("CheckDisk---IP-SAN---write failed"));
}

// The disks fail until the test lets go; the writer's pause before it
// resumes is held until the test lets go of that too.
class DiskRecoveryTest : public DiskCheckTest {
 protected:
  void OnSleep(uint32_t nMillis) override {
    if (nMillis == kResumePauseMs) {
      std::unique_lock<std::mutex> lock(m_mutexResume);
      m_bInResumePause = true;
      m_cvResume.notify_all();
      m_cvResume.wait(lock, [this] { return !m_bHoldResume; });
    }
    DiskCheckTest::OnSleep(nMillis);
  }

  bool WaitInResumePause() {
    std::unique_lock<std::mutex> lock(m_mutexResume);
    return m_cvResume.wait_for(lock, std::chrono::seconds(20), [this] { return m_bInResumePause; });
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

// Until the writer has paused and reopened the disk, a block made of new
// input could only be dropped: the input is refused instead.
TEST_F(DiskRecoveryTest, InputIsRefusedUntilTheWriterResumes) {
  ASSERT_TRUE(WaitForWriteTests(1));
  CWriteNode* pNode = m_pTasks->fnOpenChannel(90, nullptr, 0);
  ASSERT_NE(nullptr, pNode);
  const uint8_t abyData[16] = {};
  EXPECT_EQ(0, m_pTasks->fnInputWirteChannel(pNode, abyData, 16, 0));
  qplat::test::ClearFaults();
  ASSERT_TRUE(WaitInResumePause());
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
