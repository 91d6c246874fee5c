// The time table: the block list cut into segments of contiguous recording.
#include <cstring>

#include "common/geometry.h"
#include "common/packed_time.h"
#include "log/CLogService.h"
#include "read/CReadNode.h"

namespace quarnel {

namespace {

// A segment this large takes no further block.
constexpr uint32_t kSegmentCut = 0x40000000;

int MinuteOfDay(const PACKED_TIME& t) { return t.byHour * 60 + t.byMinute; }

// What a block adds to its segment: nothing for a length no slot can hold
// (such a block is delivered as a read error), and never less than nothing.
uint32_t CountedLength(const BLOCK_NODE& block, uint32_t nHeadCounted) {
  if (block.dwDataLength > kMaxBlockPayload || block.dwDataLength < nHeadCounted) return 0;
  return block.dwDataLength - nHeadCounted;
}

}  // namespace

void CReadNode::CopyStamp(PACKED_TIME* pDst, const PACKED_TIME& src) {
  pDst->wYear = src.wYear;
  pDst->byMonth = src.byMonth;
  pDst->byDay = src.byDay;
  pDst->byHour = src.byHour;
  pDst->byMinute = src.byMinute;
  pDst->bySecond = src.bySecond;
}

int CReadNode::fnIsContinuous(const PACKED_TIME& tA, const PACKED_TIME& tB) {
  if (tA.wYear == tB.wYear && tA.byMonth == tB.byMonth && tA.byDay == tB.byDay &&
      tA.byHour == tB.byHour && tA.byMinute == tB.byMinute &&
      (tB.bySecond == tA.bySecond || tB.bySecond == tA.bySecond + 1)) {
    return 1;
  }
  // Into the next minute; the date is not compared, so midnight breaks it.
  if (tB.bySecond == 0 && tA.bySecond == 59 && MinuteOfDay(tB) == MinuteOfDay(tA) + 1) {
    return 1;
  }
  return 0;
}

TIME_TABLE_ENTRY* CReadNode::fnNewSegment(const BLOCK_NODE* pBlock, TIME_TABLE_ENTRY* pLast) {
  auto* pSegment = static_cast<TIME_TABLE_ENTRY*>(qplat::MemAlloc(sizeof(TIME_TABLE_ENTRY)));
  if (pSegment == nullptr) {
    WriteLog(&g_oLogService, "CReadNode::fnBuildTimeTable-----malloc(%u) failed, table cut short",
             static_cast<unsigned>(sizeof(TIME_TABLE_ENTRY)));
    return nullptr;
  }
  std::memset(pSegment, 0, sizeof(*pSegment));
  CopyStamp(&pSegment->tStart, pBlock->tStart);
  CopyStamp(&pSegment->tEnd, pBlock->tEnd);
  pSegment->byDataType = pBlock->byDataType;
  pSegment->dwTotalSize = CountedLength(*pBlock, 0);
  pSegment->pNext = nullptr;
  if (pLast != nullptr) pLast->pNext = pSegment;
  return pSegment;
}

void CReadNode::fnBuildTimeTable() {
  if (m_blockList == nullptr) {
    m_ptimetable = nullptr;
    WriteLog(&g_oLogService, "CReadNode::fnBuildTimeTable-----m_ptimetable=0");
    return;
  }
  // A failed allocation ends the table at the segments built so far.
  TIME_TABLE_ENTRY* pLast = fnNewSegment(m_blockList, nullptr);
  m_ptimetable = pLast;
  for (const BLOCK_NODE* pBlock = m_blockList->pNext; pBlock != nullptr && pLast != nullptr;
       pBlock = pBlock->pNext) {
    if (pBlock->byDataType != pLast->byDataType || pBlock->bySegmentStart == 1 ||
        !fnIsContinuous(pLast->tEnd, pBlock->tStart) || pLast->dwTotalSize >= kSegmentCut) {
      pLast = fnNewSegment(pBlock, pLast);
      continue;
    }
    // The channel's head data opens every block; a segment counts it once.
    pLast->dwTotalSize += CountedLength(*pBlock, pBlock->byHeadSize);
    CopyStamp(&pLast->tEnd, pBlock->tEnd);
  }
}

}  // namespace quarnel
