#include "read/CReadNode.h"

#include <cstring>

#include "common/packed_time.h"

#include "log/CLogService.h"

namespace quarnel {

CReadNode::CReadNode(CBlockSys* pBlockSys, uint32_t dwChannel, uint32_t dwBufSize,
                     PACKED_TIME tStart, PACKED_TIME tEnd)
    : m_dwChannel(dwChannel),
      m_pBlockSys(pBlockSys),
      m_dwBufSize(dwBufSize),
      m_tStart(tStart),
      m_tEnd(tEnd) {
  // The buffer comes before the query's elements, so that it is the first
  // to be refused when memory runs short.
  fnAllocBlockBuf();
  BLOCK_NODE* pList = nullptr;
  // A failed query leaves the list empty, which the channel reports itself.
  if (m_pBlockSys != nullptr) m_pBlockSys->QueryBlocks(dwChannel, tStart, tEnd, &pList);
  fnInit(pList);
}

CReadNode::CReadNode(BLOCK_NODE* pList, uint32_t dwChannel, uint32_t dwBufSize,
                     PACKED_TIME tStart, PACKED_TIME tEnd)
    : m_dwChannel(dwChannel),
      m_pBlockSys(nullptr),
      m_dwBufSize(dwBufSize),
      m_tStart(tStart),
      m_tEnd(tEnd) {
  fnAllocBlockBuf();
  fnInit(pList);
}

void CReadNode::fnAllocBlockBuf() {
  m_pBlockBuf = static_cast<uint8_t*>(qplat::MemAlloc(m_dwBufSize));
  if (m_pBlockBuf == nullptr) {
    WriteLog(&g_oLogService, "CReadNode------malloc(%u) to m_pBlockBuf failed", m_dwBufSize);
  }
}

void CReadNode::fnInit(BLOCK_NODE* pList) {
  m_blockList = pList;
  {
    // Nobody else knows the channel yet; the hold is for the analysis.
    qplat::LockHold hold(&m_hMutex);
    m_iBuffState = kBuffEmpty;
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
  qplat::MemFree(m_pBlockBuf);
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
  qplat::LockHold hold(&m_hMutex);
  m_iBuffState = kBuffEmpty;
  // The block containing t, or the first one after a gap; a block that
  // ends exactly at t is already over.
  m_pCurBlock = m_blockList;
  while (m_pCurBlock != nullptr && !IsLater(m_pCurBlock->tEnd, t)) {
    m_pCurBlock = m_pCurBlock->pNext;
  }
  return 1;
}

int CReadNode::fnGetNextBlockID(uint32_t* pBlockID, uint32_t* pTick) {
  bool bRequested = false;
  {
    qplat::LockHold hold(&m_hMutex);
    if (m_pCurBlock != nullptr && m_iBuffState == kBuffEmpty) {
      const BLOCK_NODE& block = *m_pCurBlock;
      m_info.dwReadError = 1;  // until the engine reads it
      m_info.dwSegmentStart = block.bySegmentStart == 1 ? 1 : 0;
      CopyStamp(&m_info.tStart, block.tStart);
      CopyStamp(&m_info.tEnd, block.tEnd);
      m_info.dwChannel = m_dwChannel;
      m_info.dwDataType = block.byDataType;
      m_info.dwBuffLength = block.dwDataLength;
      m_info.dwHeadSize = block.byHeadSize;
      m_dwPendingID = block.dwBlockID;
      m_dwPendingTick = block.dwTick;
      *pBlockID = block.dwBlockID;
      *pTick = block.dwTick;
      m_iBuffState = kBuffRequested;
      m_pCurBlock = block.pNext;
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

int CReadNode::fnGetPendingBlock(uint32_t* pBlockID, uint32_t* pTick) {
  qplat::LockHold hold(&m_hMutex);
  if (m_iBuffState != kBuffRequested) return 0;
  *pBlockID = m_dwPendingID;
  *pTick = m_dwPendingTick;
  return 1;
}

uint8_t* CReadNode::fnReadTarget() {
  qplat::LockHold hold(&m_hMutex);
  return m_iBuffState == kBuffRequested ? m_pBlockBuf : nullptr;
}

void CReadNode::fnUploadNewBlock(const uint8_t* pData, uint32_t dwLength, uint32_t dwReadError) {
  qplat::LockHold hold(&m_hMutex);
  if (m_iBuffState != kBuffRequested) return;
  m_info.dwReadError = dwReadError != 0 ? 1 : 0;
  if (m_pBlockBuf == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnUploadNewBlock------m_pBlockBuf=0");
    m_info.dwReadError = 1;
  } else if (dwLength > m_dwBufSize) {
    // Never past the buffer: the block is delivered as unread.
    WriteLog(&g_oLogService,
             "CReadNode::fnUploadNewBlock------dwLength=%u above m_dwBufSize=%u, BlockID=%u",
             dwLength, m_dwBufSize, m_dwPendingID);
    m_info.dwReadError = 1;
  } else if (dwLength > 0 && pData != m_pBlockBuf) {
    std::memcpy(m_pBlockBuf, pData, dwLength);
  }
  // The slot's own length decides what the read filled; a block whose index
  // entry says otherwise cannot be told apart from a rewritten slot.
  if (m_info.dwReadError == 0 && dwLength != m_info.dwBuffLength) {
    WriteLog(&g_oLogService,
             "CReadNode::fnUploadNewBlock------dwLength=%u, indexed dwBuffLength=%u, BlockID=%u",
             dwLength, m_info.dwBuffLength, m_dwPendingID);
    m_info.dwReadError = 1;
  }
  m_iBuffState = kBuffFilled;
}

int CReadNode::fnGetDataBlock(uint8_t* pData, DATA_BLOCK_INFO* pInfo) {
  // Refused before the lock: a filled block stays for a call that can take it.
  if (pData == nullptr || pInfo == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnGetDataBlock-----pData=%p, pInfo=%p",
             static_cast<void*>(pData), static_cast<void*>(pInfo));
    return RET_END;
  }
  qplat::LockHold hold(&m_hMutex);
  if (m_iBuffState == kBuffEmpty) return RET_END;
  if (m_iBuffState != kBuffFilled) return RET_WAIT;
  *pInfo = m_info;
  if (m_info.dwBuffLength > m_dwBufSize) {
    WriteLog(&g_oLogService, "fnGetDataBlock-----m_iBuffState = %d, dwBuffLength too long",
             m_iBuffState);
    pInfo->dwBuffLength = 0;
    pInfo->dwReadError = 1;
  } else if (m_pBlockBuf == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnGetDataBlock-----m_pBlockBuf=0, BlockID=%u",
             m_dwPendingID);
    pInfo->dwBuffLength = 0;
    pInfo->dwReadError = 1;
  } else {
    std::memcpy(pData, m_pBlockBuf, m_info.dwBuffLength);
  }
  m_iBuffState = kBuffEmpty;
  return RET_DATA;
}

}  // namespace quarnel
