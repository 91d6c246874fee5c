// The insertion rule of a query's block list, one element at a time on a
// linked list: the yardstick for the store's list builders, and the plain
// way that the benchmark holds them against.
#pragma once

#include <vector>

#include "common/packed_time.h"
#include "store/block_list.h"

namespace quarnel {
namespace testing {

// Copies the node into a new element and links it in: appended when it
// starts at or after the tail's end, else prepended when it ends at or
// before the head's start, else put into the first gap from the head that
// it fits, else dropped as overlapping. 0 when the element cannot be
// allocated, else 1.
inline int InsertBlockNode(const BLOCK_NODE* pNode, BLOCK_NODE** ppHead, BLOCK_NODE** ppTail) {
  BLOCK_NODE* pElem = CopyBlockNode(*pNode);
  if (pElem == nullptr) return 0;
  BLOCK_NODE* pHead = *ppHead;
  BLOCK_NODE* pTail = *ppTail;
  if (pHead == nullptr) {
    *ppHead = *ppTail = pElem;
    return 1;
  }
  if (!IsEarlier(pElem->tStart, pTail->tEnd)) {
    pTail->pNext = pElem;
    *ppTail = pElem;
    return 1;
  }
  if (!IsLater(pElem->tEnd, pHead->tStart)) {
    pElem->pNext = pHead;
    *ppHead = pElem;
    return 1;
  }
  for (BLOCK_NODE* pPrev = pHead; pPrev->pNext != nullptr; pPrev = pPrev->pNext) {
    BLOCK_NODE* pCur = pPrev->pNext;
    if (!IsLater(pPrev->tEnd, pElem->tStart) && !IsEarlier(pCur->tStart, pElem->tEnd)) {
      pElem->pNext = pCur;
      pPrev->pNext = pElem;
      return 1;
    }
  }
  qplat::MemFree(pElem);
  return 1;
}

// The list that inserting vInput in order gives. Input number iAllocFails
// (if any) is left out, as when its element cannot be allocated.
inline std::vector<BLOCK_NODE> RuleList(const std::vector<BLOCK_NODE>& vInput,
                                        int iAllocFails = -1) {
  BLOCK_NODE* pHead = nullptr;
  BLOCK_NODE* pTail = nullptr;
  for (size_t i = 0; i < vInput.size(); ++i) {
    if (static_cast<int>(i) != iAllocFails) InsertBlockNode(&vInput[i], &pHead, &pTail);
  }
  std::vector<BLOCK_NODE> vList;
  for (const BLOCK_NODE* p = pHead; p != nullptr; p = p->pNext) vList.push_back(*p);
  FreeBlockList(pHead);
  return vList;
}

}  // namespace testing
}  // namespace quarnel
