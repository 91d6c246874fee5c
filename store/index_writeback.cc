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

void CBlockSys::StampIndexHead(uint8_t* pIndex, int bClosed) {
  INDEX_HEAD* pHead = IndexHead(pIndex);
  pHead->dwWritePos = m_cursor.dwPos;
  pHead->dwCurTrack = m_cursor.dwTrack;
  pHead->bClosed = bClosed ? 1 : 0;
}

int CBlockSys::UpdateIndexHead(int bClosed) {
  if (m_cursor.iDisk < 0) return 0;
  uint8_t* pIndex = CurIndexBuf();
  if (pIndex != nullptr) {
    StampIndexHead(pIndex, bClosed);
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
  m_bIndexDue = !iResult;
  m_cursor.dwCommitTick = qplat::TickCount();
  WriteLeftWriteBacks();
  return iResult;
}

void CBlockSys::KeepLeftWriteBack() {
  uint8_t* pIndex = CurIndexBuf();
  if (pIndex == nullptr) return;
  const uint32_t dwCommit = m_cursor.dwIndexCommit;
  const uint32_t dwEnd = m_cursor.dwIndexEnd;
  // The failed attempt may have stopped before it repaired the times.
  if (dwEnd > dwCommit) RecoverTimeErr(pIndex + dwCommit, (dwEnd - dwCommit) / kBlockHeadSize);
  StampIndexHead(pIndex, 1);
  // The window holds every block not yet synced; its own write-back syncs
  // them, so that the next disk's write-backs do not wait for this one.
  if (m_unsynced.Pending() && m_unsynced.Disk() == m_cursor.cDisk) m_unsynced.Clear();
  LEFT_WRITEBACK& left = m_leftWriteBack[m_cursor.iDisk];
  if (left.bDue) {
    left.dwCommit = dwCommit < left.dwCommit ? dwCommit : left.dwCommit;
    left.dwEnd = dwEnd > left.dwEnd ? dwEnd : left.dwEnd;
  } else {
    left = LEFT_WRITEBACK{true, dwCommit, dwEnd};
  }
  WriteLog(&g_oLogService, "SwitchDisk----index of disk(%c) kept for a later write-back, pos:%u---%u",
           m_cursor.cDisk, left.dwCommit, left.dwEnd);
}

void CBlockSys::WriteLeftWriteBacks() {
  for (int32_t i = 0; i < m_nDisks; ++i) {
    LEFT_WRITEBACK& left = m_leftWriteBack[i];
    const uint8_t* pIndex = m_pIndexBuf[i];
    if (!left.bDue || pIndex == nullptr) continue;
    const char cLetter = GetCharFromDisk(m_uDiskNo[i]);
    char szPath[kPathSize];
    IndexPath(cLetter, szPath);
    // As UpdateIndex: the blocks, then their entries, then the header.
    const bool bEntries = left.dwEnd > left.dwCommit;
    int32_t iFile = -1;
    const bool bWritten =
        (!bEntries || SyncTracks(cLetter, (left.dwCommit - kIndexHeadSize) / kBlockHeadSize,
                                 (left.dwEnd - kIndexHeadSize) / kBlockHeadSize - 1)) &&
        (iFile = qplat::FileOpen(szPath, qplat::kOpenWrite)) > 0 &&
        (!bEntries || (WriteAllAt(iFile, left.dwCommit, pIndex + left.dwCommit,
                                  left.dwEnd - left.dwCommit) &&
                       qplat::FileSync(iFile))) &&
        WriteAllAt(iFile, 0, pIndex, kIndexHeadSize);
    CloseFile(&iFile);
    WriteLog(&g_oLogService, "UpdateIndex(%c)----index of a disk left before %s, pos:%u---%u",
             cLetter, bWritten ? "written back" : "still not written back", left.dwCommit,
             left.dwEnd);
    if (bWritten) left = LEFT_WRITEBACK{};
  }
}

int CBlockSys::WriteBackAtStop() {
  int bWritten = 1;
  if (CurIndexBuf() != nullptr) {
    if (m_cursor.iIndexFile <= 0) {
      char szPath[kPathSize];
      IndexPath(m_cursor.cDisk, szPath);
      m_cursor.iIndexFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    }
    bWritten = UpdateIndex(1);
  }
  for (int32_t i = 0; i < m_nDisks; ++i) {
    if (m_leftWriteBack[i].bDue) bWritten = 0;
  }
  return bWritten;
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
