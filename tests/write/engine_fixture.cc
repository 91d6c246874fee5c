#include "engine_fixture.h"

#include <atomic>
#include <thread>

#include "common/geometry.h"

namespace quarnel {
namespace testing {

namespace {

// Room for 8 track files beside the 1 GB that formatting leaves free.
constexpr uint64_t kDriveMB = 1024 + 8 * 128 + 64;

}  // namespace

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
  pState->thread = std::thread([pState, fn] {
    fn();
    pState->bDone = true;
  });
}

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
  m_pTasks = std::make_unique<CWTasks>(&m_blockSys, kMaxBlockPayload, m_pJudger.get());
  ASSERT_EQ(1, m_pTasks->fnStart());
  m_bEngineRunning = true;
}

void EngineTest::TearDown() {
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
  ASSERT_TRUE(WaitUntil([this] { return m_pTasks->fnDiskOK() == 0; }));
}

CWriteNode* EngineTest::OpenWithData(uint32_t dwID, uint32_t uLength, uint32_t dwType) {
  CWriteNode* pNode = m_pTasks->fnOpenChannel(dwID, nullptr, 0);
  EXPECT_NE(nullptr, pNode);
  if (pNode == nullptr) return nullptr;
  const std::vector<uint8_t> vData(uLength, static_cast<uint8_t>(dwID));
  EXPECT_EQ(1, m_pTasks->fnInputWirteChannel(pNode, vData.data(), uLength, dwType));
  return pNode;
}

bool EngineTest::WaitQueueEmpty() {
  return WaitUntil([this] { return m_pTasks->QueueEmpty(); });
}

std::vector<BLOCK_NODE> EngineTest::StoredBlocks(uint32_t dwID) {
  const PACKED_TIME tFrom = {1990, 1, 1, 0, 0, 0, 0};
  const PACKED_TIME tTo = {2100, 12, 31, 23, 59, 59, 0};
  BLOCK_NODE* pList = nullptr;
  std::vector<BLOCK_NODE> vBlocks;
  if (m_blockSys.QueryBlocks(dwID, tFrom, tTo, &pList) != 0) return vBlocks;
  for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) vBlocks.push_back(*p);
  FreeBlockList(pList);
  return vBlocks;
}

}  // namespace testing
}  // namespace quarnel
