// Write-back of the current disk's in-memory index to its trackindex file,
// and the repair of implausible block times on the way.

#include <cstdint>
#include <cstdlib>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"

namespace quarnel {

namespace {

// A block spans one 2 MB slot; anything longer is a missing or broken end.
constexpr int32_t kMaxBlockSeconds = 600;
// What a repaired end is given beyond the block's start.
constexpr unsigned kRepairedSeconds = 8;

bool WriteAllAt(int iFile, uint32_t iOffset, const void* pBuf, uint32_t nBuf) {
  return qplat::FileSeek(iFile, iOffset, qplat::kSeekSet) == iOffset &&
         qplat::FileWrite(iFile, pBuf, nBuf) == static_cast<int32_t>(nBuf);
}

}  // namespace

int CBlockSys::UpdateIndexHead(int bClosed) {
  if (m_cursor.iDisk < 0) return 0;
  uint8_t* pIndex = CurIndexBuf();
  if (pIndex != nullptr) {
    INDEX_HEAD* pHead = IndexHead(pIndex);
    pHead->dwWritePos = m_cursor.dwPos;
    pHead->dwCurTrack = m_cursor.dwTrack;
    pHead->bClosed = bClosed ? 1 : 0;
    if (m_cursor.iIndexFile > 0 && WriteAllAt(m_cursor.iIndexFile, 0, pIndex, kIndexHeadSize)) {
      return 1;
    }
  }
  m_bWriteOK = 0;
  WriteLog(&g_oLogService, "UpdateIndexHead(%c)---- fail", m_cursor.cDisk);
  return 0;
}

int CBlockSys::UpdateIndex(int bClosed) {
  if (m_cursor.iDisk < 0) return 0;
  uint8_t* pIndex = CurIndexBuf();
  const uint32_t dwCommit = m_cursor.dwIndexCommit;
  const uint32_t dwEnd = m_cursor.dwIndexEnd;
  int iResult = 0;
  // Entries may name only blocks whose bytes are durable, so the data goes
  // first; a failed sync leaves the stored index as it was. The entries are
  // durable in turn before the header moves the resume point past them: a
  // header without its entries would lose those blocks after a power cut,
  // where entries without their header are only passed over at the start.
  if (pIndex != nullptr && dwEnd >= dwCommit && SyncWrittenData()) {
    RecoverTimeErr(pIndex + dwCommit, (dwEnd - dwCommit) / kBlockHeadSize);
    if (m_cursor.iIndexFile > 0 &&
        (dwEnd == dwCommit ||
         (WriteAllAt(m_cursor.iIndexFile, dwCommit, pIndex + dwCommit, dwEnd - dwCommit) &&
          qplat::FileSync(m_cursor.iIndexFile))) &&
        UpdateIndexHead(bClosed)) {
      m_cursor.dwIndexCommit = dwEnd;
      iResult = 1;
    }
  }
  if (!iResult) {
    m_bWriteOK = 0;
    WriteLog(&g_oLogService, "UpdateIndex failed----- CurDisk=%c, pos:%u---%u", m_cursor.cDisk,
             dwCommit, dwEnd);
  }
  m_cursor.dwCommitTick = qplat::TickCount();
  return iResult;
}

int32_t CBlockSys::CommitTask(int bClosed) {
  uint8_t* pIndex = CurIndexBuf();
  if (pIndex == nullptr) {
    WriteLog(&g_oLogService, "CBlockSys::CommitTask-----!m_pIndexBuf[%d]=false", m_cursor.iDisk);
    return -1;
  }
  INDEX_HEAD* pHead = IndexHead(pIndex);
  pHead->dwWritePos = m_cursor.dwPos;
  pHead->dwCurTrack = m_cursor.dwTrack;
  pHead->bClosed = bClosed ? 1 : 0;

  char szPath[kPathLen];
  IndexPath(m_cursor.cDisk, szPath);
  int32_t iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (iFile <= 0) {
    WriteLog(&g_oLogService, "CommitTask-----_open(%s) fail  return %d", szPath, iFile);
    return 0;
  }
  if (!WriteAllAt(iFile, 0, pIndex, IndexFileSize(pHead->dwTrackCount))) {
    WriteLog(&g_oLogService, "CommitTask-----_write(%s) fail", szPath);
  }
  CloseFile(&iFile);
  return 0;
}

int CBlockSys::RecoverTimeErr(uint8_t* pEntries, uint32_t nEntries) {
  if (pEntries == nullptr || nEntries == 0) return 0;
  BLOCK_HEAD* pEntry = reinterpret_cast<BLOCK_HEAD*>(pEntries);
  int bRepaired = 0;
  for (uint32_t i = 0; i < nEntries; ++i, ++pEntry) {
    const int32_t iDiff = TimeDiff(&pEntry->tStart, &pEntry->tEnd);
    if (std::abs(static_cast<int64_t>(iDiff)) < kMaxBlockSeconds) continue;
    // A block with no end got one input: it ends where it starts. Given 8 s
    // more it would overlap the blocks that follow, and the list would drop
    // them.
    const bool bNoEnd = IsZeroTime(pEntry->tEnd);
    pEntry->tEnd = pEntry->tStart;
    const unsigned nSecond = pEntry->tEnd.bySecond + (bNoEnd ? 0 : kRepairedSeconds);
    // No carry into the minute: the end stays within the start's minute.
    pEntry->tEnd.bySecond = static_cast<uint8_t>(nSecond > 59 ? 59 : nSecond);
    WriteLog(&g_oLogService, "RecoverTimeErr ---block time over 600S, blockID=%u, dwID=%u",
             pEntry->BlockID, pEntry->dwID);
    bRepaired = 1;
  }
  return bRepaired;
}

int32_t CBlockSys::TimeDiff(const PACKED_TIME* pA, const PACKED_TIME* pB) {
  const auto toEpoch = [](const PACKED_TIME* p) {
    return qplat::LocalToEpoch(p->wYear, p->byMonth, p->byDay, p->byHour, p->byMinute,
                               p->bySecond);
  };
  // Clamped rather than wrapped, so that times decades apart stay far apart.
  const int64_t iDiff = toEpoch(pA) - toEpoch(pB);
  if (iDiff > INT32_MAX) return INT32_MAX;
  if (iDiff < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(iDiff);
}

}  // namespace quarnel
