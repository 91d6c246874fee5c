/*
 * Builds a write engine on one freshly formatted test drive, takes it down again, and lets tests
 * stall the writer, fill its queue and read back what reached the disk. Setup runs from drive to
 * block store to arbiter to engine, as each is built on the one before, and teardown goes the
 * other way. The flags for held, running and started record how far things got, so teardown also
 * works after a setup that stopped early or a test that stopped the engine itself.
 */
#include "engine_fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "common/geometry.h"

namespace quarnel {
namespace testing {

namespace {

// Room for 8 track files beside the 1 GB that formatting leaves free.
constexpr uint64_t kDriveMB = 1024 + 8 * 128 + 64;

}  // namespace

// The predicate runs before the deadline is looked at, so it is tried at least once even with a
// zero limit.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto tEnd = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct Background::State {
  std::atomic<bool> bDone{false};
  std::thread thread;
};

Background::Background(std::function<void()> fn) : m_pState(std::make_shared<State>()) {
  State* pState = m_pState.get();
  // The raw pointer stays valid because the destructor joins the thread before the state is freed.
  pState->thread = std::thread([pState, fn] {
    fn();
    pState->bDone = true;
  });
}

// Blocks until fn returns, so whatever fn waits for, such as a held writer, must be let go before
// this object leaves scope.
Background::~Background() { m_pState->thread.join(); }

bool Background::Done() const { return m_pState->bDone.load(); }

bool Background::WaitDone(std::chrono::milliseconds limit) {
  return WaitUntil([this] { return Done(); }, limit);
}

void EngineTest::SetUp() {
  m_pDrives = std::make_unique<TestDrives>(1, kDriveMB);
  ASSERT_TRUE(FormatAndWait(m_pDrives->DiskNumber(0)));
  qplat::test::SetSleepHook([this](uint32_t nMillis) { OnSleep(nMillis); });
  const uint32_t uDisk = m_pDrives->DiskNumber(0);
  ASSERT_EQ(1, m_blockSys.StartUp(&uDisk, 1));
  m_bStoreStarted = true;
  m_pJudger = std::make_unique<CJudger>(&m_blockSys);
  m_pTasks = std::make_unique<CWTasks>(&m_blockSys, kMaxBlockPayload, m_pJudger.get(),
                                       QueueBlocks(), QueueMaxBlocks(), KeepBorrowedMs());
  ASSERT_EQ(1, m_pTasks->fnStart());
  m_bEngineRunning = true;
}

void EngineTest::TearDown() {
  // Faults and the arbiter go first, because fnStop waits for queued blocks to be written while
  // the disks work.
  qplat::test::ClearFaults();
  ReleaseWriter();
  StopEngine();
  m_pTasks.reset();
  m_pJudger.reset();
  if (m_bStoreStarted) m_blockSys.ShutDown();
  qplat::test::SetSleepHook(nullptr);
  m_pDrives.reset();
}

void EngineTest::OnSleep(uint32_t) {
  std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void EngineTest::HoldWriter() {
  if (m_bHolding) return;
  ASSERT_EQ(1, m_pJudger->fnWaitFor(qplat::kInfinite));
  m_bHolding = true;
}

void EngineTest::ReleaseWriter() {
  if (!m_bHolding) return;
  m_pJudger->fnRelease();
  m_bHolding = false;
}

void EngineTest::StopEngine() {
  if (!m_bEngineRunning) return;
  m_pTasks->fnStop();
  m_bEngineRunning = false;
}

void EngineTest::FailDiskTest() {
  qplat::test::InjectFault(qplat::test::Call::kOpen, "disktest");
  // The check thread clears the flag first, then logs.
  ASSERT_TRUE(WaitUntil([this] {
    // Waiting for the log line too lets a caller count or clear the log straight afterwards.
    return m_pTasks->fnDiskOK() == 0 && m_log.Contains("CheckDisk---IP-SAN---write failed");
  }));
}

CWriteNode* EngineTest::OpenWithData(uint32_t dwID, uint32_t uLength, uint32_t dwType) {
  CWriteNode* pNode = m_pTasks->fnOpenChannel(dwID, nullptr, 0);
  EXPECT_NE(nullptr, pNode);
  if (pNode == nullptr) return nullptr;
  const std::vector<uint8_t> vData(uLength, static_cast<uint8_t>(dwID));
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), uLength, dwType));
  return pNode;
}

CWriteNode* EngineTest::FillQueue(uint32_t dwID) {
  CWriteNode* pNode = OpenWithData(dwID);
  const std::vector<uint8_t> vData(1000, static_cast<uint8_t>(dwID));
  // With a base of 4 and this channel's own buffer the capacity is 5: four rounds flush and
  // refill, the fifth only flushes, leaving the channel empty. Another open channel would raise
  // the capacity and fail the check below.
  while (m_pTasks->QueuedBlocks() < m_pTasks->QueueCapacity()) {
    EXPECT_EQ(1, m_pTasks->fnFlushChannel(pNode));
    if (m_pTasks->QueuedBlocks() < m_pTasks->QueueCapacity()) {
      EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), 1000, 0));
    }
  }
  EXPECT_EQ(QueueBlocks() + 1, m_pTasks->QueuedBlocks());
  return pNode;
}

void EngineTest::CloseAll(const std::vector<CWriteNode*>& vNodes) {
  for (CWriteNode* pNode : vNodes) EXPECT_EQ(1, m_pTasks->fnCloseChannel(pNode));
}

bool EngineTest::WaitQueueEmpty() {
  return WaitUntil([this] { return m_pTasks->QueueEmpty(); });
}

std::vector<BLOCK_HEAD> EngineTest::StoredBlocks(uint32_t dwID) {
  std::vector<BLOCK_HEAD> vBlocks;
  for (uint32_t iTrack = 0;; ++iTrack) {
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "%c:\\DVRRec\\track%05u", m_pDrives->Letter(0), iTrack);
    const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
    // The first track number that does not open ends the scan and is the only way out of the loop.
    if (iFile <= 0) return vBlocks;
    for (uint32_t iSlot = 0; iSlot < kBlocksPerTrack; ++iSlot) {
      BLOCK_HEAD head;
      if (qplat::FileSeek(iFile, static_cast<int64_t>(iSlot) * kBlockSlotSize, qplat::kSeekSet) < 0 ||
          qplat::FileRead(iFile, &head, sizeof head) != static_cast<int32_t>(sizeof head)) {
        // A short read gives up this track only; its file is still closed and the next one is
        // tried.
        break;
      }
      if (head.byUsed == 1 && head.dwID == dwID) vBlocks.push_back(head);
    }
    qplat::FileClose(iFile);
  }
}

}  // namespace testing
}  // namespace quarnel
