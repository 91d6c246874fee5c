#include <cstring>
#include <mutex>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/block_check.h"

namespace quarnel {

namespace {

// The write tick as the log has always shown it: a signed 32-bit value.
long TickForLog(uint32_t dwTick) { return static_cast<int32_t>(dwTick); }

}  // namespace

int32_t CBlockSys::ReadBlock(uint32_t dwBlockID, uint32_t dwTick, uint8_t* pBuf,
                             uint32_t* pdwLen, PENDING_CHECK* pCheck, bool bReadAhead) {
  if (m_bStart.load() == 0) {
    WriteLog(&g_oLogService, "ReadBlock return by m_bStart=%u", 0u);
    return -1;
  }
  *pdwLen = 0;
  // A block of the disk being written is read inside m_csWrite, so that no
  // block write, track change or write-back comes in between. Any other
  // block is read without it; when writing was moved meanwhile, it may have
  // come onto this disk and rewritten the slot during the read, so a read
  // that looked good is made again inside the lock.
  const uint32_t nMoves = m_nCursorMoves.load();
  if (m_cCurDisk.load() == LetterOfBlockId(dwBlockID)) {
    // The next read follows at once; a query waiting for the lock goes first.
    CourteousHold lock(&m_csWrite, &m_csWriteTurns, kWriteLockCourtesyMs);
    return ReadBlockSlot(dwBlockID, dwTick, pBuf, pdwLen, pCheck, bReadAhead);
  }
  const int32_t iResult = ReadBlockSlot(dwBlockID, dwTick, pBuf, pdwLen, pCheck, bReadAhead);
  if (iResult != 0 || m_nCursorMoves.load() == nMoves) return iResult;
  *pdwLen = 0;
  qplat::CriticalSectionHold lock(&m_csWrite);
  return ReadBlockSlot(dwBlockID, dwTick, pBuf, pdwLen, pCheck, bReadAhead);
}

int32_t CBlockSys::ReadBlockSlot(uint32_t dwBlockID, uint32_t dwTick, uint8_t* pBuf,
                                 uint32_t* pdwLen, PENDING_CHECK* pCheck, bool bReadAhead) {
  const char cLetter = LetterOfBlockId(dwBlockID);
  // The letter as the ID's high byte, 0 to 255, in the log.
  const int iLetterByte = static_cast<uint8_t>(cLetter);
  uint32_t dwTrack = 0;
  uint32_t dwSlot = 0;
  if (!FindSlot(dwBlockID, &dwTrack, &dwSlot)) return -1;

  const int32_t iFile = GetReadHandle(cLetter, dwTrack, bReadAhead);
  if (iFile < 0) {
    WriteLog(&g_oLogService, "--zqv--Get read file handle failed--btDisk=%d--dwTrackNo=%d--",
             iLetterByte, static_cast<int>(dwTrack));
    return -1;
  }
  const int64_t iOffset = static_cast<int64_t>(dwSlot) << kSlotShift;
  if (qplat::FileSeek(iFile, iOffset, qplat::kSeekSet) != iOffset) {
    WriteLog(&g_oLogService, "ReadBlock----_lseek(%c, track%05u, %lld) fail:%s", cLetter,
             dwTrack, static_cast<long long>(iOffset), GetLastErrorText().c_str());
    return -1;
  }
  BLOCK_HEAD head = {};
  const int32_t nHeadRead = qplat::FileRead(iFile, &head, kBlockHeadSize);
  if (!HeadIsOfBlock(head, nHeadRead, dwBlockID, dwTick)) return -1;
  const int32_t nRead = qplat::FileRead(iFile, pBuf, head.dwDataLength);
  if (nRead != static_cast<int32_t>(head.dwDataLength)) {
    WriteLog(&g_oLogService, "ReadBlock----read %d of dwDataLength=%u bytes, blockID=%u:%s",
             nRead, head.dwDataLength, dwBlockID, GetLastErrorText().c_str());
    return -1;
  }
  // A slot whose payload did not reach the disk with its head (a torn write)
  // must not be delivered. Heads written before checks existed carry none.
  const PENDING_CHECK check = {head, dwBlockID, dwTrack, dwSlot};
  if (pCheck != nullptr) {
    *pCheck = check;
  } else if (!PassesBlockCheck(check, pBuf)) {
    return -1;
  }
  *pdwLen = head.dwDataLength;
  return 0;
}

bool CBlockSys::FindSlot(uint32_t dwBlockID, uint32_t* pdwTrack, uint32_t* pdwSlot) {
  int32_t iPosition = -1;
  switch (LocateSlot(dwBlockID, &iPosition, pdwTrack, pdwSlot)) {
    case SlotLookup::kFound:
      return true;
    case SlotLookup::kNoIndex:
      WriteLog(&g_oLogService,
               "----ReadBlock----btDisk = %d; BlockID = %d; GetIntFromDisk(btDisk) = %d----",
               static_cast<uint8_t>(LetterOfBlockId(dwBlockID)),
               static_cast<int>(NumberOfBlockId(dwBlockID)), iPosition < 0 ? -1 : iPosition);
      return false;
    case SlotLookup::kNoGeometry:
      WriteLog(&g_oLogService, "ReadBlock----dwBlocksPerTrack=0, disk=%c",
               LetterOfBlockId(dwBlockID));
      return false;
  }
  return false;
}

bool CBlockSys::HeadIsOfBlock(const BLOCK_HEAD& head, int32_t nHeadRead, uint32_t dwBlockID,
                              uint32_t dwTick) {
  // A header cut short is no proof of the block either: it fails the same way.
  if (nHeadRead != static_cast<int32_t>(kBlockHeadSize) || head.dwTick != dwTick) {
    WriteLog(&g_oLogService,
             "read error bytes = %d, dwtick = %ld,block dwtick = %ld, headsize = %ld",
             nHeadRead, TickForLog(dwTick), TickForLog(head.dwTick),
             static_cast<long>(head.byHeadSize));
    return false;
  }
  qplat::TestPoint("CBlockSys::ReadBlock--head read");
  // The caller's buffer holds one slot's payload and no more.
  if (head.dwDataLength > kMaxBlockPayload) {
    WriteLog(&g_oLogService, "ReadBlock----dwDataLength=%u too long, blockID=%u",
             head.dwDataLength, dwBlockID);
    return false;
  }
  return true;
}

void CBlockSys::ReadSlots(SLOT_READ* aReads, int nReads, ParallelSlotReads* pRunner) {
  for (int i = 0; i < nReads; ++i) {
    aReads[i].iResult = -1;
    aReads[i].dwLength = 0;
  }
  if (m_bStart.load() == 0) {
    WriteLog(&g_oLogService, "ReadBlock return by m_bStart=%u", 0u);
    return;
  }
  const auto fnRead = [this, aReads](int i, SlotFiles* pFiles) {
    aReads[i].iResult = ReadWholeSlot(pFiles, &aReads[i]);
  };
  // As in ReadBlock: the disk being written is read inside m_csWrite, any
  // other outside it, and again inside it what looked good while writing
  // moved, as it may have moved onto that disk.
  const uint32_t nMoves = m_nCursorMoves.load();
  const char cCurDisk = m_cCurDisk.load();
  bool bCurrentDisk = false;
  for (int i = 0; i < nReads; ++i) bCurrentDisk |= LetterOfBlockId(aReads[i].dwBlockID) == cCurDisk;
  if (bCurrentDisk) {
    CourteousHold lock(&m_csWrite, &m_csWriteTurns, kWriteLockCourtesyMs);
    pRunner->RunReads(nReads, fnRead);
    return;
  }
  pRunner->RunReads(nReads, fnRead);
  if (m_nCursorMoves.load() == nMoves) return;
  qplat::CriticalSectionHold lock(&m_csWrite);
  pRunner->RunReads(nReads, [&fnRead, aReads](int i, SlotFiles* pFiles) {
    if (aReads[i].iResult == 0) fnRead(i, pFiles);
  });
}

int32_t CBlockSys::ReadWholeSlot(SlotFiles* pFiles, SLOT_READ* pRead) {
  const uint32_t dwBlockID = pRead->dwBlockID;
  const char cLetter = LetterOfBlockId(dwBlockID);
  uint32_t dwTrack = 0;
  uint32_t dwSlot = 0;
  if (!FindSlot(dwBlockID, &dwTrack, &dwSlot)) return -1;
  char szPath[kPathSize];
  TrackPath(cLetter, dwTrack, szPath);
  const SlotFiles::TRACK_FILES* pTrack = pFiles->Open(cLetter, dwTrack, szPath);
  if (pTrack == nullptr) {
    WriteLog(&g_oLogService, "--zqv--Get read file handle failed--btDisk=%d--dwTrackNo=%d--",
             static_cast<uint8_t>(cLetter), static_cast<int>(dwTrack));
    return -1;
  }
  const int64_t iOffset = static_cast<int64_t>(dwSlot) << kSlotShift;
  // What the cache holds (a block recorded or played a moment ago) is
  // copied from it; the rest comes from the disk without passing through it.
  const bool bDirect =
      pTrack->iDirect > 0 && !qplat::FileRangeCached(pTrack->iCached, iOffset, kBlockSlotSize);
  if (bDirect) qplat::TestPoint("CBlockSys::ReadWholeSlot--without the cache");
  int32_t nRead = qplat::FileReadAt(bDirect ? pTrack->iDirect : pTrack->iCached,
                                    pRead->pSlotBuf, kBlockSlotSize, iOffset);
  if (nRead < 0 && bDirect) {
    WriteLog(&g_oLogService, "ReadWholeSlot----FileReadAt(%s, %lld) without the cache failed: %s",
             szPath, static_cast<long long>(iOffset), GetLastErrorText().c_str());
    nRead = qplat::FileReadAt(pTrack->iCached, pRead->pSlotBuf, kBlockSlotSize, iOffset);
  }
  BLOCK_HEAD head = {};
  const int32_t nHeadRead = nRead < static_cast<int32_t>(kBlockHeadSize)
                                ? nRead
                                : static_cast<int32_t>(kBlockHeadSize);
  if (nHeadRead > 0) std::memcpy(&head, pRead->pSlotBuf, static_cast<size_t>(nHeadRead));
  if (!HeadIsOfBlock(head, nHeadRead, dwBlockID, pRead->dwTick)) return -1;
  const int32_t nPayloadRead = nRead - static_cast<int32_t>(kBlockHeadSize);
  if (nPayloadRead < static_cast<int32_t>(head.dwDataLength)) {
    WriteLog(&g_oLogService, "ReadBlock----read %d of dwDataLength=%u bytes, blockID=%u:%s",
             nPayloadRead, head.dwDataLength, dwBlockID, GetLastErrorText().c_str());
    return -1;
  }
  pRead->check = PENDING_CHECK{head, dwBlockID, dwTrack, dwSlot};
  pRead->dwLength = head.dwDataLength;
  return 0;
}

CBlockSys::SlotLookup CBlockSys::LocateSlot(uint32_t dwBlockID, int32_t* piPosition,
                                            uint32_t* pdwTrack, uint32_t* pdwSlot) {
  *piPosition = GetIntFromDisk(LetterOfBlockId(dwBlockID));
  if (*piPosition < 0 || m_pIndexBuf[*piPosition] == nullptr) return SlotLookup::kNoIndex;
  const uint32_t dwBlocksPerTrack = IndexHead(m_pIndexBuf[*piPosition])->dwBlocksPerTrack;
  if (dwBlocksPerTrack == 0) return SlotLookup::kNoGeometry;
  *pdwTrack = NumberOfBlockId(dwBlockID) / dwBlocksPerTrack;
  *pdwSlot = NumberOfBlockId(dwBlockID) % dwBlocksPerTrack;
  return SlotLookup::kFound;
}

bool CBlockSys::SlotOfBlock(uint32_t dwBlockID, SLOT_PLACE* pPlace) {
  if (m_bStart.load() == 0) return false;
  uint32_t dwSlot = 0;
  int32_t iPosition = -1;
  if (LocateSlot(dwBlockID, &iPosition, &pPlace->dwTrack, &dwSlot) != SlotLookup::kFound) {
    return false;
  }
  pPlace->cDisk = LetterOfBlockId(dwBlockID);
  pPlace->iOffset = static_cast<int64_t>(dwSlot) << kSlotShift;
  return true;
}

void CBlockSys::PrefetchSlot(const SLOT_PLACE& place) {
  char szPath[kPathSize];
  TrackPath(place.cDisk, place.dwTrack, szPath);
  const int32_t iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
  if (iFile <= 0) {
    WriteLog(&g_oLogService, "CBlockSys::PrefetchSlot-----FileOpen(%s) failed: %s", szPath,
             GetLastErrorText().c_str());
    return;
  }
  // What the system fetches stays in its cache after the close.
  if (!qplat::FilePrefetch(iFile, place.iOffset, kBlockSlotSize)) {
    WriteLog(&g_oLogService, "CBlockSys::PrefetchSlot-----FilePrefetch(%s, %lld) failed: %s",
             szPath, static_cast<long long>(place.iOffset), GetLastErrorText().c_str());
  } else {
    qplat::TestPoint("CBlockSys::PrefetchSlot--asked");
  }
  qplat::FileClose(iFile);
}

int32_t CBlockSys::GetReadHandle(char cDisk, uint32_t dwTrackIndex, bool bReadAhead) {
  int32_t iFile = -1;
  for (const READ_HANDLE& rec : m_readPool) {
    if (rec.bUsed != 0 && rec.cDisk == cDisk && rec.dwTrack == dwTrackIndex) {
      iFile = rec.iFile;
      break;
    }
  }
  const bool bOpened = iFile < 0;
  if (bOpened) {
    char szPath[kPathSize];
    TrackPath(cDisk, dwTrackIndex, szPath);
    // Channels played together read neighbouring slots one after another.
    iFile = qplat::FileOpen(szPath, qplat::kOpenRead | qplat::kOpenSequential);
    if (iFile <= 0) {
      WriteLog(&g_oLogService, "CBlockSys::GetReadHandle-----failed----cDisk=%c, dwTrackIndex=%u",
               cDisk, dwTrackIndex);
      return -1;
    }
  }
  READ_HANDLE rec;
  rec.bUsed = 1;
  rec.tLastUse = LocalTimeNow();
  rec.cDisk = cDisk;
  rec.iFile = iFile;
  rec.dwTrack = dwTrackIndex;
  if (RefreshHandlePool(rec) != 0 && bOpened) {
    // Not pooled, so nobody would ever close it.
    qplat::FileClose(iFile);
    return -1;
  }
  HintReadAhead(iFile, bReadAhead);
  return iFile;
}

void CBlockSys::HintReadAhead(int32_t iFile, bool bReadAhead) {
  for (READ_HANDLE& pooled : m_readPool) {
    if (pooled.bUsed == 0 || pooled.iFile != iFile) continue;
    if (pooled.bReadAhead == bReadAhead) return;
    // Only a hint: a refusal reads as before, and is tried again next time.
    if (!qplat::FileReadAhead(iFile, bReadAhead)) {
      WriteLog(&g_oLogService, "CBlockSys::GetReadHandle-----FileReadAhead(%d, %d) failed: %s",
               iFile, bReadAhead ? 1 : 0, GetLastErrorText().c_str());
      return;
    }
    pooled.bReadAhead = bReadAhead;
    qplat::TestPoint(bReadAhead ? "CBlockSys::GetReadHandle--reads ahead"
                                : "CBlockSys::GetReadHandle--reads only the slot");
    return;
  }
}

int32_t CBlockSys::RefreshHandlePool(READ_HANDLE rec) {
  if (m_bStart.load() == 0) {
    WriteLog(&g_oLogService, "RefreshHandlePool-----!m_bStart");
    return -1;
  }
  for (READ_HANDLE& pooled : m_readPool) {
    if (pooled.bUsed != 0 && pooled.iFile == rec.iFile && pooled.cDisk == rec.cDisk &&
        pooled.dwTrack == rec.dwTrack) {
      pooled.tLastUse = rec.tLastUse;
      return 0;
    }
  }
  READ_HANDLE* pTarget = nullptr;
  for (READ_HANDLE& pooled : m_readPool) {
    if (pooled.bUsed == 0) {
      pTarget = &pooled;
      break;
    }
  }
  if (pTarget == nullptr) {
    // Least recently used; of equal times the later record.
    pTarget = &m_readPool[0];
    for (int i = 1; i < kReadPoolSize; ++i) {
      if (!IsLater(m_readPool[i].tLastUse, pTarget->tLastUse)) pTarget = &m_readPool[i];
    }
    if (pTarget->iFile > 0) qplat::FileClose(pTarget->iFile);
  }
  pTarget->bUsed = 1;
  pTarget->tLastUse = rec.tLastUse;
  pTarget->cDisk = rec.cDisk;
  pTarget->iFile = rec.iFile;
  pTarget->dwTrack = rec.dwTrack;
  pTarget->bReadAhead = rec.bReadAhead;
  return 0;
}

}  // namespace quarnel
