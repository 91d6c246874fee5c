#include "write/CWTasks.h"

#include <functional>
#include <new>
#include <string>
#include <utility>

#include "api/CJudger.h"
#include "common/geometry.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "write/CWriteNode.h"

namespace quarnel {

namespace {

constexpr int32_t kQueueSlots = 2;
constexpr int kBatchSteps = 25;
constexpr uint32_t kArbiterWaitMs = 10;
constexpr uint32_t kWritingPassMs = 1;
constexpr uint32_t kIdlePassMs = 50;
constexpr uint32_t kCheckPassMs = 100;
constexpr uint32_t kCheckPeriod = 2048;       // passes while writing goes well
constexpr uint32_t kCheckPeriodShort = 128;   // passes after a failure
constexpr int kResumePausePasses = 200;       // of kCheckPassMs: 20 s
constexpr uint32_t kStopPollMs = 100;
constexpr uint32_t kFlushRetryMs = 1;
// A transient failure (an index write-back, a disk change) costs one failed
// step; this many in a row means the block will not be written, and a stop
// or close that waited for it would wait for ever.
constexpr uint32_t kStuckSteps = 16;

int32_t NextSlot(int32_t iSlot) { return (iSlot + 1) % kQueueSlots; }

// Starts a thread, or logs pszFailure with the system's reason and gives null.
std::unique_ptr<qplat::Thread> StartLogged(std::function<uint32_t()> fnBody,
                                           const char* pszFailure) {
  std::unique_ptr<qplat::Thread> pThread = qplat::StartThread(std::move(fnBody));
  if (!pThread) {
    const std::string strError = GetLastErrorText();
    WriteLog(&g_oLogService, "%s%s", pszFailure, strError.c_str());
  }
  return pThread;
}

}  // namespace

CWTasks::CWTasks(CBlockSys* pBlockSys, uint32_t uMaxBlock, CJudger* pJudger)
    : m_pJudger(pJudger),
      m_pBlockSys(pBlockSys),
      m_uMaxBlock(uMaxBlock),
      m_uSlotSize(uMaxBlock + kBlockHeadSize) {}

CWTasks::~CWTasks() = default;

uint8_t* CWTasks::Slot(int32_t iSlot) const {
  return m_pQueue + static_cast<size_t>(iSlot) * m_uSlotSize;
}

bool CWTasks::QueueEmpty() const { return m_iRead.load() == m_iWrite.load(); }

bool CWTasks::WriterStuck() const { return m_uFailedSteps.load() >= kStuckSteps; }

void CWTasks::FreeQueue() {
  qplat::MemFree(m_pQueue);
  m_pQueue = nullptr;
  m_iRead = 0;
  m_iWrite = 0;
}

void CWTasks::StopThreads() {
  m_bStop = 1;
  if (m_hWriteThread) {
    m_hWriteThread->Join();
    m_hWriteThread.reset();
  }
  WriteLog(&g_oLogService, "fnStop--3");
  if (m_hCheckThread) {
    m_hCheckThread->Join();
    m_hCheckThread.reset();
  }
  WriteLog(&g_oLogService, "fnStop--4");
  m_bStop = 0;
}

int CWTasks::fnStart() {
  m_uSlotSize = m_uMaxBlock + kBlockHeadSize;
  m_iRead = 0;
  m_iWrite = 0;
  m_dwLost = 0;
  m_uFailedSteps = 0;
  m_pQueue = static_cast<uint8_t*>(
      qplat::MemAlloc(static_cast<size_t>(m_uSlotSize) * kQueueSlots));
  if (m_pQueue == nullptr) {
    WriteLog(&g_oLogService, "CWTasks::fnStart----new buff fail");
    return 0;
  }
  m_hWriteThread = StartLogged([this] { return BLOCK_WRITE_Thread(this); },
                               "CWTasks::fnStart----CreateThread(BLOCK_WRITE_Thread)--fail----");
  if (!m_hWriteThread) {
    FreeQueue();
    return 0;
  }
  m_hCheckThread = StartLogged([this] { return Check_Disk_Thread(this); },
                               "CWTasks::fnStart----CreateThread(Check_Disk_Thread) fail----");
  if (!m_hCheckThread) {
    // The write thread already runs on this engine; it must end first.
    StopThreads();
    FreeQueue();
    return 0;
  }
  // Refusal is harmless: the thread writes at normal priority.
  m_hWriteThread->RaisePriority();
  return 1;
}

int CWTasks::fnStop() {
  WriteLog(&g_oLogService, "fnStop--1");
  // A block queued while the disks fail is not waited for: it goes with the
  // queue.
  while (m_bDiskOK.load() && !QueueEmpty() && !WriterStuck()) {
    qplat::Sleep(kStopPollMs);
  }
  WriteLog(&g_oLogService, "fnStop--2");
  StopThreads();
  FreeQueue();
  return 1;
}

CWriteNode* CWTasks::fnOpenChannel(uint32_t dwID, const uint8_t* pHead,
                                   uint32_t uHeadSize) {
  CWriteNode* pNode = new (std::nothrow) CWriteNode(dwID, m_uMaxBlock, pHead, uHeadSize);
  if (pNode == nullptr) return nullptr;
  if (!pNode->IsUsable()) {
    WriteLog(&g_oLogService,
             "CWTasks::fnOpenChannel----channel buffers not allocated, dwID=%u, uHeadSize=%u",
             dwID, uHeadSize);
    delete pNode;
    return nullptr;
  }
  return pNode;
}

int CWTasks::fnCloseChannel(CWriteNode* pNode) {
  if (pNode == nullptr) return 1;
  // Whatever the hand-over gave, the channel ends; a block that could not be
  // handed over is discarded with it.
  fnFlushWait(pNode);
  delete pNode;
  return 1;
}

int CWTasks::fnInputWirteChannel(CWriteNode* pNode, const uint8_t* pBuf,
                                 uint32_t uBufLength, uint32_t dwType) {
  if (pNode == nullptr || pBuf == nullptr) {
    WriteLog(&g_oLogService, "fnInputWirteChannel----return false----hWCHandle=%p, pBuf=%p",
             static_cast<void*>(pNode), static_cast<const void*>(pBuf));
    return 0;
  }
  if (!m_bDiskOK.load()) return 0;
  if (pNode->fnInputData(pBuf, uBufLength, dwType)) return 1;
  // An empty block refuses only what fits in no block; handing it over would
  // change nothing and retrying would refuse again.
  if (pNode->IsEmpty()) return 0;
  fnBlockToBuff(pNode, 0, 0);
  return pNode->fnInputData(pBuf, uBufLength, dwType);
}

int CWTasks::fnFlushChannel(CWriteNode* pNode) {
  if (pNode == nullptr) return 1;
  return fnBlockToBuff(pNode, 1, 0);
}

int CWTasks::fnBlockToBuff(CWriteNode* pNode, int bFirst, int bWait) {
  m_hMutex.WaitFor(qplat::kInfinite);
  int iResult = 1;
  const int32_t iWrite = m_iWrite.load();
  if (NextSlot(iWrite) != m_iRead.load()) {
    // The write thread never touches the slot at m_iWrite until the index
    // moves past it.
    if (pNode->fnTakeBlock(Slot(iWrite), bFirst)) m_iWrite = NextSlot(iWrite);
  } else if (!bWait) {
    if (pNode->fnTakeBlock(nullptr, bFirst)) {
      ++m_dwLost;
      WriteLog(&g_oLogService, "fnBlockToBuff--lost data,dwID=%u", pNode->dwID);
    }
  } else {
    iResult = 0;
  }
  m_hMutex.Release();
  return iResult;
}

int CWTasks::fnFlushWait(CWriteNode* pNode) {
  if (!m_bDiskOK.load()) return 0;
  while (!fnBlockToBuff(pNode, 1, 1)) {
    qplat::Sleep(kFlushRetryMs);
    if (!m_bDiskOK.load() || WriterStuck()) return 0;
  }
  return 1;
}

int CWTasks::fnWriteStep() {
  const int32_t iRead = m_iRead.load();
  if (iRead == m_iWrite.load() || m_pBlockSys == nullptr) return 0;
  uint8_t* pBlock = Slot(iRead);
  int iStored = m_pBlockSys->WriteBlock(pBlock);
  if (!iStored && m_pBlockSys->WriteOK() == 0 && m_bDiskOK.load()) {
    m_bDiskOK = m_pBlockSys->ProbeDisks() ? 1 : 0;
    if (m_bDiskOK.load()) {
      const int bReady = m_pBlockSys->GetCurDiskState() == 1 ? m_pBlockSys->OpenCurDisk()
                                                             : m_pBlockSys->SwitchDisk(0);
      if (bReady) iStored = m_pBlockSys->WriteBlock(pBlock);
    }
  }
  if (!iStored) {
    // The block stays queued; the next step offers it again.
    ++m_uFailedSteps;
    return 0;
  }
  m_uFailedSteps = 0;
  m_iRead = NextSlot(iRead);
  return 1;
}

void CWTasks::fnWriteBatch() {
  for (int i = 0; i < kBatchSteps; ++i) {
    if (!fnWriteStep() || !m_bDiskOK.load()) break;
  }
}

void CWTasks::fnPauseBeforeResume() {
  for (int i = 0; i < kResumePausePasses && !m_bStop.load(); ++i) {
    qplat::Sleep(kCheckPassMs);
  }
}

uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks) {
  uint32_t bLastState = pTasks->m_bDiskOK.load();
  while (!pTasks->m_bStop.load()) {
    const uint32_t bDiskOK = pTasks->m_bDiskOK.load();
    if (bDiskOK != bLastState) {
      bLastState = bDiskOK;
      if (bDiskOK) {
        pTasks->fnPauseBeforeResume();
        if (pTasks->m_pBlockSys != nullptr) pTasks->m_pBlockSys->OpenCurDisk();
      }
    }
    if (bDiskOK) {
      // Without an arbiter there is nobody to take turns with.
      CJudger* pJudger = pTasks->m_pJudger;
      if (pJudger == nullptr) {
        pTasks->fnWriteBatch();
      } else if (pJudger->fnWaitFor(kArbiterWaitMs)) {
        pTasks->fnWriteBatch();
        pJudger->fnRelease();
      }
    }
    qplat::Sleep(bDiskOK ? kWritingPassMs : kIdlePassMs);
  }
  return 0;
}

uint32_t Check_Disk_Thread(CWTasks* pTasks) {
  pTasks->m_bDiskOK = 1;
  uint32_t bLastState = 1;
  uint32_t uPeriod = kCheckPeriod;
  uint32_t uPass = 0;
  CBlockSys* pBlockSys = pTasks->m_pBlockSys;
  while (!pTasks->m_bStop.load()) {
    ++uPass;
    if (pBlockSys != nullptr && pBlockSys->WriteOK() == 0) uPeriod = kCheckPeriodShort;
    if (uPass % uPeriod != 0 || pBlockSys == nullptr) {
      qplat::Sleep(kCheckPassMs);
      continue;
    }
    const uint32_t bDiskOK = pBlockSys->ProbeDisks() ? 1 : 0;
    pTasks->m_bDiskOK = bDiskOK;
    if (bDiskOK != bLastState) {
      bLastState = bDiskOK;
      uPeriod = bDiskOK ? kCheckPeriod : kCheckPeriodShort;
      WriteLog(&g_oLogService, "CheckDisk---IP-SAN---%s",
               bDiskOK ? "write recover" : "write failed");
    }
  }
  return 0;
}

}  // namespace quarnel
