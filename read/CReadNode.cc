#include "read/CReadNode.h"

#include <cstring>

#include "common/packed_time.h"

#include "log/CLogService.h"

namespace quarnel {

CReadNode::CReadNode(CBlockSys* pBlockSys, uint32_t dwChannel, ReadBufferPool* pBuffers,
                     PACKED_TIME tStart, PACKED_TIME tEnd)
    : m_dwChannel(dwChannel),
      m_pBlockSys(pBlockSys),
      m_pBuffers(pBuffers),
      m_tStart(tStart),
      m_tEnd(tEnd) {
  // The buffer comes before the query's elements, so that it is the first
  // to be refused when memory runs short.
  fnAllocBlockBufs();
  BLOCK_NODE* pList = nullptr;
  // A failed query leaves the list empty, which the channel reports itself.
  if (m_pBlockSys != nullptr) m_pBlockSys->QueryBlocks(dwChannel, tStart, tEnd, &pList);
  fnInit(pList);
}

CReadNode::CReadNode(BLOCK_NODE* pList, uint32_t dwChannel, ReadBufferPool* pBuffers,
                     PACKED_TIME tStart, PACKED_TIME tEnd)
    : m_dwChannel(dwChannel),
      m_pBlockSys(nullptr),
      m_pBuffers(pBuffers),
      m_tStart(tStart),
      m_tEnd(tEnd) {
  fnAllocBlockBufs();
  fnInit(pList);
}

void CReadNode::fnAllocBlockBufs() {
  // Nobody else knows the channel yet; the hold is for the analysis.
  qplat::LockHold hold(&m_hMutex);
  for (BLOCK_BUFFER& buffer : m_aBuffers) {
    buffer.pBlockBuf = m_pBuffers->Take();
    if (buffer.pBlockBuf == nullptr) {
      WriteLog(&g_oLogService, "CReadNode------malloc(%u) to m_pBlockBuf failed",
               m_pBuffers->BufBytes());
      return;
    }
    // Without a second buffer the channel still plays, one block at a time.
    m_nBuffers = static_cast<int>(&buffer - m_aBuffers) + 1;
  }
}

void CReadNode::fnInit(BLOCK_NODE* pList) {
  m_blockList = pList;
  {
    // Nobody else knows the channel yet; the hold is for the analysis.
    qplat::LockHold hold(&m_hMutex);
    m_pCurBlock = m_blockList;
  }
  fnBuildTimeTable();
  if (m_blockList == nullptr) WriteLog(&g_oLogService, "CReadNode----NULL=m_blockList");
}

CReadNode::~CReadNode() {
  FreeBlockList(m_blockList);
  while (m_ptimetable != nullptr) {
    TIME_TABLE_ENTRY* pNext = m_ptimetable->pNext;
    qplat::MemFree(m_ptimetable);
    m_ptimetable = pNext;
  }
  uint8_t* apBufs[kBufferedBlocks];
  {
    qplat::LockHold hold(&m_hMutex);
    for (int i = 0; i < kBufferedBlocks; ++i) apBufs[i] = m_aBuffers[i].pBlockBuf;
  }
  // Outside the channel's lock: the pool's lock is taken alone.
  for (uint8_t* pBuf : apBufs) m_pBuffers->Give(pBuf);
}

int CReadNode::fnGetTimeTable(TIME_TABLE_ENTRY** ppTable) {
  if (ppTable == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnGetTimeTable-----ppTable=0");
    return 0;
  }
  *ppTable = m_ptimetable;
  return 1;
}

int CReadNode::fnTimeSeek(PACKED_TIME t) {
  if (m_blockList == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnTimeSeek-----m_blockList=0");
    return 0;
  }
  // The range is closed at its start and open at its end.
  if (IsEarlier(t, m_tStart) || !IsEarlier(t, m_tEnd)) {
    WriteLog(&g_oLogService, "CReadNode::fnTimeSeek-----no time match");
    return 0;
  }
  qplat::LockHold take(&m_hTakeLock);
  qplat::LockHold hold(&m_hMutex);
  // What was requested or read ahead belongs to the old position.
  for (BLOCK_BUFFER& buffer : m_aBuffers) buffer.iBuffState = kBuffEmpty;
  m_iFront = 0;
  // The block containing t, or the first one after a gap; a block that
  // ends exactly at t is already over.
  m_pCurBlock = m_blockList;
  m_nGivenAhead = 0;
  while (m_pCurBlock != nullptr && !IsLater(m_pCurBlock->tEnd, t)) {
    m_pCurBlock = m_pCurBlock->pNext;
  }
  return 1;
}

CReadNode::BLOCK_BUFFER& CReadNode::Buffer(int i) {
  return m_aBuffers[(m_iFront + i) % m_nBuffers];
}

int CReadNode::BuffersInUse() {
  int nInUse = 0;
  while (nInUse < m_nBuffers && Buffer(nInUse).iBuffState != kBuffEmpty) ++nInUse;
  return nInUse;
}

CReadNode::BLOCK_BUFFER* CReadNode::RequestedBuffer(uint32_t dwBlockID) {
  for (int i = 0; i < m_nBuffers; ++i) {
    BLOCK_BUFFER& buffer = Buffer(i);
    if (buffer.iBuffState == kBuffRequested && buffer.dwBlockID == dwBlockID) return &buffer;
  }
  return nullptr;
}

bool CReadNode::CanRequest() { return m_pCurBlock != nullptr && BuffersInUse() < m_nBuffers; }

bool CReadNode::fnCanRequest() {
  qplat::LockHold hold(&m_hMutex);
  return CanRequest();
}

int CReadNode::fnGetNextBlockID(uint32_t* pBlockID, uint32_t* pTick) {
  bool bRequested = false;
  {
    qplat::LockHold hold(&m_hMutex);
    if (CanRequest()) {
      const BLOCK_NODE& block = *m_pCurBlock;
      BLOCK_BUFFER& buffer = Buffer(BuffersInUse());
      DATA_BLOCK_INFO& info = buffer.info;
      info.dwReadError = 1;  // until the engine reads it
      info.dwSegmentStart = block.bySegmentStart == 1 ? 1 : 0;
      CopyStamp(&info.tStart, block.tStart);
      CopyStamp(&info.tEnd, block.tEnd);
      info.dwChannel = m_dwChannel;
      info.dwDataType = block.byDataType;
      info.dwBuffLength = block.dwDataLength;
      info.dwHeadSize = block.byHeadSize;
      buffer.dwBlockID = block.dwBlockID;
      buffer.dwTick = block.dwTick;
      buffer.iBuffState = kBuffRequested;
      *pBlockID = block.dwBlockID;
      *pTick = block.dwTick;
      m_pCurBlock = block.pNext;
      if (m_nGivenAhead > 0) --m_nGivenAhead;
      bRequested = true;
    }
  }
  if (!bRequested) {
    WriteLog(&g_oLogService, "CReadNode::fnGetNextBlockID-----return false-----BlockID=%u,Tick=%u",
             *pBlockID, *pTick);
    return 0;
  }
  return 1;
}

int CReadNode::fnBlocksAhead(int nMax, uint32_t* pBlockIDs) {
  qplat::LockHold hold(&m_hMutex);
  const BLOCK_NODE* pBlock = m_pCurBlock;
  int iAhead = 0;
  int nGiven = 0;
  for (; pBlock != nullptr && iAhead < nMax; pBlock = pBlock->pNext, ++iAhead) {
    if (iAhead >= m_nGivenAhead) pBlockIDs[nGiven++] = pBlock->dwBlockID;
  }
  m_nGivenAhead = iAhead;
  return nGiven;
}

bool CReadNode::fnPlaysSoon(uint32_t dwBlockID, int nWithin) {
  qplat::LockHold hold(&m_hMutex);
  for (int i = 0; i < m_nBuffers; ++i) {
    const BLOCK_BUFFER& buffer = Buffer(i);
    if (buffer.iBuffState != kBuffEmpty && buffer.dwBlockID == dwBlockID) return true;
  }
  const BLOCK_NODE* pBlock = m_pCurBlock;
  for (int i = 0; pBlock != nullptr && i < nWithin; pBlock = pBlock->pNext, ++i) {
    if (pBlock->dwBlockID == dwBlockID) return true;
  }
  return false;
}

int CReadNode::fnGetPendingBlocks(uint32_t* pBlockIDs, uint32_t* pTicks) {
  qplat::LockHold hold(&m_hMutex);
  int nPending = 0;
  for (int i = 0; i < m_nBuffers; ++i) {
    const BLOCK_BUFFER& buffer = Buffer(i);
    if (buffer.iBuffState != kBuffRequested) continue;
    pBlockIDs[nPending] = buffer.dwBlockID;
    pTicks[nPending] = buffer.dwTick;
    ++nPending;
  }
  return nPending;
}

uint8_t* CReadNode::fnReadTarget(uint32_t dwBlockID) {
  qplat::LockHold hold(&m_hMutex);
  BLOCK_BUFFER* pBuffer = RequestedBuffer(dwBlockID);
  return pBuffer != nullptr ? pBuffer->pBlockBuf : nullptr;
}

void CReadNode::fnUploadNewBlock(uint32_t dwBlockID, const uint8_t* pData, uint32_t dwLength,
                                 uint32_t dwReadError, const PENDING_CHECK* pCheck) {
  qplat::LockHold hold(&m_hMutex);
  BLOCK_BUFFER* pBuffer = RequestedBuffer(dwBlockID);
  if (pBuffer == nullptr) return;
  DATA_BLOCK_INFO& info = pBuffer->info;
  info.dwReadError = dwReadError != 0 ? 1 : 0;
  if (pBuffer->pBlockBuf == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnUploadNewBlock------m_pBlockBuf=0");
    info.dwReadError = 1;
  } else if (dwLength > m_pBuffers->BufBytes()) {
    // Never past the buffer: the block is delivered as unread.
    WriteLog(&g_oLogService,
             "CReadNode::fnUploadNewBlock------dwLength=%u above m_dwBufSize=%u, BlockID=%u",
             dwLength, m_pBuffers->BufBytes(), dwBlockID);
    info.dwReadError = 1;
  } else if (dwLength > 0 && pData != pBuffer->pBlockBuf) {
    std::memcpy(pBuffer->pBlockBuf, pData, dwLength);
  }
  // The slot's own length decides what the read filled; a block whose index
  // entry says otherwise cannot be told apart from a rewritten slot.
  if (info.dwReadError == 0 && dwLength != info.dwBuffLength) {
    WriteLog(&g_oLogService,
             "CReadNode::fnUploadNewBlock------dwLength=%u, indexed dwBuffLength=%u, BlockID=%u",
             dwLength, info.dwBuffLength, dwBlockID);
    info.dwReadError = 1;
  }
  pBuffer->bCheckDue = info.dwReadError == 0 && pCheck != nullptr;
  if (pBuffer->bCheckDue) pBuffer->check = *pCheck;
  pBuffer->iBuffState = kBuffFilled;
}

int CReadNode::fnGetDataBlock(uint8_t* pData, DATA_BLOCK_INFO* pInfo) {
  // Refused before the lock: a filled block stays for a call that can take it.
  if (pData == nullptr || pInfo == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnGetDataBlock-----pData=%p, pInfo=%p",
             static_cast<void*>(pData), static_cast<void*>(pInfo));
    return RET_END;
  }
  qplat::LockHold take(&m_hTakeLock);
  const uint8_t* pFilled = nullptr;
  bool bCheckDue = false;
  PENDING_CHECK check = {};
  {
    qplat::LockHold hold(&m_hMutex);
    const BLOCK_BUFFER& front = Buffer(0);
    if (front.iBuffState == kBuffEmpty) return RET_END;
    if (front.iBuffState != kBuffFilled) return RET_WAIT;
    *pInfo = front.info;
    if (front.info.dwBuffLength > m_pBuffers->BufBytes()) {
      WriteLog(&g_oLogService, "fnGetDataBlock-----m_iBuffState = %d, dwBuffLength too long",
               front.iBuffState);
      pInfo->dwBuffLength = 0;
      pInfo->dwReadError = 1;
    } else if (front.pBlockBuf == nullptr) {
      WriteLog(&g_oLogService, "CReadNode::fnGetDataBlock-----m_pBlockBuf=0, BlockID=%u",
               front.dwBlockID);
      pInfo->dwBuffLength = 0;
      pInfo->dwReadError = 1;
    } else {
      pFilled = front.pBlockBuf;
      bCheckDue = front.bCheckDue;
      if (bCheckDue) check = front.check;
    }
  }
  // Outside m_hMutex, so that the engine fills the next buffer meanwhile: a
  // filled buffer is touched by nobody but the host until it is taken.
  qplat::TestPoint("CReadNode::fnGetDataBlock--copy");
  // Whatever fails the check is not the block.
  if (bCheckDue && !PassesBlockCheck(check, pFilled)) pInfo->dwReadError = 1;
  if (pFilled != nullptr) std::memcpy(pData, pFilled, pInfo->dwBuffLength);
  qplat::LockHold hold(&m_hMutex);
  Buffer(0).iBuffState = kBuffEmpty;
  m_iFront = (m_iFront + 1) % m_nBuffers;
  return RET_DATA;
}

}  // namespace quarnel
