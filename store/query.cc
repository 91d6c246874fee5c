#include <mutex>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"
#include "store/block_list.h"

namespace quarnel {

namespace {

struct QueryRange {
  uint32_t dwChannel;
  uint64_t tStart;
  uint64_t tEnd;
};

// Collects the entries of one disk's index that the query selects, in entry
// order.
void ScanIndex(const uint8_t* pIndex, char cLetter, const QueryRange& range,
               BlockCollector* pFound) {
  const INDEX_HEAD* pHead = IndexHead(pIndex);
  // A volume ending at the range's start may still hold a block of no
  // length there.
  if (TimeKey(pHead->tBegin) >= range.tEnd || TimeKey(pHead->tEnd) < range.tStart) return;
  const uint32_t nEntries = pHead->dwTrackCount * pHead->dwBlocksPerTrack;
  for (uint32_t n = 0; n < nEntries; ++n) {
    const BLOCK_HEAD* pEntry = IndexEntry(pIndex, n);
    if (pEntry->dwID != range.dwChannel || pEntry->byUsed == 0) continue;
    const uint64_t a = TimeKey(pEntry->tStart);
    const PACKED_TIME& tEnd = BlockEnd(*pEntry);
    const uint64_t b = TimeKey(tEnd);
    // A block that ends at the range's start lies before it, unless it has
    // no length: then it is the instant it starts at.
    if (a >= range.tEnd || b < range.tStart || (b == range.tStart && a != b)) continue;
    BLOCK_NODE node;
    node.tStart = pEntry->tStart;
    node.tEnd = tEnd;
    node.dwBlockID = MakeBlockId(cLetter, pEntry->BlockID);
    node.byHeadSize = pEntry->byHeadSize;
    node.bySegmentStart = pEntry->bySegmentStart;
    node.byDataType = pEntry->byDataType;
    node.dwDataLength = pEntry->dwDataLength;
    node.dwTick = pEntry->dwTick;
    node.pNext = nullptr;
    pFound->Add(node);
  }
}

}  // namespace

int32_t CBlockSys::QueryBlocks(uint32_t dwChannel, PACKED_TIME tQueryStart,
                               PACKED_TIME tQueryEnd, BLOCK_NODE** ppList) {
  if (m_bStart.load() == 0) {
    WriteLog(&g_oLogService, "QueryBlocks---!m_bStart");
    return -1;
  }
  const QueryRange range{dwChannel, TimeKey(tQueryStart), TimeKey(tQueryEnd)};
  BlockCollector found;
  for (int32_t i = 0; i < m_nDisks; ++i) {
    const uint8_t* pIndex = m_pIndexBuf[i];
    if (pIndex == nullptr) continue;
    const char cLetter = LetterOfDisk(m_uDiskNo[i]);
    found.Checkpoint();
    {
      // The disk being written changes under m_csWrite only; scan it inside.
      // The writer and the reader take the lock block after block: they let
      // a query that waits go first.
      m_csWriteTurns.Waiting();
      qplat::TestPoint("CBlockSys::QueryBlocks--waits for the write lock");
      qplat::CriticalSectionHold lock(&m_csWrite);
      m_csWriteTurns.WaitEnded(true);
      qplat::TestPoint("CBlockSys::QueryBlocks--holds the write lock");
      if (m_cursor.iDisk == i) {
        ScanIndex(pIndex, cLetter, range, &found);
        continue;
      }
      // Any other disk is scanned outside, so that the writer goes on; it
      // does not enter this disk before the scan has ended.
      m_nScans[i].fetch_add(1);
    }
    qplat::TestPoint("CBlockSys::QueryBlocks--scan outside the lock");
    ScanIndex(pIndex, cLetter, range, &found);
    if (m_nScans[i].fetch_sub(1) == 1) m_evScanEnded.Set();
  }
  *ppList = found.TakeList();
  return 0;
}

}  // namespace quarnel
