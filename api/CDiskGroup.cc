#include "api/CDiskGroup.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "store/CJudger.h"
#include "common/geometry.h"
#include "log/CLogService.h"
#include "maintenance/maintenance.h"
#include "platform/env.h"
#include "read/CRTasks.h"
#include "read/CReadNode.h"
#include "write/CWTasks.h"
#include "write/CWriteNode.h"

namespace quarnel {

namespace {

constexpr uint32_t kMaxBlock = kMaxBlockPayload;
// How long a stop waits for cancelled format and recovery jobs to end before
// it writes the index back.
constexpr uint32_t kJobCancelWaitMs = 1000;

CWriteNode* WriteNodeOf(HWCHANNEL h) { return static_cast<CWriteNode*>(h); }
CReadNode* ReadNodeOf(HRCHANNEL h) { return static_cast<CReadNode*>(h); }

void DebugTrace(const char* pszText) { qplat::DebugOutput(pszText); }

}  // namespace

CDiskGroup::CDiskGroup() : m_readBuffers(kMaxBlock) {
  DebugTrace("CDiskGroup()");
  for (int32_t& iDisk : m_uDisk) iDisk = -1;
}

CDiskGroup::~CDiskGroup() {
  DebugTrace("~CDiskGroup()");
  // The engines' threads must end before their objects go.
  if (m_bwork) ServiceStop();
  delete m_rtasks;
  delete m_wtasks;
  delete m_judger;
}

int CDiskGroup::DiskCount() const {
  int nDisks = 0;
  for (int32_t iDisk : m_uDisk) {
    if (iDisk >= 0) ++nDisks;
  }
  return nDisks;
}

uint32_t CDiskGroup::WriteQueueCapacity() const {
  return m_wtasks != nullptr ? m_wtasks->QueueCapacity() : 0;
}

int CDiskGroup::fnDiskExist(unsigned int nDisk) {
  const char cLetter = LetterOfDisk(nDisk);
  if (nDisk > kHighestDiskNumber) {
    WriteLog(&g_oLogService, "fnDiskExist fail: disk(%c) not exist", cLetter);
    return 0;
  }
  char szRoot[8];
  snprintf(szRoot, sizeof szRoot, "%c:\\", cLetter);
  DebugTrace(szRoot);
  const qplat::DriveType eType = qplat::GetDriveType(szRoot);
  return eType == qplat::DriveType::kFixed || eType == qplat::DriveType::kRemote;
}

int CDiskGroup::LoadDiskArray(unsigned int* uDisk, int iNumber) {
  // A list of no entries may hold no first number to show.
  const unsigned int uFirst = uDisk != nullptr && iNumber > 0 ? uDisk[0] : 0u;
  char szTrace[128];
  snprintf(szTrace, sizeof szTrace,
           "\n########LoadDiskArray MAX_DISKS = %d; iNumber=%d; m_bwork=%d; uDisk[0]=%u\n",
           MAX_DISKS, iNumber, static_cast<int>(m_bwork.load()), uFirst);
  DebugTrace(szTrace);
  if (m_bwork) {
    WriteLog(&g_oLogService, "LoadDiskArray fail: server is working, please stop firstly");
    return 0;
  }
  if (uDisk == nullptr || iNumber < 0 || iNumber > MAX_DISKS) {
    WriteLog(&g_oLogService, "LoadDiskArray fail: param is error");
    return 0;
  }
  int32_t aLoaded[MAX_DISKS];
  int nLoaded = 0;
  for (int i = 0; i < iNumber; ++i) {
    const char cLetter = LetterOfDisk(uDisk[i]);
    if (!fnDiskExist(uDisk[i])) {
      WriteLog(&g_oLogService, "LoadDiskArray fail: disk(%c) is not exist", cLetter);
    } else if (std::find(aLoaded, aLoaded + nLoaded, static_cast<int32_t>(uDisk[i])) !=
               aLoaded + nLoaded) {
      // A second entry would hold a second, stale copy of the same index.
      WriteLog(&g_oLogService, "LoadDiskArray fail: disk(%c) is listed twice", cLetter);
    } else {
      aLoaded[nLoaded++] = static_cast<int32_t>(uDisk[i]);
    }
  }
  // A list that names no usable disk is refused and leaves the array as it was.
  if (nLoaded == 0) {
    WriteLog(&g_oLogService, "LoadDiskArray fail: no disk loaded");
    return 0;
  }
  for (int i = 0; i < MAX_DISKS; ++i) m_uDisk[i] = i < nLoaded ? aLoaded[i] : -1;
  DebugTrace("LoadDiskArray return TRUE");
  return 1;
}

void CDiskGroup::AbandonStart(bool bWriteEngineStarted) {
  delete m_rtasks;
  if (m_wtasks != nullptr && bWriteEngineStarted) m_wtasks->fnStop();
  delete m_wtasks;
  delete m_judger;
  m_rtasks = nullptr;
  m_wtasks = nullptr;
  m_judger = nullptr;
  StopBlockStore();
}

int CDiskGroup::StopBlockStore() {
  SignalMaintenanceCancel();
  // A job that saw its cancel ends within a track; one that does not end in
  // time is waited for once the index is safe.
  WaitMaintenanceJobsEnded(kJobCancelWaitMs);
  const int bShutDown = m_blockSys.ShutDown();
  ReleaseMaintenanceJobs();
  return bShutDown;
}

int CDiskGroup::SetReadOnly(bool bReadOnly) {
  if (m_bwork) return 0;
  m_blockSys.SetReadOnly(bReadOnly);
  return 1;
}

int CDiskGroup::ServiceStart() {
  DebugTrace("####ServiceStart--11");
  if (m_bwork) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----has being working");
    return 0;
  }
  DebugTrace("####ServiceStart--22");
  // A disk that fails its check is left out of this service; one bad disk
  // does not stop the others.
  uint32_t uDisks[MAX_DISKS];
  int nDisks = 0;
  for (int32_t iDisk : m_uDisk) {
    if (iDisk < 0) break;
    if (!CheckData(static_cast<uint32_t>(iDisk))) {
      WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----fnDiskDataVerify fail");
      WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----disk(%c) left out",
               LetterOfDisk(static_cast<uint32_t>(iDisk)));
      continue;
    }
    uDisks[nDisks++] = static_cast<uint32_t>(iDisk);
  }
  DebugTrace("####ServiceStart--33");
  // Jobs of an earlier service's disks are this service's no more.
  ResetMaintenanceJobs();
  if (!m_blockSys.StartUp(uDisks, nDisks)) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----StartUp fail");
    return 0;
  }
  DebugTrace("####ServiceStart--44");
  m_judger = new (std::nothrow) CJudger(&m_blockSys);
  if (m_judger == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----new CJudger fail");
    AbandonStart(false);
    return 0;
  }
  DebugTrace("####ServiceStart--55");
  const bool bReadOnly = m_blockSys.ReadOnly();
  m_wtasks = bReadOnly ? nullptr : new (std::nothrow) CWTasks(&m_blockSys, kMaxBlock, m_judger);
  if (m_wtasks == nullptr && !bReadOnly) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----new CWTasks fail");
    AbandonStart(false);
    return 0;
  }
  if (m_wtasks != nullptr && !m_wtasks->fnStart()) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----CWTasks->fnStart fail");
    AbandonStart(false);
    return 0;
  }
  {
    // Channels left open across a stop bring their hand-over buffers to the
    // new queue as new ones do. A read-only service takes no input on them.
    qplat::LockHold hold(&m_lkChannels);
    if (m_wtasks != nullptr) {
      for (CWriteNode* pNode : m_setWriteChannels) m_wtasks->fnAdoptChannel(pNode);
    }
  }
  DebugTrace("####ServiceStart--66");
  m_rtasks = new (std::nothrow) CRTasks(&m_blockSys, kMaxBlock, m_judger);
  if (m_rtasks == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----new CRTasks fail");
    AbandonStart(true);
    return 0;
  }
  if (!m_rtasks->fnStart()) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStart-----CRTasks->fnStart fail");
    AbandonStart(true);
    return 0;
  }
  DebugTrace("####ServiceStart--77");
  m_bwork = 1;
  return 1;
}

int CDiskGroup::ServiceStop() {
  if (!m_bwork) return 0;
  m_rtasks->fnStop();
  delete m_rtasks;
  m_rtasks = nullptr;
  {
    // Channels left open keep going after a later start; what they hold now
    // is stored (or counted as lost) before the engine goes. Under a
    // read-only service they hold nothing: the last stop stored it.
    qplat::LockHold hold(&m_lkChannels);
    if (m_wtasks != nullptr) {
      for (CWriteNode* pNode : m_setWriteChannels) m_wtasks->fnFlushAtStop(pNode);
    }
  }
  if (m_wtasks != nullptr) m_wtasks->fnStop();
  delete m_wtasks;
  m_wtasks = nullptr;
  delete m_judger;
  m_judger = nullptr;
  const int bShutDown = StopBlockStore();
  m_readBuffers.Release();
  m_bwork = 0;
  // Stopped all the same; the host learns that the stored index is behind.
  if (!bShutDown) {
    WriteLog(&g_oLogService, "CDiskGroup::ServiceStop-----ShutDown could not write the index back");
  }
  return bShutDown;
}

void CDiskGroup::GetLostDataCount(unsigned int* pCount) {
  if (pCount == nullptr) return;
  CWTasks* pTasks = m_wtasks;
  *pCount = pTasks != nullptr ? pTasks->fnGetLostCount() : 0;
}

int CDiskGroup::GetCurrentDisk(unsigned int* pDisk) {
  if (pDisk == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::GetCurrentDisk-----pDisk is null");
    return 0;
  }
  char cLetter = 0;
  if (m_blockSys.GetCurrentDisk(&cLetter) == 0) {
    *pDisk = static_cast<uint8_t>(cLetter);
    return 1;
  }
  *pDisk = 0;
  return 0;
}

int CDiskGroup::GetDiskArrayState(unsigned int* pCount, unsigned int* pState,
                                  unsigned int* pDisk) {
  return m_blockSys.GetDiskList(pCount, pState, pDisk);
}

HWCHANNEL CDiskGroup::OpenWriteChannel(unsigned int dwID, unsigned char* pHead,
                                       unsigned int uHeadSize) {
  if (!m_bwork) {
    WriteLog(&g_oLogService, "CDiskGroup::OpenWriteChannel ------!m_bwork return null");
    return nullptr;
  }
  if (m_wtasks == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::OpenWriteChannel ------read-only service return null");
    return nullptr;
  }
  CWriteNode* pNode = m_wtasks->fnOpenChannel(dwID, pHead, uHeadSize);
  if (pNode == nullptr) return nullptr;
  if (!ListChannel(&m_setWriteChannels, pNode, dwID)) {
    // Through the engine, which takes back the queue buffer the channel
    // brought; the channel holds no input yet.
    m_wtasks->fnCloseChannel(pNode);
    return nullptr;
  }
  return pNode;
}

template <typename Node>
bool CDiskGroup::ListChannel(ChannelSet<Node>* pSet, Node* pNode, uint32_t dwID) {
  qplat::LockHold hold(&m_lkChannels);
  try {
    pSet->insert(pNode);
  } catch (const std::bad_alloc&) {
    WriteLog(&g_oLogService, "CDiskGroup::ListChannel-----no memory, channel %u not opened",
             dwID);
    return false;
  }
  return true;
}

template <typename Node>
bool CDiskGroup::UnlistChannel(ChannelSet<Node>* pSet, Node* pNode) {
  qplat::LockHold hold(&m_lkChannels);
  return pSet->erase(pNode) == 1;
}

int CDiskGroup::CloseWriteChannel(HWCHANNEL hWCHandle) {
  CWriteNode* pNode = WriteNodeOf(hWCHandle);
  if (!m_bwork) {
    // A channel left open across the stop is freed: the stop stored its
    // block, and no input was taken since.
    if (pNode != nullptr && UnlistChannel(&m_setWriteChannels, pNode)) {
      delete pNode;
      return 1;
    }
    WriteLog(&g_oLogService, "CDiskGroup::CloseWriteChannel---failed-----!m_bwork");
    return 0;
  }
  if (pNode == nullptr) return 1;
  // A handle closed once is no channel any more; closing it again must not
  // free it twice.
  if (!UnlistChannel(&m_setWriteChannels, pNode)) {
    WriteLog(&g_oLogService, "CDiskGroup::CloseWriteChannel---failed-----unknown channel %p",
             static_cast<void*>(pNode));
    return 0;
  }
  if (m_wtasks == nullptr) {
    // A read-only service hands out no write channel; one left open from an
    // earlier service holds nothing since the stop stored its block.
    delete pNode;
    return 1;
  }
  return m_wtasks->fnCloseChannel(pNode);
}

int CDiskGroup::InputWirteChannel(HWCHANNEL hWCHandle, unsigned char* pBuf,
                                  unsigned int uBufLength, unsigned int dwType) {
  if (!m_bwork) {
    WriteLog(&g_oLogService, "InputWirteChannel-----!m_bwork  return false");
    return 0;
  }
  if (m_wtasks == nullptr) return 0;
  return m_wtasks->fnInputWirteChannel(WriteNodeOf(hWCHandle), pBuf, uBufLength, dwType);
}

int CDiskGroup::FlushWirteChannel(HWCHANNEL hWCHandle) {
  CWTasks* pTasks = m_wtasks;
  if (!m_bwork || pTasks == nullptr) {
    WriteLog(&g_oLogService, "FlushWirteChannel-----!m_bwork || m_wtasks=%p  return false",
             static_cast<void*>(pTasks));
    return 0;
  }
  if (hWCHandle == nullptr) return 1;
  return pTasks->fnFlushChannel(WriteNodeOf(hWCHandle));
}

bool CDiskGroup::RequestNextBlock(void* hRCHandle) {
  CReadNode* pNode = ReadNodeOf(hRCHandle);
  uint32_t dwBlockID = 0;
  uint32_t dwTick = 0;
  if (!pNode->fnGetNextBlockID(&dwBlockID, &dwTick)) return false;
  m_rtasks->fnAddTask(dwBlockID, dwTick, pNode);
  // The channel reads ahead: the engine fills a free buffer while the host
  // takes the block before it.
  while (pNode->fnCanRequest() && pNode->fnGetNextBlockID(&dwBlockID, &dwTick)) {
    m_rtasks->fnAddTask(dwBlockID, dwTick, pNode);
  }
  return true;
}

HRCHANNEL CDiskGroup::OpenReadChannel(unsigned int dwID, PACKED_TIME tStart,
                                      PACKED_TIME tEnd) {
  if (!m_bwork || m_rtasks == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::OpenReadChannel----!m_bwork");
    return nullptr;
  }
  CReadNode* pNode = new (std::nothrow) CReadNode(&m_blockSys, dwID, &m_readBuffers, tStart, tEnd);
  if (pNode == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::OpenReadChannel----new CReadNode fail");
    return nullptr;
  }
  if (!ListChannel(&m_setReadChannels, pNode, dwID)) {
    delete pNode;
    return nullptr;
  }
  RequestNextBlock(pNode);
  return pNode;
}

int CDiskGroup::CloseReadChannel(HRCHANNEL hRCHandle) {
  CReadNode* pNode = ReadNodeOf(hRCHandle);
  if (!m_bwork || m_rtasks == nullptr) {
    // A channel left open across the stop is freed: no read engine holds a
    // task for it any more.
    if (pNode != nullptr && UnlistChannel(&m_setReadChannels, pNode)) {
      delete pNode;
      m_readBuffers.Release();
      return 1;
    }
  }
  if (!m_bwork || pNode == nullptr || m_rtasks == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::CloseReadChannel----!m_bwork, hRCHandle=%p",
             hRCHandle);
    return 0;
  }
  if (!UnlistChannel(&m_setReadChannels, pNode)) {
    WriteLog(&g_oLogService, "CDiskGroup::CloseReadChannel----unknown channel %p", hRCHandle);
    return 0;
  }
  m_rtasks->fnClrTask2(pNode);
  delete pNode;
  return 1;
}

int CDiskGroup::TimeTable(HRCHANNEL hRCHandle, TIME_TABLE_ENTRY** ppTable) {
  if (!m_bwork || hRCHandle == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::TimeTable----!m_bwork, hRCHandle=%p", hRCHandle);
    return 0;
  }
  return ReadNodeOf(hRCHandle)->fnGetTimeTable(ppTable);
}

int CDiskGroup::TimeSeek(HRCHANNEL hRCHandle, PACKED_TIME tSeek) {
  if (!m_bwork || hRCHandle == nullptr || m_rtasks == nullptr) {
    WriteLog(&g_oLogService, "CDiskGroup::TimeSeek----!m_bwork, hRCHandle=%p", hRCHandle);
    return 0;
  }
  CReadNode* pNode = ReadNodeOf(hRCHandle);
  m_rtasks->fnClrTask2(pNode);
  const int iFound = pNode->fnTimeSeek(tSeek);
  if (iFound == 1) {
    RequestNextBlock(pNode);
    return iFound;
  }
  // The seek left the channel where it was; give back the reads that the
  // clear took away, or the channel would wait for them for ever.
  uint32_t adwBlockIDs[CReadNode::kBufferedBlocks];
  uint32_t adwTicks[CReadNode::kBufferedBlocks];
  const int nPending = pNode->fnGetPendingBlocks(adwBlockIDs, adwTicks);
  for (int i = 0; i < nPending; ++i) m_rtasks->fnAddTask(adwBlockIDs[i], adwTicks[i], pNode);
  return iFound;
}

int CDiskGroup::GetDataBlock(HRCHANNEL hRCHandle, unsigned char* pBuf,
                             DATA_BLOCK_INFO* pInfo) {
  if (!m_bwork || hRCHandle == nullptr || m_rtasks == nullptr) {
    WriteLog(&g_oLogService, "GetDataBlock-----return RET_END by m_bwork=%u,hRCHandle=%u",
             static_cast<unsigned int>(m_bwork.load()),
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(hRCHandle)));
    return RET_END;
  }
  const int iResult = ReadNodeOf(hRCHandle)->fnGetDataBlock(pBuf, pInfo);
  if (iResult == RET_DATA && !RequestNextBlock(hRCHandle)) {
    WriteLog(&g_oLogService, "GetDataBlock------fnGetNextBlockID failed-rret = %d", RET_DATA);
  }
  return iResult;
}

void* CDiskGroup::operator new(size_t nBytes, const std::nothrow_t&) noexcept {
  return qplat::MemAlloc(nBytes);
}

void CDiskGroup::operator delete(void* p) noexcept { qplat::MemFree(p); }

int NewDiskGroup(COrvQuarnel** pp) {
  if (pp == nullptr) return 0;
  *pp = new (std::nothrow) CDiskGroup();
  if (*pp == nullptr) {
    WriteLog(&g_oLogService, "fnNewClass-----new CDiskGroup fail");
    return 0;
  }
  return 1;
}

int DeleteDiskGroup(COrvQuarnel** pp) {
  if (pp == nullptr) return 0;
  if (*pp == nullptr) return 1;
  // The virtual destructor follows the fifteen operations in CDiskGroup's
  // table; the interface itself has none.
  delete static_cast<CDiskGroup*>(*pp);
  return 1;
}

}  // namespace quarnel
