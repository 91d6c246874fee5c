/*
 * Sets up two formatted drives, a started block store, the arbiter and a running read engine for
 * each test, and takes them down again. Tests write blocks straight into the store, open channels
 * on them and poll for delivery; each block fetched leads to a request for the next one. The
 * worker runs on its own thread, so tests steer it from outside: by holding the arbiter, by
 * counting wakes, or by stopping reads at a gate. The hooks installed at set-up refer to the
 * fixture and have to be removed before it goes.
 */
#include "read_engine_fixture.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "common/geometry.h"
#include "store/volume_layout.h"

namespace quarnel {
namespace testing {

namespace {

// Room for 8 track files beside the 1 GB that formatting leaves free.
constexpr uint64_t kDriveMB = 1024 + 8 * 128 + 64;

// Two hours after Stamp(0) on the same day, so blocks stamped by the clock and blocks stamped by
// hand fall within one day's query.
constexpr qplat::LocalTime kClockStart = {2024, 3, 9, 12, 0, 0};

}  // namespace

// The predicate runs before the deadline is looked at, so it is tried at least once even with a
// limit of zero. It is not called again after it has returned true, which lets Fetch pass one that
// takes a block.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto tEnd = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Stamp(3725) gives 11:02:05. Hours are not carried into the day, so iSecond has to stay from 0 to
// below 50400, which would be hour 24.
PACKED_TIME Stamp(int iSecond) {
  PACKED_TIME t = {};
  t.wYear = 2024;
  t.byMonth = 3;
  t.byDay = 9;
  t.byHour = static_cast<uint8_t>(10 + iSecond / 3600);
  t.byMinute = static_cast<uint8_t>(iSecond / 60 % 60);
  t.bySecond = static_cast<uint8_t>(iSecond % 60);
  return t;
}

ReadGate::ReadGate() {
  const std::shared_ptr<State> pState = m_pState;
  qplat::test::SetTestPointHook([pState](const char* pszPoint) {
    if (std::string(pszPoint) != "CBlockSys::ReadBlock--head read") return;
    std::unique_lock<std::mutex> lock(pState->mutex);
    // Counting under the lock gives each read its number. The read then waits until nLetGo has
    // reached that number, so a read let go in advance passes without stopping.
    const int nRead = ++pState->nAt;
    pState->cv.notify_all();
    pState->cv.wait(lock, [&] { return pState->nLetGo >= nRead; });
  });
}

ReadGate::~ReadGate() {
  // The gate opens before the hook goes: removing the hook would not wake a read already waiting
  // in it, and the worker would stay stuck there.
  LetGo(std::numeric_limits<int>::max());
  qplat::test::SetTestPointHook(nullptr);
}

bool ReadGate::WaitAt(int nRead) {
  std::unique_lock<std::mutex> lock(m_pState->mutex);
  return m_pState->cv.wait_for(lock, std::chrono::seconds(60),
                               [&] { return m_pState->nAt >= nRead; });
}

// Sets a mark and adds nothing to the one before: after LetGo(3), reads 1 to 3 pass and the fourth
// stops.
void ReadGate::LetGo(int nReads) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->nLetGo = nReads;
  m_pState->cv.notify_all();
}

void ReadEngineTest::SetUp() {
  m_pDrives = std::make_unique<TestDrives>(2, kDriveMB);
  for (int i = 0; i < m_pDrives->Count(); ++i) {
    ASSERT_TRUE(FormatAndWait(m_pDrives->DiskNumber(i)));
  }
  qplat::test::UseFakeClock(1000, kClockStart);
  qplat::test::UseCachedReadsOnly(!m_bSkipsTheCache);
  // The worker has no pause of its own; with the arbiter held every round
  // ends in a timed-out wait for it.
  qplat::test::SetWakeHook([this] { ++m_nWakes; });
  qplat::test::SetDebugOutputHook([this](const char* pszText) {
    std::lock_guard<std::mutex> lock(m_debugMutex);
    m_vDebug.emplace_back(pszText);
  });
  const uint32_t aDisks[2] = {m_pDrives->DiskNumber(0), m_pDrives->DiskNumber(1)};
  ASSERT_EQ(1, m_blockSys.StartUp(aDisks, 2));
  // Set only once StartUp has succeeded, since TearDown also runs after a failed assertion here
  // and must not shut down a store that never started.
  m_bStoreStarted = true;
  m_pJudger = std::make_unique<CJudger>(&m_blockSys);
  ASSERT_EQ('E', m_pJudger->fnGetCurrentDisk());
  m_vData.assign(kMaxBlockPayload, 0);
  StartEngine(kMaxBlockPayload);
}

// The order matters. The arbiter is given back first, then the worker stops, and only then do the
// channels go, because queued tasks point to them. The arbiter and the store, which the engine
// uses, outlast it.
void ReadEngineTest::TearDown() {
  qplat::test::ClearFaults();
  ReleaseWriter();
  StopEngine();
  for (auto& pNode : m_vNodes) pNode.reset();
  m_pJudger.reset();
  if (m_bStoreStarted) m_blockSys.ShutDown();
  qplat::test::SetDebugOutputHook(nullptr);
  qplat::test::SetWakeHook(nullptr);
  qplat::test::UseRealClock();
  qplat::test::UseCachedReadsOnly(false);
  m_pDrives.reset();
}

void ReadEngineTest::StartEngine(uint32_t dwBufSize) {
  StopEngine();
  m_pTasks = std::make_unique<CRTasks>(&m_blockSys, dwBufSize, m_pJudger.get());
  ASSERT_EQ(1, m_pTasks->fnStart());
}

void ReadEngineTest::StopEngine() {
  if (m_pTasks == nullptr) return;
  EXPECT_EQ(1, m_pTasks->fnStop());
  m_pTasks.reset();
}

void ReadEngineTest::WriteBlock(uint32_t dwChannel, int iFrom, int iTo, uint8_t byFill,
                                uint32_t dwLength) {
  std::vector<uint8_t> vSlot(kBlockSlotSize, 0);
  BLOCK_HEAD head = {};
  head.byDataType = 1;
  head.bySegmentStart = 0;
  head.tStart = Stamp(iFrom);
  head.tEnd = Stamp(iTo);
  head.dwID = dwChannel;
  head.dwDataLength = dwLength;
  std::memcpy(vSlot.data(), &head, sizeof head);
  // The payload starts right behind the head, so dwLength may be at most the slot size less the
  // head size.
  for (uint32_t i = 0; i < dwLength; ++i) vSlot[kBlockHeadSize + i] = PayloadByte(byFill, i);
  ASSERT_EQ(1, m_blockSys.WriteBlock(vSlot.data()));
  // Every block gets a write tick of its own.
  qplat::test::AdvanceClock(1000);
}

void ReadEngineTest::WriteBlocks(uint32_t dwChannel, int nBlocks, uint8_t byFirstFill) {
  for (int i = 0; i < nBlocks; ++i) {
    WriteBlock(dwChannel, 10 * i, 10 * i + 9, static_cast<uint8_t>(byFirstFill + i));
  }
}

void ReadEngineTest::WriteCameraRows(uint32_t dwFirstChannel, uint32_t nCameras, int nRows) {
  for (int i = 0; i < nRows; ++i) {
    // Cameras vary fastest, so their blocks are interleaved: with three cameras, blocks 0, 3 and 6
    // written here belong to the first.
    for (uint32_t k = 0; k < nCameras; ++k) {
      WriteBlock(dwFirstChannel + k, 10 * i, 10 * i + 9, RowFill(k, i));
    }
  }
}

std::vector<BLOCK_NODE> ReadEngineTest::StoredBlocks(uint32_t dwChannel) {
  BLOCK_NODE* pList = nullptr;
  std::vector<BLOCK_NODE> vBlocks;
  // The whole day: blocks of the write engine carry the clock's times.
  PACKED_TIME tDayStart = Stamp(0);
  tDayStart.byHour = 0;
  PACKED_TIME tDayEnd = Stamp(0);
  tDayEnd.byHour = 23;
  EXPECT_EQ(0, m_blockSys.QueryBlocks(dwChannel, tDayStart, tDayEnd, &pList));
  // The nodes are copied before the list is freed, so pNext in the returned copies must not be
  // followed.
  for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) vBlocks.push_back(*p);
  FreeBlockList(pList);
  return vBlocks;
}

void ReadEngineTest::ChangeSlotBytes(uint32_t dwBlockID, uint32_t iOffset, uint32_t nBytes,
                                     const std::function<void(uint8_t*)>& fnChange) {
  const uint32_t nBlock = NumberOfBlockId(dwBlockID);
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "%c:\\DVRRec\\track%05u", LetterOfBlockId(dwBlockID),
                nBlock / kBlocksPerTrack);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenReadWrite);
  ASSERT_GT(iFile, 0) << szPath;
  // Block kBlocksPerTrack + 2 is slot 2 of track00001, at 2 << kSlotShift. The cast comes before
  // the shift so that the offset is computed in 64 bits.
  const int64_t iAt = (static_cast<int64_t>(nBlock % kBlocksPerTrack) << kSlotShift) + iOffset;
  std::vector<uint8_t> vBytes(nBytes);
  const int32_t nExpected = static_cast<int32_t>(nBytes);
  ASSERT_EQ(iAt, qplat::FileSeek(iFile, iAt, qplat::kSeekSet));
  ASSERT_EQ(nExpected, qplat::FileRead(iFile, vBytes.data(), nBytes));
  fnChange(vBytes.data());
  // Reading moved the file position on by nBytes, so it is set back to write over the same bytes.
  ASSERT_EQ(iAt, qplat::FileSeek(iFile, iAt, qplat::kSeekSet));
  ASSERT_EQ(nExpected, qplat::FileWrite(iFile, vBytes.data(), nBytes));
  qplat::FileClose(iFile);
}

void ReadEngineTest::OverwriteSlotTick(uint32_t dwBlockID) {
  ChangeSlotBytes(dwBlockID, offsetof(BLOCK_HEAD, dwTick), sizeof(uint32_t), [](uint8_t* pTick) {
    uint32_t dwTick = 0;
    std::memcpy(&dwTick, pTick, sizeof dwTick);
    dwTick += 0x10000;
    std::memcpy(pTick, &dwTick, sizeof dwTick);
  });
}

void ReadEngineTest::DamageSlotPayload(uint32_t dwBlockID) {
  // Flipping all bits is sure to change the byte. It lies 100 bytes into the payload, so the block
  // has to be longer than that; the head and its tick stay as they were.
  ChangeSlotBytes(dwBlockID, kBlockHeadSize + 100, 1, [](uint8_t* pByte) { *pByte ^= 0xFF; });
}

CReadNode* ReadEngineTest::Open(uint32_t dwChannel, int iFrom, int iTo) {
  m_vNodes.push_back(std::make_unique<CReadNode>(&m_blockSys, dwChannel, &m_readBuffers,
                                                 Stamp(iFrom), Stamp(iTo)));
  CReadNode* pNode = m_vNodes.back().get();
  RequestNext(pNode);
  return pNode;
}

bool ReadEngineTest::RequestNext(CReadNode* pNode) {
  uint32_t dwBlockID = 0;
  uint32_t dwTick = 0;
  if (!pNode->fnGetNextBlockID(&dwBlockID, &dwTick)) return false;
  EXPECT_EQ(1, m_pTasks->fnAddTask(dwBlockID, dwTick, pNode));
  return true;
}

bool ReadEngineTest::WaitWorkerInRead() {
  return WaitFor([&] {
    // A wait of zero that fails means the arbiter is taken. It does not tell by whom, so the test
    // must not hold it as the writer here.
    if (!m_pJudger->fnWaitFor(0)) return true;
    m_pJudger->fnRelease();
    return false;
  });
}

void ReadEngineTest::Close(CReadNode* pNode) {
  // Clearing the tasks also waits for a read in progress, which still delivers into the channel;
  // only after that may the channel be deleted.
  EXPECT_EQ(1, m_pTasks->fnClrTask2(pNode));
  for (auto& p : m_vNodes) {
    if (p.get() == pNode) p.reset();
  }
}

int ReadEngineTest::Fetch(CReadNode* pNode, DATA_BLOCK_INFO* pInfo,
                          std::chrono::milliseconds limit) {
  int iResult = RET_WAIT;
  WaitFor(
      [&] {
        iResult = pNode->fnGetDataBlock(m_vData.data(), pInfo);
        return iResult != RET_WAIT;
      },
      limit);
  // The next block is asked for only after a delivery, not at the end or when the limit ran out.
  // Each fetch overwrites m_vData, so HoldsPayload checks the latest block.
  if (iResult == RET_DATA) RequestNext(pNode);
  return iResult;
}

uint32_t ReadEngineTest::TakeAllAndAskAgain(CReadNode* pNode, std::vector<uint8_t>* pBuf) {
  uint32_t nTaken = 0;
  DATA_BLOCK_INFO info = {};
  while (pNode->fnGetDataBlock(pBuf->data(), &info) == RET_DATA) {
    ++nTaken;
    RequestNext(pNode);
  }
  return nTaken;
}

void ReadEngineTest::ExpectReadErrors(CReadNode* pNode, const std::vector<uint32_t>& vErrors) {
  for (size_t i = 0; i < vErrors.size(); ++i) {
    DATA_BLOCK_INFO info = {};
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(RET_DATA, Fetch(pNode, &info)) << "block " << i;
    EXPECT_EQ(vErrors[i], info.dwReadError) << "block " << i;
  }
}

bool ReadEngineTest::HoldsPayload(uint8_t byFill, uint32_t dwLength) const {
  // Blocks with different fills differ at every offset, so even one byte from the wrong block is
  // found.
  for (uint32_t i = 0; i < dwLength; ++i) {
    if (m_vData[i] != PayloadByte(byFill, i)) return false;
  }
  return true;
}

void ReadEngineTest::HoldWriter() {
  if (m_bHolding) return;
  ASSERT_EQ(1, m_pJudger->fnWaitFor(qplat::kInfinite));
  m_bHolding = true;
}

void ReadEngineTest::ReleaseWriter() {
  if (!m_bHolding) return;
  m_pJudger->fnRelease();
  m_bHolding = false;
}

void ReadEngineTest::WaitWorkerRounds(uint32_t nRounds) {
  const uint32_t nTarget = m_nWakes.load() + nRounds;
  ASSERT_TRUE(WaitFor([&] { return m_nWakes.load() >= nTarget; }));
}

}  // namespace testing
}  // namespace quarnel
