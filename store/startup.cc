// Engine start and stop, disk addressing and the choice of where writing
// resumes.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/index_loader.h"
#include "store/volume_check.h"

namespace quarnel {

namespace {

// Reads a whole trackindex into a new buffer. Null when it cannot be opened
// or read, or when its size does not match the geometry its header states:
// everything after start-up addresses the buffer by that geometry.
// bShareWriters: the file may be open for writing elsewhere (a read-only
// engine beside a recorder), else writers are kept out while it is read.
uint8_t* LoadIndex(const char* pszPath, bool bShareWriters) {
  const int iFile =
      qplat::FileOpen(pszPath, qplat::kOpenRead | (bShareWriters ? 0 : qplat::kOpenShareReadOnly));
  if (iFile <= 0) return nullptr;
  uint8_t* pIndex = nullptr;
  uint32_t nSize = 0;
  // The file's length is asked again only to word a failure.
  switch (LoadIndexFile(iFile, &pIndex, &nSize)) {
    case IndexLoad::kLoaded:
      break;
    case IndexLoad::kShort:
    case IndexLoad::kTooLarge:
      WriteLog(&g_oLogService, "CBlockSys::StartUp-----_filelength(%s)=%s---bad size", pszPath,
               std::to_string(qplat::FileLength(iFile)).c_str());
      break;
    case IndexLoad::kNoMemory:
      WriteLog(&g_oLogService, "CBlockSys::StartUp-----malloc(%s) for %s---fail",
               std::to_string(qplat::FileLength(iFile)).c_str(), pszPath);
      break;
    case IndexLoad::kReadFailed:
      WriteLog(&g_oLogService, "CBlockSys::StartUp-----_read(%s)---fail:%s", pszPath,
               GetLastErrorText().c_str());
      break;
    case IndexLoad::kBadGeometry:
      WriteLog(&g_oLogService, "CBlockSys::StartUp-----%s---geometry does not match its size",
               pszPath);
      break;
  }
  qplat::FileClose(iFile);
  return pIndex;
}

}  // namespace

CBlockSys::CBlockSys() {
  m_cursor.dwCommitTick = qplat::TickCount();
  for (auto& bWriteTest : m_bWriteTest) bWriteTest.store(1);
}

CBlockSys::~CBlockSys() = default;

void CBlockSys::CloseFile(int32_t* pFile) {
  if (*pFile > 0) qplat::FileClose(*pFile);
  *pFile = -1;
}

uint8_t* CBlockSys::CurIndexBuf() const {
  const int32_t iDisk = m_cursor.iDisk;
  return iDisk >= 0 && iDisk < kDiskSlots ? m_pIndexBuf[iDisk] : nullptr;
}

void CBlockSys::ReleaseIndexBuffers() {
  for (auto& pIndex : m_pIndexBuf) {
    qplat::MemFree(pIndex);
    pIndex = nullptr;
  }
}

void CBlockSys::SetCursor(const WRITE_CURSOR& cursor) {
  if (cursor.iDisk >= 0 && cursor.iDisk < kDiskSlots) {
    while (m_nScans[cursor.iDisk].load() != 0) m_evScanEnded.Wait(qplat::kInfinite);
  }
  m_cursor = cursor;
  m_bIndexDue = false;
  m_cCurDisk.store(cursor.cDisk);
  m_nCursorMoves.fetch_add(1);
}

int CBlockSys::StartUp(const uint32_t* pDisks, int32_t nDisks) {
  if (pDisks == nullptr || nDisks < 0) {
    WriteLog(&g_oLogService, "CBlockSys::StartUp----NULL == nDisks, disk count=%d", nDisks);
    return 0;
  }
  if (nDisks > kDiskSlots) {
    WriteLog(&g_oLogService, "CBlockSys::StartUp----too many disks, disk count=%d", nDisks);
    return 0;
  }
  // No engine runs yet; held so that the cursor is only ever written under it.
  qplat::CriticalSectionHold lock(&m_csWrite);

  // Buffers left by an earlier start that failed or was never shut down.
  ReleaseIndexBuffers();
  for (LEFT_WRITEBACK& left : m_leftWriteBack) left = LEFT_WRITEBACK{};
  for (auto& bWriteTest : m_bWriteTest) bWriteTest.store(1);
  for (READ_HANDLE& handle : m_readPool) {
    handle.bUsed = 0;
    handle.cDisk = '0';
    handle.iFile = -1;
    handle.dwTrack = 0x7FFFFFFF;
  }

  // A volume that fails a check is left out; the others start without it.
  uint32_t aGood[kDiskSlots];
  int32_t nGood = 0;
  for (int32_t i = 0; i < nDisks; ++i) {
    if (!CheckDiskState(pDisks[i])) {
      WriteLog(&g_oLogService, "CBlockSys::StartUp------CheckDiskState failed ,disk = %c",
               GetCharFromDisk(pDisks[i]));
    } else if (!CheckData(pDisks[i])) {
      WriteLog(&g_oLogService, "CBlockSys::StartUp------CheckData failed ,disk = %c",
               GetCharFromDisk(pDisks[i]));
    } else {
      aGood[nGood++] = pDisks[i];
    }
  }
  if (nGood == 0) return 0;
  pDisks = aGood;
  nDisks = nGood;

  char szPath[kPathSize];
  bool bAnyIndex = false;
  for (int32_t i = 0; i < nDisks; ++i) {
    m_uDiskNo[i] = pDisks[i];
    IndexPath(GetCharFromDisk(pDisks[i]), szPath);
    m_pIndexBuf[i] = LoadIndex(szPath, m_bReadOnly);
    if (m_pIndexBuf[i] != nullptr) {
      RefreshIndexTimes(m_pIndexBuf[i]);
      bAnyIndex = true;
    }
  }
  if (!bAnyIndex) return 0;
  m_nDisks = nDisks;
  uint32_t aUnstoredFrom[kDiskSlots];
  RecoverWrittenBlocks(aUnstoredFrom);
  if (m_bReadOnly) {
    // No disk is being written: no cursor, no file open for writing.
    WRITE_CURSOR none;
    none.cDisk = 0;
    SetCursor(none);
    m_bStart = 1;
    return 1;
  }

  WRITE_CURSOR cursor;
  cursor.dwCommitTick = qplat::TickCount();
  if (LocateWritePosition(&cursor.dwTrack, &cursor.dwPos, &cursor.cDisk) != 0 ||
      (cursor.iDisk = GetIntFromDisk(cursor.cDisk)) < 0) {
    WriteLog(&g_oLogService, "CBlockSys::StartUp-----LocateWritePosition() fail");
    ReleaseIndexBuffers();
    return 0;
  }
  // One disk that cannot be opened must not stop the array.
  if (!OpenWriteFiles(&cursor) && !OpenOtherDisk(&cursor)) {
    ReleaseIndexBuffers();
    return 0;
  }
  // The window starts at the slot actually written next, so that a skipped
  // track's entries are not part of the first write-back.
  cursor.dwIndexCommit = cursor.dwIndexEnd =
      IndexEntryOffset(cursor.dwTrack * kBlocksPerTrack + (cursor.dwPos >> kSlotShift));
  if (qplat::FileSeek(cursor.iIndexFile, cursor.dwIndexCommit, qplat::kSeekSet) !=
          cursor.dwIndexCommit ||
      qplat::FileSeek(cursor.iTrackFile, cursor.dwPos, qplat::kSeekSet) != cursor.dwPos) {
    WriteLog(&g_oLogService, "CBlockSys::StartUp-----_lseek(disk %c, track%05u)---fail:%s",
             cursor.cDisk, cursor.dwTrack, GetLastErrorText().c_str());
    CloseFile(&cursor.iIndexFile);
    CloseFile(&cursor.iTrackFile);
    ReleaseIndexBuffers();
    return 0;
  }
  // Blocks taken back whose write-back failed go into the window, so that
  // no header names a position after them before their entries are stored.
  const uint32_t dwUnstored = aUnstoredFrom[cursor.iDisk];
  // A failure of an earlier start is no news about this one.
  m_bWriteOK = 1;
  if (dwUnstored != 0 && dwUnstored < cursor.dwIndexCommit) {
    cursor.dwIndexCommit = dwUnstored;
    m_unsynced.Add(cursor.cDisk, (dwUnstored - kIndexHeadSize) / kBlockHeadSize, cursor.dwCommitTick);
    m_unsynced.Add(cursor.cDisk, (cursor.dwIndexEnd - kIndexHeadSize) / kBlockHeadSize - 1,
                   cursor.dwCommitTick);
    SetCursor(cursor);
    // A failure leaves the write-back due for the first block.
    UpdateIndex(0);
  } else {
    SetCursor(cursor);
    // Writing would go on where the stored index does not say so.
    if (!UpdateIndexHead(0)) {
      WriteLog(&g_oLogService, "CBlockSys::StartUp-----index of disk(%c) not written",
               cursor.cDisk);
      CloseFile(&m_cursor.iIndexFile);
      CloseFile(&m_cursor.iTrackFile);
      ReleaseIndexBuffers();
      return 0;
    }
  }
  m_bStart = 1;
  return 1;
}

bool CBlockSys::OpenWriteFiles(WRITE_CURSOR* pCursor) {
  PathBuf szPath;
  IndexPath(pCursor->cDisk, szPath);
  pCursor->iIndexFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (pCursor->iIndexFile <= 0) {
    WriteLog(&g_oLogService, "CBlockSys::StartUp-----_open(%s)---fail:%s", szPath,
             GetLastErrorText().c_str());
    return false;
  }
  uint32_t dwTrack = 0;
  pCursor->iTrackFile = OpenTrackFile(pCursor->cDisk, pCursor->dwTrack,
                                      IndexHead(m_pIndexBuf[pCursor->iDisk])->dwTrackCount, &dwTrack);
  if (pCursor->iTrackFile <= 0) {
    CloseFile(&pCursor->iIndexFile);
    WriteLog(&g_oLogService, "CBlockSys::StartUp-----OpenTrackFile() fail");
    return false;
  }
  if (dwTrack != pCursor->dwTrack) {
    pCursor->dwTrack = dwTrack;
    pCursor->dwPos = 0;
  }
  return true;
}

bool CBlockSys::OpenOtherDisk(WRITE_CURSOR* pCursor) {
  uint32_t aTried[kDiskSlots] = {};
  aTried[pCursor->iDisk] = 1;
  const char cFailed = pCursor->cDisk;
  char cLetter = 0;
  while (FindOldestDisk(aTried, &cLetter)) {
    pCursor->cDisk = cLetter;
    pCursor->iDisk = GetIntFromDisk(cLetter);
    aTried[pCursor->iDisk] = 1;
    pCursor->dwTrack = 0;
    pCursor->dwPos = 0;
    WriteLog(&g_oLogService, "CBlockSys::StartUp-----disk(%c) cannot be written, trying disk(%c)",
             cFailed, cLetter);
    if (OpenWriteFiles(pCursor)) return true;
  }
  return false;
}

int CBlockSys::ShutDown() {
  // The engines have stopped; held so that the cursor is only ever written
  // under it.
  qplat::CriticalSectionHold lock(&m_csWrite);
  const int bIndexWritten = WriteBackAtStop();
  if (!bIndexWritten) WriteLog(&g_oLogService, "CBlockSys::ShutDown-----index not written back");
  ReleaseIndexBuffers();
  for (READ_HANDLE& handle : m_readPool) {
    if (handle.iFile < 0) continue;
    CloseFile(&handle.iFile);
    handle.bUsed = 0;
    handle.cDisk = '0';
    handle.dwTrack = 0x7FFFFFFF;
  }
  m_bStart = 0;
  CloseFile(&m_cursor.iIndexFile);
  CloseFile(&m_cursor.iTrackFile);
  return bIndexWritten;
}

int32_t CBlockSys::GetIntFromDisk(char cLetter) {
  for (int32_t i = 0; i < m_nDisks; ++i) {
    if (GetCharFromDisk(m_uDiskNo[i]) == cLetter) return i;
  }
  WriteLog(&g_oLogService, "CBlockSys::GetIntFromDisk------failed ,cDisk=%c", cLetter);
  return -1;
}

char CBlockSys::GetCharFromDisk(uint32_t nDisk) { return LetterOfDisk(nDisk); }

int32_t CBlockSys::OpenTrackFile(char cLetter, uint32_t dwFirst, uint32_t dwLimit,
                                 uint32_t* pTrack) {
  char szPath[kPathSize];
  for (uint32_t t = dwFirst; t < dwLimit; ++t) {
    TrackPath(cLetter, t, szPath);
    const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    if (iFile > 0) {
      *pTrack = t;
      return iFile;
    }
  }
  WriteLog(&g_oLogService, "OpenTrackFile---disk(%c)---all track file can't open", cLetter);
  return -1;
}

int CBlockSys::LocateWritePosition(uint32_t* pTrack, uint32_t* pPos, char* pLetter) {
  // Start from the first disk whose index could be read.
  int32_t iFirst = 0;
  while (iFirst < m_nDisks && m_pIndexBuf[iFirst] == nullptr) ++iFirst;
  if (iFirst >= m_nDisks) return -1;

  // The search for the newest disk ends at the next disk without an index,
  // so every build resumes the same volumes at the same place.
  int32_t iNewest = iFirst;
  PACKED_TIME tLatest = {};
  for (int32_t i = iFirst; i < m_nDisks && m_pIndexBuf[i] != nullptr; ++i) {
    if (IsLater(IndexHead(m_pIndexBuf[i])->tEnd, tLatest)) {
      tLatest = IndexHead(m_pIndexBuf[i])->tEnd;
      iNewest = i;
    }
  }
  const INDEX_HEAD* pNewest = IndexHead(m_pIndexBuf[iNewest]);
  if (pNewest->dwWritePos < kNoWritePos) {
    *pLetter = GetCharFromDisk(m_uDiskNo[iNewest]);
    // A position inside a slot would straddle two slots.
    *pPos = pNewest->dwWritePos & ~(kBlockSlotSize - 1);
    *pTrack = pNewest->dwCurTrack;
    return 0;
  }

  int32_t iOldest = iFirst;
  for (int32_t i = iFirst + 1; i < m_nDisks; ++i) {
    if (m_pIndexBuf[i] != nullptr &&
        IsEarlier(IndexHead(m_pIndexBuf[i])->tBegin, IndexHead(m_pIndexBuf[iOldest])->tBegin)) {
      iOldest = i;
    }
  }
  const uint8_t* pIndex = m_pIndexBuf[iOldest];
  const INDEX_HEAD* pHead = IndexHead(pIndex);
  const uint32_t nEntries = pHead->dwTrackCount * pHead->dwBlocksPerTrack;
  uint32_t nBlock = 0;
  for (uint32_t i = 0; i < nEntries; ++i) {
    if (ComparePackedTime(IndexEntry(pIndex, i)->tEnd, pHead->tEnd) == 0) {
      // The entry's BlockID is its index on every formatted volume.
      nBlock = i;
      break;
    }
  }
  *pLetter = GetCharFromDisk(m_uDiskNo[iOldest]);
  *pTrack = nBlock / kBlocksPerTrack;
  *pPos = (nBlock % kBlocksPerTrack) << kSlotShift;
  return 0;
}

void CBlockSys::RefreshIndexTimes(uint8_t* pIndex) {
  if (pIndex == nullptr) return;
  INDEX_HEAD* pHead = IndexHead(pIndex);
  ScanIndexTimes(pIndex + kIndexHeadSize, pHead->dwTrackCount * pHead->dwBlocksPerTrack,
                 &pHead->tEnd, &pHead->tBegin);
}

int CBlockSys::ScanIndexTimes(const uint8_t* pFirstEntry, uint32_t nEntries, PACKED_TIME* pEnd,
                              PACKED_TIME* pBegin) {
  if (pFirstEntry == nullptr || nEntries == 0) return 0;
  const BLOCK_HEAD* pEntries = reinterpret_cast<const BLOCK_HEAD*>(pFirstEntry);
  PACKED_TIME tEnd = pEntries[0].tEnd;
  PACKED_TIME tBegin = pEntries[0].tStart;
  for (uint32_t i = 1; i < nEntries; ++i) {
    if (IsLater(pEntries[i].tEnd, tEnd)) tEnd = pEntries[i].tEnd;
    if (!IsLater(pEntries[i].tStart, tBegin)) tBegin = pEntries[i].tStart;
  }
  *pEnd = tEnd;
  *pBegin = tBegin;
  return 1;
}

int CBlockSys::GetDiskList(uint32_t* pCount, uint32_t* pState, uint32_t* pDisk) {
  if (pCount == nullptr || pState == nullptr || pDisk == nullptr ||
      *pCount < static_cast<uint32_t>(m_nDisks)) {
    return 0;
  }
  for (int32_t i = 0; i < m_nDisks; ++i) {
    pState[i] = m_bWriteTest[i].load();
    pDisk[i] = m_uDiskNo[i];
  }
  *pCount = static_cast<uint32_t>(m_nDisks);
  return 1;
}

int32_t CBlockSys::GetCurrentDisk(char* pDisk) {
  if (!m_bStart) {
    WriteLog(&g_oLogService, "GetCurrentDisk------!m_bStart");
    return -1;
  }
  if (pDisk == nullptr) {
    WriteLog(&g_oLogService, "GetCurrentDisk------pDisk is null");
    return -1;
  }
  *pDisk = m_cCurDisk.load();
  return 0;
}

}  // namespace quarnel
