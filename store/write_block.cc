// Storing one block at the write cursor.

#include <cstring>
#include <mutex>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/block_check.h"

namespace quarnel {

int CBlockSys::WriteBlock(uint8_t* pBlock) {
  if (!m_bStart) {
    WriteLog(&g_oLogService, "CBlockSys::WriteBlock----return -1------!m_bStart");
    return 0;
  }
  // The next block follows at once; a query waiting for the lock goes first.
  CourteousHold lock(&m_csWrite, &m_csWriteTurns, kWriteLockCourtesyMs);
  uint8_t* pIndex = CurIndexBuf();
  if (m_cursor.iTrackFile <= 0 || pIndex == nullptr || pBlock == nullptr) return 0;
  INDEX_HEAD* pHead = IndexHead(pIndex);
  const uint32_t nBlock = m_cursor.dwTrack * kBlocksPerTrack + (m_cursor.dwPos >> kSlotShift);
  if (m_cursor.dwTrack >= pHead->dwTrackCount || m_cursor.dwPos >= kTrackFileSize) return 0;
  const uint32_t e = IndexEntryOffset(nBlock);

  // The slot's entry keeps its BlockID; the rest comes from the cursor and
  // the writer's header, and the reserved bytes take the check value.
  BLOCK_HEAD head;
  memcpy(&head, pIndex + e, kBlockHeadSize);
  const BLOCK_HEAD* pIn = reinterpret_cast<const BLOCK_HEAD*>(pBlock);
  head.cDisk = static_cast<uint8_t>(m_cursor.cDisk);
  head.dwTrackNo = m_cursor.dwTrack;
  head.byUsed = 1;
  head.byDataType = pIn->byDataType;
  head.byHeadSize = pIn->byHeadSize;
  head.bySegmentStart = pIn->bySegmentStart;
  head.tStart = pIn->tStart;
  head.tEnd = pIn->tEnd;
  head.dwID = pIn->dwID;
  head.dwDataLength = pIn->dwDataLength;
  head.dwTick = qplat::TickCount();
  head.dwMark1 = kMark1;
  head.dwMark2 = kMark2;
  head.dwMark3 = kMark3;
  // A length beyond the slot (which no reader accepts) would make the hash
  // read past the block; such a head keeps zero check bytes.
  memset(head.byReserved, 0, sizeof(head.byReserved));
  if (head.dwDataLength <= kMaxBlockPayload) StampBlockCheck(&head, pBlock + kBlockHeadSize);
  memcpy(pBlock, &head, kBlockHeadSize);

  const bool bWritten =
      qplat::FileSeek(m_cursor.iTrackFile, m_cursor.dwPos, qplat::kSeekSet) == m_cursor.dwPos &&
      qplat::FileWrite(m_cursor.iTrackFile, pBlock, kBlockSlotSize) ==
          static_cast<int32_t>(kBlockSlotSize);
  m_bWriteOK = bWritten ? 1 : 0;
  if (!bWritten) return 0;
  qplat::TestPoint("CBlockSys::WriteBlock--slot written");
  // The disk takes the slot while the next ones are written, so that the
  // track's sync before its write-back does not stall the writer.
  qplat::FileStartWriteback(m_cursor.iTrackFile, m_cursor.dwPos, kBlockSlotSize);

  NoteBlockInIndex(pIndex, nBlock, head);
  if (e < m_cursor.dwIndexCommit) m_cursor.dwIndexCommit = e;
  m_cursor.dwIndexEnd = e + kBlockHeadSize;

  // Synced before the cursor may leave the track, while its descriptor is
  // still open. A failed sync fails the block like a failed write-back: it
  // is stored, but may not survive a power cut.
  m_unsynced.Add(m_cursor.cDisk, nBlock, head.dwTick);
  int iResult = 1;
  if (m_unsynced.Due(qplat::TickCount(), m_dwSyncPeriod)) iResult = SyncWrittenData();

  // A block stored where writing cannot go on, or whose entry did not reach
  // the disk left, is reported as not stored: the caller recovers and
  // offers it again.
  m_cursor.dwPos += kBlockSlotSize;
  bool bTrackFull = false;
  if (m_cursor.dwPos >= kTrackFileSize) {
    const int32_t iLeft = m_cursor.iDisk;
    if (m_cursor.dwTrack < pHead->dwTrackCount - 1) {
      if (!SwitchFile()) iResult = 0;
      // A full track's entries go back at once, so that a start after a
      // crash has at most one track's slots to take back.
      bTrackFull = true;
    } else if (!SwitchDisk(1)) {
      iResult = 0;
    }
    if (m_leftWriteBack[iLeft].bDue) iResult = 0;
  }

  if ((bTrackFull || m_bIndexDue ||
       qplat::TickCount() - m_cursor.dwCommitTick > kIndexCommitPeriod) &&
      !UpdateIndex(0)) {
    iResult = 0;
  }
  return iResult;
}

void CBlockSys::NoteBlockInIndex(uint8_t* pIndex, uint32_t nBlock, const BLOCK_HEAD& head) {
  INDEX_HEAD* pHead = IndexHead(pIndex);
  memcpy(IndexEntry(pIndex, nBlock), &head, kBlockHeadSize);
  // The volume's end is that of its newest block: a block with an earlier
  // or no end (an old writer's one-input block) must not hide the volume
  // from every query.
  if (IsLater(head.tEnd, pHead->tEnd)) pHead->tEnd = head.tEnd;
  const uint32_t nEntries = pHead->dwTrackCount * kBlocksPerTrack;
  if (pHead->bHasData == 0) {
    pHead->tBegin = head.tStart;
    pHead->bHasData = 1;
  } else if (nBlock + 1 >= nEntries) {
    PACKED_TIME tLatest;
    ScanIndexTimes(pIndex + kIndexHeadSize, nEntries, &tLatest, &pHead->tBegin);
  } else {
    // The slot that the ring overwrites next holds the oldest data.
    pHead->tBegin = IndexEntry(pIndex, nBlock + 1)->tStart;
  }
}

}  // namespace quarnel
