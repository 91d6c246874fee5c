#include "write/CWriteNode.h"

#include <cstring>

#include "common/block_buffer.h"
#include "common/geometry.h"
#include "common/packed_time.h"
#include "log/CLogService.h"
#include "platform/env.h"
#include "store/volume_layout.h"
#include "write/block_queue.h"

namespace quarnel {

namespace {

// GBK bytes of the two messages whose text is Chinese.
constexpr const char kMallocFailed[] =
    "\xd1\xcf\xd6\xd8\xb4\xed\xce\xf3--CWriteNode::CWriteNode--malloc"
    "\xca\xa7\xb0\xdc\xa3\xa1--";
constexpr const char kNoBuffer[] =
    "\xd1\xcf\xd6\xd8\xb4\xed\xce\xf3--CWriteNode::fnSetInfo()--m_pbuffer = NULL";

}  // namespace

CWriteNode::CWriteNode(uint32_t dwChannel, uint32_t uCapacity,
                       const uint8_t* pHead, uint32_t uHeadSize)
    : dwID(dwChannel) {
  if (uHeadSize != 0 && pHead != nullptr) {
    m_pHead = static_cast<uint8_t*>(qplat::MemAlloc(uHeadSize));
    if (m_pHead != nullptr) {
      std::memcpy(m_pHead, pHead, uHeadSize);
      m_iHeadSize = uHeadSize;
    } else {
      m_bHeadLost = true;
    }
  }
  if (uCapacity != 0) {
    m_uCapacity = uCapacity;
    // One of the write queue's kind, which it exchanges for its own; its
    // pages are made now, in the host's open, not in the camera's first
    // input calls.
    m_pBlock = NewBlockBuffer(uCapacity + kBlockHeadSize);
    if (m_pBlock == nullptr) WriteLog(&g_oLogService, "%s", kMallocFailed);
    m_pWrite = m_pBlock;
  }
}

CWriteNode::~CWriteNode() {
  qplat::MemFree(m_pHead);
  qplat::BlockFree(m_pBlock);
}

bool CWriteNode::IsUsable() const { return m_pBlock != nullptr && !m_bHeadLost; }

uint32_t CWriteNode::UsedBytes() const {
  return static_cast<uint32_t>(m_pWrite - m_pBlock);
}

uint32_t CWriteNode::PayloadLength() const {
  return UsedBytes() - kBlockHeadSize;
}

int CWriteNode::fnInputData(const uint8_t* pBuf, uint32_t uBufLength,
                            uint32_t dwType) {
  if (pBuf == nullptr) {
    WriteLog(&g_oLogService, "CWriteNode::fnInputData-----pBuf=0");
    return 0;
  }
  if (IsEmpty()) {
    // Written without a sum so that a huge length cannot wrap past the test.
    if (m_iHeadSize > m_uCapacity || uBufLength > m_uCapacity - m_iHeadSize) {
      WriteLog(&g_oLogService,
               "CWriteNode::fnInputData-----data too long, uBufLength=%u,m_iHeadSize=%u",
               uBufLength, m_iHeadSize);
      return 0;
    }
    m_dwType = dwType;
    if (!fnSetInfo()) return 0;
    m_pWrite = m_pBlock + kBlockHeadSize;
    if (m_iHeadSize != 0) std::memcpy(m_pWrite, m_pHead, m_iHeadSize);
    m_pWrite += m_iHeadSize;
    std::memcpy(m_pWrite, pBuf, uBufLength);
    m_pWrite += uBufLength;
    fnSetBlockTime(BlockTime::kStart);
    // Until a second input comes the block ends where it starts: a block
    // without an end would be skipped by every query.
    BLOCK_HEAD* pHeader = reinterpret_cast<BLOCK_HEAD*>(m_pBlock);
    pHeader->tEnd = pHeader->tStart;
    m_bFirst = 0;
    return 1;
  }
  if (dwType != m_dwType) return 0;
  // The room counts the header as well, so appends stop 56 bytes short of
  // what a first input may fill. A first input may already have used more
  // than m_uCapacity bytes in all; then nothing more fits.
  const uint32_t uUsed = UsedBytes();
  const uint32_t uRoom = uUsed < m_uCapacity ? m_uCapacity - uUsed : 0;
  if (uRoom < uBufLength) return 0;
  std::memcpy(m_pWrite, pBuf, uBufLength);
  m_pWrite += uBufLength;
  fnSetBlockTime(BlockTime::kEnd);
  return 1;
}

int CWriteNode::fnSetInfo() {
  if (m_pBlock == nullptr) {
    WriteLog(&g_oLogService, "%s", kNoBuffer);
    return 0;
  }
  std::memset(m_pBlock, 0, kBlockHeadSize);
  BLOCK_HEAD* pHeader = reinterpret_cast<BLOCK_HEAD*>(m_pBlock);
  pHeader->dwID = dwID;
  pHeader->byDataType = static_cast<uint8_t>(m_dwType);
  pHeader->byHeadSize = static_cast<uint8_t>(m_iHeadSize);
  pHeader->bySegmentStart = m_bFirst ? 1 : 0;
  return 1;
}

void CWriteNode::fnSetBlockTime(BlockTime eWhich) {
  if (m_pBlock == nullptr) return;
  BLOCK_HEAD* pHeader = reinterpret_cast<BLOCK_HEAD*>(m_pBlock);
  PACKED_TIME& tField = eWhich == BlockTime::kStart ? pHeader->tStart : pHeader->tEnd;
  // The eighth byte keeps what the header reset left there.
  const uint8_t byKept = tField.byReserved;
  tField = LocalTimeNow();
  tField.byReserved = byKept;
  pHeader->dwDataLength = PayloadLength();
}

int CWriteNode::fnTakeBlock(uint8_t* pDest, int bFirst) {
  if (bFirst) m_bFirst = 1;
  if (IsEmpty()) return 0;
  if (pDest != nullptr) std::memcpy(pDest, m_pBlock, UsedBytes());
  m_pWrite = m_pBlock;
  return 1;
}

uint8_t* CWriteNode::fnSwapBlock(uint8_t* pFresh, int bFirst) {
  if (bFirst) m_bFirst = 1;
  uint8_t* pFull = m_pBlock;
  m_pBlock = m_pWrite = pFresh;
  return pFull;
}

}  // namespace quarnel
