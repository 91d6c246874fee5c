#include "write/CWTasks.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "store/CJudger.h"
#include "common/block_buffer.h"
#include "common/geometry.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"
#include "write/CWriteNode.h"
#include "write/queue_size.h"

namespace quarnel {

namespace {

constexpr uint32_t kArbiterWaitMs = 10;
// A write that failed is offered again after this pause, so that a failing
// disk is not hammered.
constexpr uint32_t kRetryPauseMs = 10;
constexpr uint32_t kReaderTurnMs = 10;
constexpr uint32_t kCheckPassMs = 100;
constexpr uint32_t kCheckPeriod = 2048;       // passes while writing goes well
constexpr uint32_t kCheckPeriodShort = 128;   // passes after a failure
constexpr uint32_t kResumePauseMs = 20000;
// A transient failure (an index write-back, a disk change) costs one failed
// step; this many in a row means the block will not be written, and a stop
// or close that waited for it would wait for ever.
constexpr uint32_t kStuckSteps = 16;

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

uint32_t ChannelOfBlock(const uint8_t* pBlock) {
  return reinterpret_cast<const BLOCK_HEAD*>(pBlock)->dwID;
}

}  // namespace

CWTasks::CWTasks(CBlockSys* pBlockSys, uint32_t uMaxBlock, CJudger* pJudger,
                 uint32_t nQueueBlocks, uint32_t nQueueMaxBlocks, uint32_t nKeepBorrowedMs)
    : m_pJudger(pJudger),
      m_pBlockSys(pBlockSys),
      m_uMaxBlock(uMaxBlock),
      m_uSlotSize(uMaxBlock + kBlockHeadSize),
      m_nQueueBlocks(nQueueBlocks),
      m_nQueueMaxBlocks(nQueueMaxBlocks),
      m_nKeepBorrowedMs(nKeepBorrowedMs) {}

CWTasks::~CWTasks() = default;

bool CWTasks::QueueEmpty() const {
  qplat::LockHold hold(&m_lkQueue);
  return m_queue.Empty();
}

uint32_t CWTasks::QueueCapacity() const {
  qplat::LockHold hold(&m_lkQueue);
  return m_queue.Capacity();
}

uint32_t CWTasks::QueuedBlocks() const {
  qplat::LockHold hold(&m_lkQueue);
  return m_queue.Queued();
}

bool CWTasks::WriterStuck() const { return m_uFailedSteps.load() >= kStuckSteps; }

void CWTasks::CountLost(const char* pszWhere, uint32_t dwID) {
  ++m_dwLost;
  WriteLog(&g_oLogService, "%s--lost data,dwID=%u", pszWhere, dwID);
}

void CWTasks::SetDiskState(uint32_t bDiskOK) {
  qplat::LockHold hold(&m_lkQueue);
  if (bDiskOK && !m_bDiskOK.load()) {
    // Counted, not sampled: a failure and recovery between two looks of the
    // write thread still makes it reopen the disk.
    ++m_uResumeEpoch;
    m_bResuming = 1;
  }
  m_bDiskOK = bDiskOK;
  m_cvWork.SignalAll();
  m_cvRoom.SignalAll();
}

void CWTasks::StopThreads() {
  {
    qplat::LockHold hold(&m_lkQueue);
    m_bStop = 1;
    m_cvWork.SignalAll();
  }
  m_evStop.Set();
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
  m_evStop.Reset();
  m_bStop = 0;
}

int CWTasks::fnStart() {
  const uint32_t nWanted = m_nQueueBlocks != 0 ? m_nQueueBlocks : WriteQueueBlocks();
  const uint32_t nMost = m_nQueueMaxBlocks != 0 ? m_nQueueMaxBlocks : WriteQueueMaxBlocks(nWanted);
  m_dwLost = 0;
  m_uFailedSteps = 0;
  m_bResuming = 0;
  uint32_t nMade;
  {
    qplat::LockHold hold(&m_lkQueue);
    nMade = m_queue.Allocate(nWanted, kQueueBlocksFloor, m_uSlotSize);
    m_nChannelBuffers = 0;
    m_nBaseBuffers = nMade;
    m_nMostBuffers = std::max(nMost, nMade);
  }
  if (nMade == 0) {
    WriteLog(&g_oLogService, "CWTasks::fnStart----new buff fail");
    return 0;
  }
  if (nMade < nWanted) {
    WriteLog(&g_oLogService, "CWTasks::fnStart----write queue of %u blocks, %u asked for",
             nMade, nWanted);
  }
  m_hWriteThread = StartLogged([this] { return BLOCK_WRITE_Thread(this); },
                               "CWTasks::fnStart----CreateThread(BLOCK_WRITE_Thread)--fail----");
  if (m_hWriteThread) {
    m_hCheckThread = StartLogged([this] { return Check_Disk_Thread(this); },
                                 "CWTasks::fnStart----CreateThread(Check_Disk_Thread) fail----");
  }
  if (!m_hCheckThread) {
    // The write thread already runs on this engine; it must end first.
    if (m_hWriteThread) StopThreads();
    qplat::LockHold hold(&m_lkQueue);
    m_queue.Release();
    return 0;
  }
  // Refusal is harmless: the thread writes at normal priority.
  m_hWriteThread->RaisePriority();
  return 1;
}

int CWTasks::fnStop() {
  WriteLog(&g_oLogService, "fnStop--1");
  {
    // Blocks queued while the disks fail, or behind a block that cannot be
    // written, are not waited for.
    qplat::LockHold hold(&m_lkQueue);
    while (m_bDiskOK.load() && !m_queue.Empty() && !WriterStuck()) m_cvRoom.Wait();
  }
  WriteLog(&g_oLogService, "fnStop--2");
  StopThreads();
  qplat::LockHold hold(&m_lkQueue);
  while (!m_queue.Empty()) {
    CountLost("CWTasks::fnStop", ChannelOfBlock(m_queue.Front()));
    m_queue.PopFront();
  }
  m_queue.Release();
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
  fnAdoptChannel(pNode);
  return pNode;
}

void CWTasks::fnAdoptChannel(CWriteNode* pNode) {
  // Outside the lock: producers must not wait for an allocation.
  uint8_t* pBuf = NewBlockBuffer(m_uSlotSize);
  qplat::LockHold hold(&m_lkQueue);
  if (pBuf != nullptr && m_queue.Adopt(pBuf)) {
    ++m_nChannelBuffers;
    return;
  }
  WriteLog(&g_oLogService,
           "CWTasks::fnOpenChannel----no hand-over buffer for dwID=%u, the queue holds %u blocks",
           pNode->dwID, m_queue.Capacity());
}

int CWTasks::fnCloseChannel(CWriteNode* pNode) {
  if (pNode == nullptr) return 1;
  FlushOrCountLost(pNode, "CWTasks::fnCloseChannel");
  delete pNode;
  qplat::LockHold hold(&m_lkQueue);
  if (m_nChannelBuffers > 0) {
    --m_nChannelBuffers;
    m_queue.Shrink();
  }
  return 1;
}

void CWTasks::fnFlushAtStop(CWriteNode* pNode) {
  FlushOrCountLost(pNode, "CWTasks::fnFlushAtStop");
}

void CWTasks::FlushOrCountLost(CWriteNode* pNode, const char* pszWhere) {
  if (fnFlushWait(pNode)) return;
  if (pNode->fnTakeBlock(nullptr, 1)) CountLost(pszWhere, pNode->dwID);
}

int CWTasks::fnInputWirteChannel(CWriteNode* pNode, const uint8_t* pBuf,
                                 uint32_t uBufLength, uint32_t dwType) {
  if (pNode == nullptr || pBuf == nullptr) {
    WriteLog(&g_oLogService, "fnInputWirteChannel----return false----hWCHandle=%p, pBuf=%p",
             static_cast<void*>(pNode), static_cast<const void*>(pBuf));
    return 0;
  }
  // While writing is off, or about to resume after a failure, a block made
  // of this input could only be dropped.
  if (!fnAcceptsInput()) return 0;
  if (pNode->fnInputData(pBuf, uBufLength, dwType)) return 1;
  // An empty block refuses only what fits in no block; handing it over would
  // change nothing and retrying would refuse again.
  if (pNode->IsEmpty()) return 0;
  fnBlockToBuff(pNode, 0, 0);
  return pNode->fnInputData(pBuf, uBufLength, dwType);
}

int CWTasks::fnFlushChannel(CWriteNode* pNode) {
  if (pNode == nullptr) return 1;
  bool bDropped = false;
  fnBlockToBuff(pNode, 1, 0, &bDropped);
  return bDropped ? 0 : 1;
}

bool CWTasks::HandOver(CWriteNode* pNode, int bFirst) {
  // An empty block needs no room: only its sequence mark changes.
  if (pNode->IsEmpty()) {
    pNode->fnTakeBlock(nullptr, bFirst);
    return true;
  }
  uint8_t* pFresh = m_queue.TakeFree();
  if (pFresh == nullptr) return false;
  Exchange(pNode, pFresh, bFirst);
  return true;
}

void CWTasks::Exchange(CWriteNode* pNode, uint8_t* pFresh, int bFirst) {
  m_queue.Push(pNode->fnSwapBlock(pFresh, bFirst));
  m_cvWork.Signal();
}

bool CWTasks::MayBorrow() const { return m_queue.Capacity() < m_nMostBuffers + m_nChannelBuffers; }

bool CWTasks::HasBorrowed() const {
  return m_queue.Capacity() > m_nBaseBuffers + m_nChannelBuffers;
}

void CWTasks::GiveBackBorrowed() {
  for (;;) {
    uint8_t* pBuf;
    {
      qplat::LockHold hold(&m_lkQueue);
      if (!HasBorrowed()) return;
      pBuf = m_queue.DetachFree();
    }
    if (pBuf == nullptr) return;
    qplat::BlockFree(pBuf);
  }
}

int CWTasks::fnBlockToBuff(CWriteNode* pNode, int bFirst, int bWait, bool* pbDropped) {
  bool bDropped = false;
  bool bBorrow;
  {
    qplat::LockHold hold(&m_lkQueue);
    if (HandOver(pNode, bFirst)) return 1;
    if (bWait) return 0;
    bBorrow = MayBorrow();
    if (!bBorrow) bDropped = pNode->fnTakeBlock(nullptr, bFirst) != 0;
  }
  if (bBorrow) {
    // The disk is behind: the queue grows rather than the block being lost.
    // A failed allocation leaves the drop to count and log.
    uint8_t* pSpare = NewBlockBuffer(m_uSlotSize);
    bool bHandedOver;
    {
      qplat::LockHold hold(&m_lkQueue);
      bHandedOver = HandOver(pNode, bFirst);
      if (!bHandedOver && pSpare != nullptr && MayBorrow() && m_queue.AddTaken()) {
        Exchange(pNode, pSpare, bFirst);
        pSpare = nullptr;
        bHandedOver = true;
      }
      if (!bHandedOver) bDropped = pNode->fnTakeBlock(nullptr, bFirst) != 0;
    }
    // Not needed after all (room came free) or over the most meanwhile.
    qplat::BlockFree(pSpare);
    if (bHandedOver) return 1;
  }
  // Counted and logged outside the lock, so that other cameras' hand-overs
  // do not wait for the log line.
  if (bDropped) {
    CountLost("fnBlockToBuff", pNode->dwID);
    if (pbDropped != nullptr) *pbDropped = true;
  }
  return 1;
}

int CWTasks::fnFlushWait(CWriteNode* pNode) {
  qplat::LockHold hold(&m_lkQueue);
  for (;;) {
    if (!m_bDiskOK.load() || WriterStuck()) return 0;
    if (HandOver(pNode, 1)) return 1;
    m_cvRoom.Wait();
  }
}

int CWTasks::fnWriteStep() {
  uint8_t* pBlock;
  {
    qplat::LockHold hold(&m_lkQueue);
    if (m_queue.Empty() || m_pBlockSys == nullptr) return 0;
    // Producers only add at the back: the front buffer stays put unlocked.
    pBlock = m_queue.Front();
  }
  int iStored = m_pBlockSys->WriteBlock(pBlock);
  if (!iStored && m_pBlockSys->WriteOK() == 0 && m_bDiskOK.load()) {
    SetDiskState(m_pBlockSys->ProbeDisks() ? 1 : 0);
    if (m_bDiskOK.load()) {
      const int bReady = m_pBlockSys->GetCurDiskState() == 1 ? m_pBlockSys->OpenCurDisk()
                                                             : m_pBlockSys->SwitchDisk(0);
      if (bReady) iStored = m_pBlockSys->WriteBlock(pBlock);
    }
  }
  qplat::LockHold hold(&m_lkQueue);
  if (!iStored) {
    // The block stays queued; the next step offers it again.
    ++m_uFailedSteps;
    m_cvRoom.SignalAll();
    return 0;
  }
  m_uFailedSteps = 0;
  m_queue.PopFront();
  m_cvRoom.SignalAll();
  return 1;
}

bool CWTasks::fnWriteBatch() {
  for (int i = 0; i < kBatchSteps; ++i) {
    if (!fnWriteStep()) return QueueEmpty();
    if (!m_bDiskOK.load()) break;
  }
  return true;
}

void CWTasks::fnWriteTurn() {
  bool bWritten = true;
  if (m_pJudger == nullptr) {
    // Without an arbiter there is nobody to take turns with.
    bWritten = fnWriteBatch();
  } else if (m_pJudger->fnWaitFor(kArbiterWaitMs)) {
    // Recording comes first: while a batch's worth of blocks still waits,
    // the writer keeps the disk, and readers have it when it catches up.
    do {
      bWritten = fnWriteBatch();
    } while (bWritten && m_bDiskOK.load() && !m_bStop.load() &&
             QueuedBlocks() >= static_cast<uint32_t>(kBatchSteps));
    m_pJudger->fnRelease();
    m_pJudger->fnLetWaitingThreadIn(kReaderTurnMs);
  }
  if (!bWritten) m_evStop.Pause(kRetryPauseMs);
}

void CWTasks::fnResume(uint32_t uEpoch) {
  if (m_evStop.Pause(kResumePauseMs)) return;
  if (m_pBlockSys != nullptr) m_pBlockSys->OpenCurDisk();
  qplat::LockHold hold(&m_lkQueue);
  // Another recovery during the pause asks for a pause of its own.
  if (m_uResumeEpoch == uEpoch) m_bResuming = 0;
}

uint32_t BLOCK_WRITE_Thread(CWTasks* pTasks) {
  uint32_t uSeenEpoch;
  {
    qplat::LockHold hold(&pTasks->m_lkQueue);
    uSeenEpoch = pTasks->m_uResumeEpoch;
  }
  // Since when the drained queue has held what it borrowed.
  bool bHolding = false;
  uint32_t dwHoldStart = 0;
  for (;;) {
    bool bResume = false;
    bool bGiveBack = false;
    {
      qplat::LockHold hold(&pTasks->m_lkQueue);
      while (!bGiveBack && !pTasks->m_bStop.load() && pTasks->m_uResumeEpoch == uSeenEpoch &&
             (!pTasks->m_bDiskOK.load() || pTasks->m_queue.Empty())) {
        if (!pTasks->HasBorrowed() || !pTasks->m_queue.Empty()) {
          pTasks->m_cvWork.Wait();
          continue;
        }
        // The disk has caught up: what a stall made the queue borrow goes
        // back once the queue has stayed empty for a while, however often
        // the thread is woken meanwhile.
        if (!bHolding) {
          bHolding = true;
          dwHoldStart = qplat::TickCount();
        }
        const uint32_t dwHeld = qplat::TickCount() - dwHoldStart;
        if (dwHeld >= pTasks->m_nKeepBorrowedMs) {
          bGiveBack = true;
        } else {
          (void)pTasks->m_cvWork.WaitFor(pTasks->m_nKeepBorrowedMs - dwHeld);
        }
      }
      bHolding = false;
      if (pTasks->m_bStop.load()) break;
      if (pTasks->m_uResumeEpoch != uSeenEpoch) {
        uSeenEpoch = pTasks->m_uResumeEpoch;
        bResume = true;
      }
    }
    // A resume that came with the time-out still runs.
    if (bGiveBack) pTasks->GiveBackBorrowed();
    if (bResume) {
      pTasks->fnResume(uSeenEpoch);
    } else if (!bGiveBack) {
      pTasks->fnWriteTurn();
    }
  }
  return 0;
}

uint32_t Check_Disk_Thread(CWTasks* pTasks) {
  pTasks->SetDiskState(1);
  uint32_t bLastState = 1;
  uint32_t uPeriod = kCheckPeriod;
  uint32_t uPass = 0;
  CBlockSys* pBlockSys = pTasks->m_pBlockSys;
  while (!pTasks->m_bStop.load()) {
    ++uPass;
    qplat::TestPoint("Check_Disk_Thread--pass");
    if (pBlockSys != nullptr && pBlockSys->WriteOK() == 0) uPeriod = kCheckPeriodShort;
    if (uPass % uPeriod != 0 || pBlockSys == nullptr) {
      pTasks->m_evStop.Pause(kCheckPassMs);
      continue;
    }
    const uint32_t bDiskOK = pBlockSys->ProbeDisks() ? 1 : 0;
    pTasks->SetDiskState(bDiskOK);
    qplat::TestPoint(bDiskOK ? "Check_Disk_Thread--write test passed"
                             : "Check_Disk_Thread--write test failed");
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
