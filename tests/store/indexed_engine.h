// A block store whose indexes are built in memory, for queries without a
// disk, and a window on the state that queries and reads keep.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/env.h"
#include "store/CBlockSys.h"

namespace quarnel {
namespace testing {

// 2026-01-01 00:00:00 plus nSeconds (less than 28 days).
inline PACKED_TIME At(uint32_t nSeconds) {
  PACKED_TIME t;
  t.wYear = 2026;
  t.byMonth = 1;
  t.byDay = static_cast<unsigned char>(1 + nSeconds / 86400);
  t.byHour = static_cast<unsigned char>(nSeconds / 3600 % 24);
  t.byMinute = static_cast<unsigned char>(nSeconds / 60 % 60);
  t.bySecond = static_cast<unsigned char>(nSeconds % 60);
  t.byReserved = 0;
  return t;
}

class IndexedEngine : public CBlockSys {
 public:
  // Leaves a started real engine to ShutDown; frees what AddDisk made.
  ~IndexedEngine() override {
    if (m_bInMemory) {
      m_bStart.store(0);
      ReleaseIndexBuffers();
    }
  }

  // A freshly formatted index of nTracks tracks for disk number nDisk, at
  // the next position. Returns the position.
  int32_t AddDisk(uint32_t nDisk, uint32_t nTracks) {
    const uint32_t nBytes = IndexFileSize(nTracks);
    auto* pIndex = static_cast<uint8_t*>(qplat::MemAlloc(nBytes));
    std::memset(pIndex, 0, nBytes);
    INDEX_HEAD* pHead = IndexHead(pIndex);
    pHead->dwTrackCount = nTracks;
    pHead->dwBlocksPerTrack = kBlocksPerTrack;
    pHead->bClosed = 1;
    pHead->dwWritePos = kNoWritePos;
    for (uint32_t n = 0; n < nTracks * kBlocksPerTrack; ++n) {
      BLOCK_HEAD* pEntry = IndexEntry(pIndex, n);
      pEntry->cDisk = kUnwrittenDisk;
      pEntry->BlockID = n;
      pEntry->dwTrackNo = n % kBlocksPerTrack;
      pEntry->byDataType = kUnwrittenDataType;
      pEntry->dwID = kNoChannel;
      pEntry->dwMark3 = kMark3;
    }
    const int32_t iPos = m_nDisks++;
    m_uDiskNo[iPos] = nDisk;
    m_pIndexBuf[iPos] = pIndex;
    m_bInMemory = true;
    return iPos;
  }

  INDEX_HEAD* Head(int32_t iPos) { return IndexHead(m_pIndexBuf[iPos]); }
  BLOCK_HEAD* Entry(int32_t iPos, uint32_t nBlock) {
    return IndexEntry(m_pIndexBuf[iPos], nBlock);
  }

  void SetBlock(int32_t iPos, uint32_t nBlock, uint32_t dwID, PACKED_TIME tStart,
                PACKED_TIME tEnd, uint32_t dwTick = 0) {
    BLOCK_HEAD* pEntry = Entry(iPos, nBlock);
    pEntry->cDisk = static_cast<uint8_t>(LetterOfDisk(m_uDiskNo[iPos]));
    pEntry->byUsed = 1;
    pEntry->byDataType = 0;
    pEntry->tStart = tStart;
    pEntry->tEnd = tEnd;
    pEntry->dwID = dwID;
    pEntry->dwDataLength = 1000;
    pEntry->dwTick = dwTick;
  }

  // Answers from here on as if writing went on at position iCurrent (or
  // at a disk letter of no position).
  void Start(int32_t iCurrent) {
    for (int32_t i = 0; i < m_nDisks; ++i) RefreshIndexTimes(m_pIndexBuf[i]);
    m_cursor.iDisk = iCurrent;
    m_cursor.cDisk = iCurrent >= 0 ? LetterOfDisk(m_uDiskNo[iCurrent]) : 'Z';
    m_cCurDisk.store(m_cursor.cDisk);
    m_bStart.store(1);
  }

  void DropIndex(int32_t iPos) {
    qplat::MemFree(m_pIndexBuf[iPos]);
    m_pIndexBuf[iPos] = nullptr;
  }

  qplat::CriticalSection& WriteLock() { return m_csWrite; }
  const READ_HANDLE& PoolRecord(int i) const { return m_readPool[i]; }
  char CurrentLetter() const { return m_cursor.cDisk; }

 private:
  bool m_bInMemory = false;
};

}  // namespace testing
}  // namespace quarnel
