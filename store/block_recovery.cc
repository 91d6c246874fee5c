// Taking back, at start-up, the blocks that were written after the last
// index write-back: after a crash or a power cut the stored index lacks
// them, although they are on the disk. Each volume's slots are looked at
// from its stored write position on, for as long as they hold blocks of
// this ring's current lap.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/block_check.h"

namespace quarnel {

namespace {

// Blocks reach the disk in write order, but a block's end is the time of
// its last input, which can lie a little before the write of a block
// finished earlier. A slot of an older lap of the ring is far older.
constexpr int32_t kTakeBackSlackSeconds = 2;

enum class SlotFinding {
  kOther,     // ends the scan: no block of the current lap
  kListed,    // the stored index names this very block already
  kTakeBack,  // written after the last write-back
};

std::string TimeText(const PACKED_TIME& t) {
  char szText[32];
  snprintf(szText, sizeof(szText), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.byMonth, t.byDay,
           t.byHour, t.byMinute, t.bySecond);
  return szText;
}

// The slots of one volume, read one head (and payload) at a time.
class SlotReader {
 public:
  SlotReader(char cLetter, uint8_t* pPayload) : m_cLetter(cLetter), m_pPayload(pPayload) {}
  ~SlotReader() { Close(); }
  SlotReader(const SlotReader&) = delete;
  SlotReader& operator=(const SlotReader&) = delete;

  bool ReadHead(uint32_t nBlock, BLOCK_HEAD* pHead) {
    const uint32_t dwTrack = nBlock / kBlocksPerTrack;
    if (m_iFile <= 0 || dwTrack != m_dwTrack) {
      Close();
      char szPath[kPathSize];
      TrackPath(m_cLetter, dwTrack, szPath);
      m_iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
      m_dwTrack = dwTrack;
      if (m_iFile <= 0) return false;
    }
    const int64_t iOffset = static_cast<int64_t>(nBlock % kBlocksPerTrack) << kSlotShift;
    return qplat::FileSeek(m_iFile, iOffset, qplat::kSeekSet) == iOffset &&
           qplat::FileRead(m_iFile, pHead, kBlockHeadSize) == static_cast<int32_t>(kBlockHeadSize);
  }

  // The payload behind the head just read.
  // REQUIRES: head.dwDataLength <= kMaxBlockPayload.
  bool PayloadChecks(const BLOCK_HEAD& head) {
    return qplat::FileRead(m_iFile, m_pPayload, head.dwDataLength) ==
               static_cast<int32_t>(head.dwDataLength) &&
           VerifyBlockCheck(head, m_pPayload) == BlockCheck::kGood;
  }

 private:
  void Close() {
    if (m_iFile > 0) qplat::FileClose(m_iFile);
    m_iFile = -1;
  }

  const char m_cLetter;
  uint8_t* const m_pPayload;
  int m_iFile = -1;
  uint32_t m_dwTrack = 0;
};

// Whether t lies more than the slack before tFloor (a zero floor bars
// nothing).
bool TooEarly(const PACKED_TIME& t, const PACKED_TIME& tFloor) {
  return !IsZeroTime(tFloor) && CBlockSys::TimeDiff(&t, &tFloor) < -kTakeBackSlackSeconds;
}

// What slot nBlock of the volume holds, judged by its head alone where that
// suffices. tNewest: the newest end time of every stored index; pPrevEnd:
// the end of the block in the slot before, null when that slot is empty.
SlotFinding Judge(const BLOCK_HEAD& head, const BLOCK_HEAD& stored, char cLetter, uint32_t nBlock,
                  const PACKED_TIME& tNewest, const PACKED_TIME* pPrevEnd, SlotReader* pReader) {
  if (head.byUsed != 1 || head.BlockID != nBlock || head.cDisk != static_cast<uint8_t>(cLetter) ||
      head.dwMark1 != kMark1 || head.dwMark2 != kMark2 || head.dwMark3 != kMark3 ||
      head.dwDataLength > kMaxBlockPayload) {
    return SlotFinding::kOther;
  }
  if (stored.byUsed == 1 && stored.dwTick == head.dwTick) {
    // A stored header may lag behind its entries (a cut between the two
    // writes): such slots are passed over, not overwritten. A slot of an
    // older lap is far older than the block before it.
    return pPrevEnd != nullptr && TooEarly(BlockEnd(head), *pPrevEnd) ? SlotFinding::kOther
                                                                   : SlotFinding::kListed;
  }
  if (TooEarly(BlockEnd(head), tNewest)) return SlotFinding::kOther;
  // Heads without a check value cannot tell a torn slot from a whole one.
  return pReader->PayloadChecks(head) ? SlotFinding::kTakeBack : SlotFinding::kOther;
}

}  // namespace

void CBlockSys::RecoverWrittenBlocks(uint32_t* pUnstoredFrom) {
  PACKED_TIME tNewest = {};
  for (int32_t i = 0; i < m_nDisks; ++i) {
    if (m_pIndexBuf[i] != nullptr && IsLater(IndexHead(m_pIndexBuf[i])->tEnd, tNewest)) {
      tNewest = IndexHead(m_pIndexBuf[i])->tEnd;
    }
  }
  for (int32_t i = 0; i < m_nDisks; ++i) pUnstoredFrom[i] = 0;
  uint8_t* pPayload = static_cast<uint8_t*>(qplat::MemAlloc(kMaxBlockPayload));
  if (pPayload == nullptr) {
    WriteLog(&g_oLogService, "CBlockSys::RecoverWrittenBlocks-----malloc(%u)---fail",
             kMaxBlockPayload);
    return;
  }
  m_unsynced.Clear();
  for (int32_t i = 0; i < m_nDisks; ++i) {
    pUnstoredFrom[i] = m_pIndexBuf[i] != nullptr ? RecoverDisk(i, tNewest, pPayload) : 0;
  }
  qplat::MemFree(pPayload);
}

uint32_t CBlockSys::RecoverDisk(int32_t iPosition, const PACKED_TIME& tNewest,
                                uint8_t* pPayload) {
  uint8_t* pIndex = m_pIndexBuf[iPosition];
  INDEX_HEAD* pHead = IndexHead(pIndex);
  if (pHead->dwWritePos >= kNoWritePos || pHead->dwCurTrack >= pHead->dwTrackCount) return 0;
  const char cLetter = GetCharFromDisk(m_uDiskNo[iPosition]);
  const uint32_t nEntries = pHead->dwTrackCount * kBlocksPerTrack;
  const uint32_t nFrom = pHead->dwCurTrack * kBlocksPerTrack + (pHead->dwWritePos >> kSlotShift);

  SlotReader reader(cLetter, pPayload);
  const BLOCK_HEAD& before = *IndexEntry(pIndex, (nFrom > 0 ? nFrom : nEntries) - 1);
  PACKED_TIME tPrevEnd = BlockEnd(before);
  bool bPrevUsed = before.byUsed == 1;
  uint32_t nBlock = nFrom;
  uint32_t nTaken = 0;
  uint32_t nFirstTaken = 0;
  uint32_t nLastTaken = 0;
  BLOCK_HEAD head;
  for (; nBlock < nEntries && reader.ReadHead(nBlock, &head); ++nBlock) {
    const SlotFinding eFound = Judge(head, *IndexEntry(pIndex, nBlock), cLetter, nBlock, tNewest,
                                     bPrevUsed ? &tPrevEnd : nullptr, &reader);
    if (eFound == SlotFinding::kOther) break;
    tPrevEnd = BlockEnd(head);
    bPrevUsed = true;
    if (eFound == SlotFinding::kListed) continue;
    NoteBlockInIndex(pIndex, nBlock, head);
    m_unsynced.Add(cLetter, nBlock, head.dwTick);
    if (nTaken++ == 0) nFirstTaken = nBlock;
    nLastTaken = nBlock;
  }
  if (nBlock == nFrom) return 0;

  const PACKED_TIME tFirst = IndexEntry(pIndex, nFirstTaken)->tStart;
  const PACKED_TIME tLast = IndexEntry(pIndex, nLastTaken)->tEnd;
  // Times as a start computes them, over every entry now.
  RefreshIndexTimes(pIndex);
  // Another process may be writing the disk: what is taken back stays here.
  if (m_bReadOnly) return 0;

  // Written back the way a disk that is left is: its blocks made durable,
  // then the entries, then a header whose position follows the last block.
  WRITE_CURSOR cursor;
  cursor.iDisk = iPosition;
  cursor.cDisk = cLetter;
  cursor.dwTrack = nBlock < nEntries ? nBlock / kBlocksPerTrack : pHead->dwTrackCount - 1;
  cursor.dwPos = nBlock < nEntries ? (nBlock % kBlocksPerTrack) << kSlotShift : kTrackFileSize;
  cursor.dwIndexCommit = nTaken > 0 ? IndexEntryOffset(nFirstTaken) : kIndexHeadSize;
  cursor.dwIndexEnd = nTaken > 0 ? IndexEntryOffset(nLastTaken) + kBlockHeadSize : kIndexHeadSize;
  cursor.dwCommitTick = qplat::TickCount();
  char szPath[kPathSize];
  IndexPath(cLetter, szPath);
  cursor.iIndexFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  SetCursor(cursor);
  const bool bStored = UpdateIndex(1) == 1;
  CloseFile(&m_cursor.iIndexFile);
  // The resume point follows the blocks even when the write-back failed.
  pHead->dwWritePos = cursor.dwPos;
  pHead->dwCurTrack = cursor.dwTrack;
  SetCursor(WRITE_CURSOR());

  if (nTaken > 0) {
    WriteLog(&g_oLogService,
             "CBlockSys::RecoverWrittenBlocks-----disk(%c): %u blocks written after the last "
             "index write-back taken back, block %u to %u, %s to %s",
             cLetter, nTaken, nFirstTaken, nLastTaken, TimeText(tFirst).c_str(),
             TimeText(tLast).c_str());
  } else {
    WriteLog(&g_oLogService,
             "CBlockSys::RecoverWrittenBlocks-----disk(%c): write position moved past %u blocks "
             "already in the index, block %u to %u",
             cLetter, nBlock - nFrom, nFrom, nBlock - 1);
  }
  return bStored || nTaken == 0 ? 0 : IndexEntryOffset(nFirstTaken);
}

}  // namespace quarnel
