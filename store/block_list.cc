#include "store/block_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "common/packed_time.h"
#include "platform/env.h"

namespace quarnel {

namespace {

// A search of one run costs about log2(n) steps; past this many runs per
// listed block, walking the list is the cheaper way to the first gap.
constexpr size_t kBlocksPerRunBeforeWalk = 24;

}  // namespace

BLOCK_NODE* CopyBlockNode(const BLOCK_NODE& node) {
  auto* pElem = static_cast<BLOCK_NODE*>(qplat::MemAlloc(sizeof(BLOCK_NODE)));
  if (pElem == nullptr) return nullptr;
  std::memcpy(pElem, &node, sizeof(BLOCK_NODE));
  pElem->pNext = nullptr;
  return pElem;
}


void FreeBlockList(BLOCK_NODE* pHead) {
  while (pHead != nullptr) {
    BLOCK_NODE* pNext = pHead->pNext;
    qplat::MemFree(pHead);
    pHead = pNext;
  }
}

BlockListBuilder::BlockListBuilder() {
  m_iFirstRun = m_iLastRun = NewRun(-1, -1);
}

BlockListBuilder::~BlockListBuilder() {
  for (const Item& item : m_vItems) qplat::MemFree(item.pElem);
}

int32_t BlockListBuilder::AddItem(BLOCK_NODE* pElem) {
  Item item;
  item.a = TimeKey(pElem->tStart);
  item.b = TimeKey(pElem->tEnd);
  item.nTie = 0;
  item.pElem = pElem;
  item.iPrev = item.iNext = -1;
  item.iRun = item.iRightRun = -1;
  m_vItems.push_back(item);
  return static_cast<int32_t>(m_vItems.size() - 1);
}

int32_t BlockListBuilder::NewRun(int32_t iPrevRun, int32_t iNextRun) {
  m_dRuns.emplace_back();
  const int32_t iRun = static_cast<int32_t>(m_dRuns.size() - 1);
  Run& run = m_dRuns.back();
  run.iPrevRun = iPrevRun;
  run.iNextRun = iNextRun;
  if (iPrevRun >= 0) m_dRuns[iPrevRun].iNextRun = iRun; else m_iFirstRun = iRun;
  if (iNextRun >= 0) m_dRuns[iNextRun].iPrevRun = iRun; else m_iLastRun = iRun;
  return iRun;
}

int BlockListBuilder::Insert(const BLOCK_NODE& node) {
  BLOCK_NODE* pElem = CopyBlockNode(node);
  if (pElem == nullptr) return 0;
  Adopt(pElem);
  return 1;
}

void BlockListBuilder::Adopt(BLOCK_NODE* pElem) {
  const uint64_t a = TimeKey(pElem->tStart);
  const uint64_t b = TimeKey(pElem->tEnd);
  if (m_iHead < 0 || a >= m_vItems[m_iTail].b) {
    Append(AddItem(pElem));
  } else if (b <= m_vItems[m_iHead].a) {
    Prepend(AddItem(pElem));
  } else {
    int32_t iPrev = -1;
    int32_t iNext = -1;
    if (!FindGap(a, b, &iPrev, &iNext)) {
      qplat::MemFree(pElem);
      return;
    }
    InsertBetween(iPrev, iNext, AddItem(pElem));
  }
}

bool BlockListBuilder::FindGap(uint64_t a, uint64_t b, int32_t* piPrev, int32_t* piNext) {
  if (m_dRuns.size() * kBlocksPerRunBeforeWalk > m_vItems.size()) {
    return WalkForGap(a, b, piPrev, piNext);
  }
  if (FingerGap(a, b, piPrev, piNext)) return true;
  for (int32_t iRun = m_iFirstRun; iRun >= 0; iRun = m_dRuns[iRun].iNextRun) {
    if (GapInRun(iRun, a, b, piPrev, piNext)) return true;
  }
  return false;
}

bool BlockListBuilder::WalkForGap(uint64_t a, uint64_t b, int32_t* piPrev,
                                  int32_t* piNext) const {
  for (int32_t iPrev = m_iHead; m_vItems[iPrev].iNext >= 0; iPrev = m_vItems[iPrev].iNext) {
    const int32_t iNext = m_vItems[iPrev].iNext;
    if (m_vItems[iPrev].b <= a && m_vItems[iNext].a >= b) {
      *piPrev = iPrev;
      *piNext = iNext;
      return true;
    }
  }
  return false;
}

bool BlockListBuilder::FingerGap(uint64_t a, uint64_t b, int32_t* piPrev,
                                 int32_t* piNext) const {
  if (m_iFinger < 0) return false;
  const Item& prev = m_vItems[m_iFinger];
  // Only the first run has no earlier run that could hold a fitting gap.
  if (prev.iRun != m_iFirstRun || prev.iNext < 0) return false;
  if (prev.b > a || m_vItems[prev.iNext].a < b) return false;
  // The gap before the finger (if any) is the run's last one not reaching b.
  if (prev.iPrev >= 0 && prev.a >= b) return false;
  *piPrev = m_iFinger;
  *piNext = prev.iNext;
  return true;
}

void BlockListBuilder::IndexRun(int32_t iRun) {
  Run& run = m_dRuns[iRun];
  const int32_t iFirst = run.iLeftRev >= 0 ? m_vItems[run.iLeftRev].iNext : m_iHead;
  for (int32_t j = iFirst; j >= 0 && !Reversed(j); j = m_vItems[j].iNext) {
    run.members.insert(run.members.end(), KeyOf(j));
  }
  run.bIndexed = true;
}

// Inside a run the gaps' bounds rise along the list, so the gaps whose
// right side (next.tStart) reaches b form a tail of the run and those whose
// left side (prev.tEnd) stays at or below a form a head of it: only the
// first gap of the tail can lie in both.
bool BlockListBuilder::GapInRun(int32_t iRun, uint64_t a, uint64_t b, int32_t* piPrev,
                                int32_t* piNext) {
  if (!m_dRuns[iRun].bIndexed) IndexRun(iRun);
  const Run& run = m_dRuns[iRun];
  const auto it = run.members.lower_bound(Key{b, 0, std::numeric_limits<int64_t>::min(), 0});
  int32_t iPrev;
  int32_t iNext;
  if (it != run.members.end()) {
    iNext = it->iItem;
    iPrev = m_vItems[iNext].iPrev;
    if (iPrev < 0) {
      // The list's head has no gap before it; the one after it reaches b
      // too, since the head's end is not before its start.
      iPrev = iNext;
      iNext = m_vItems[iPrev].iNext;
      if (iNext < 0) return false;
    }
  } else {
    iNext = run.iRightRev;
    if (iNext < 0 || m_vItems[iNext].a < b) return false;
    iPrev = m_vItems[iNext].iPrev;
    if (iPrev < 0) return false;
  }
  if (m_vItems[iPrev].b > a) return false;
  *piPrev = iPrev;
  *piNext = iNext;
  return true;
}

void BlockListBuilder::Append(int32_t i) {
  Item& item = m_vItems[i];
  item.iPrev = m_iTail;
  if (m_iTail >= 0) m_vItems[m_iTail].iNext = i; else m_iHead = i;
  m_iTail = i;
  const int32_t iRun = m_iLastRun;
  item.iRun = iRun;
  if (Reversed(i)) {
    m_dRuns[iRun].iRightRev = i;
    const int32_t iNewRun = NewRun(iRun, -1);
    m_dRuns[iNewRun].iLeftRev = i;
    m_vItems[i].iRightRun = iNewRun;
  } else {
    item.nTie = m_nTieUp++;
    Run& run = m_dRuns[iRun];
    if (run.bIndexed) run.members.insert(run.members.end(), KeyOf(i));
  }
}

void BlockListBuilder::Prepend(int32_t i) {
  Item& item = m_vItems[i];
  item.iNext = m_iHead;
  m_vItems[m_iHead].iPrev = i;
  m_iHead = i;
  const int32_t iRun = m_iFirstRun;
  if (Reversed(i)) {
    m_dRuns[iRun].iLeftRev = i;
    m_vItems[i].iRightRun = iRun;
    const int32_t iNewRun = NewRun(-1, iRun);
    m_dRuns[iNewRun].iRightRev = i;
    m_vItems[i].iRun = iNewRun;
  } else {
    item.iRun = iRun;
    item.nTie = m_nTieDown--;
    Run& run = m_dRuns[iRun];
    if (run.bIndexed) run.members.insert(run.members.begin(), KeyOf(i));
  }
}

void BlockListBuilder::InsertBetween(int32_t iPrev, int32_t iNext, int32_t i) {
  // The run that holds the gap: the next block's, else the previous one's,
  // else (two reversed blocks side by side) the empty run between them.
  int32_t iRun;
  if (!Reversed(iNext)) {
    iRun = m_vItems[iNext].iRun;
  } else if (!Reversed(iPrev)) {
    iRun = m_vItems[iPrev].iRun;
  } else {
    iRun = m_vItems[iPrev].iRightRun;
  }
  m_vItems[i].iPrev = iPrev;
  m_vItems[i].iNext = iNext;
  m_vItems[iPrev].iNext = i;
  m_vItems[iNext].iPrev = i;
  if (Reversed(i)) {
    SplitRun(iRun, i);
    return;
  }
  // Never lands right after an equal block (the gap before that one would
  // have fitted first), so it goes before any equals.
  m_vItems[i].iRun = iRun;
  m_vItems[i].nTie = m_nTieDown--;
  if (m_dRuns[iRun].bIndexed) m_dRuns[iRun].members.insert(KeyOf(i));
  m_iFinger = i;
}

void BlockListBuilder::SplitRun(int32_t iRun, int32_t i) {
  // Find the smaller side by walking both ways in step.
  int32_t iLeft = m_vItems[i].iPrev;
  int32_t iRight = m_vItems[i].iNext;
  bool bLeftSmaller;
  for (;;) {
    if (iLeft < 0 || Reversed(iLeft)) {
      bLeftSmaller = true;
      break;
    }
    if (iRight < 0 || Reversed(iRight)) {
      bLeftSmaller = false;
      break;
    }
    iLeft = m_vItems[iLeft].iPrev;
    iRight = m_vItems[iRight].iNext;
  }

  if (bLeftSmaller) {
    const int32_t iNewRun = NewRun(m_dRuns[iRun].iPrevRun, iRun);
    Run& oldRun = m_dRuns[iRun];
    Run& newRun = m_dRuns[iNewRun];
    newRun.bIndexed = oldRun.bIndexed;
    newRun.iLeftRev = oldRun.iLeftRev;
    if (newRun.iLeftRev >= 0) m_vItems[newRun.iLeftRev].iRightRun = iNewRun;
    newRun.iRightRev = i;
    oldRun.iLeftRev = i;
    m_vItems[i].iRun = iNewRun;
    m_vItems[i].iRightRun = iRun;
    for (int32_t j = m_vItems[i].iPrev; j >= 0 && !Reversed(j); j = m_vItems[j].iPrev) {
      if (oldRun.bIndexed) {
        newRun.members.insert(newRun.members.begin(), oldRun.members.extract(KeyOf(j)));
      }
      m_vItems[j].iRun = iNewRun;
    }
  } else {
    const int32_t iNewRun = NewRun(iRun, m_dRuns[iRun].iNextRun);
    Run& oldRun = m_dRuns[iRun];
    Run& newRun = m_dRuns[iNewRun];
    newRun.bIndexed = oldRun.bIndexed;
    newRun.iRightRev = oldRun.iRightRev;
    if (newRun.iRightRev >= 0) m_vItems[newRun.iRightRev].iRun = iNewRun;
    newRun.iLeftRev = i;
    oldRun.iRightRev = i;
    m_vItems[i].iRun = iRun;
    m_vItems[i].iRightRun = iNewRun;
    for (int32_t j = m_vItems[i].iNext; j >= 0 && !Reversed(j); j = m_vItems[j].iNext) {
      if (oldRun.bIndexed) {
        newRun.members.insert(newRun.members.end(), oldRun.members.extract(KeyOf(j)));
      }
      m_vItems[j].iRun = iNewRun;
    }
  }
}

BLOCK_NODE* BlockListBuilder::TakeList() {
  BLOCK_NODE* pHead = nullptr;
  BLOCK_NODE** ppLink = &pHead;
  for (int32_t i = m_iHead; i >= 0; i = m_vItems[i].iNext) {
    *ppLink = m_vItems[i].pElem;
    ppLink = &m_vItems[i].pElem->pNext;
  }
  *ppLink = nullptr;
  m_vItems.clear();
  m_dRuns.clear();
  m_iHead = m_iTail = m_iFinger = -1;
  m_iFirstRun = m_iLastRun = NewRun(-1, -1);
  return pHead;
}

}  // namespace quarnel
