#include "store/block_list.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/packed_time.h"

namespace quarnel {

namespace {

struct SortKey {
  uint64_t a;  // tStart
  uint64_t b;  // tEnd
};

SortKey KeyOfElement(const BLOCK_NODE* pElem) {
  return SortKey{TimeKey(pElem->tStart), TimeKey(pElem->tEnd)};
}

bool KeyLess(const SortKey& x, const SortKey& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }

// y may follow x in a list of normal blocks. Two equal zero-length blocks
// could follow each other either way; the rule orders those by insertion.
bool Links(const SortKey& x, const SortKey& y) { return x.b <= y.a && x.a < y.b; }


}  // namespace

BlockCollector::~BlockCollector() { DropSince(0); }

void BlockCollector::Clear() {
  m_vRuns.clear();
  m_bRunOpen = false;
}

bool BlockCollector::Add(const BLOCK_NODE& node) {
  BLOCK_NODE* pElem = CopyBlockNode(node);
  if (pElem == nullptr) return false;
  const SortKey key = KeyOfElement(pElem);
  const bool bNormal = key.a <= key.b;
  if (m_bRunOpen) {
    Run& run = m_vRuns.back();
    const SortKey last{run.aLast, run.bLast};
    const bool bLinks = bNormal && Links(last, key);
    // A normal block before the last one starts a new run; any other block
    // that does not link overlaps the last one, and the run keeps it only
    // to keep the insertion order.
    if (bLinks || !bNormal || !KeyLess(key, last)) {
      run.bChain = run.bChain && bLinks;
      run.pTail->pNext = pElem;
      run.pTail = pElem;
      run.aLast = key.a;
      run.bLast = key.b;
      return true;
    }
  }
  m_vRuns.push_back(Run{pElem, pElem, key.a, key.b, key.a, key.b, bNormal});
  m_bRunOpen = true;
  return true;
}

size_t BlockCollector::Checkpoint() {
  m_bRunOpen = false;
  return m_vRuns.size();
}

void BlockCollector::DropSince(size_t nMark) {
  for (size_t r = nMark; r < m_vRuns.size(); ++r) FreeBlockList(m_vRuns[r].pHead);
  m_vRuns.resize(nMark);
  m_bRunOpen = false;
}

template <typename Visit>
bool BlockCollector::MergeWalk(Visit fnVisit) const {
  struct Cursor {
    SortKey key;
    BLOCK_NODE* pElem;
  };
  const auto laterFirst = [](const Cursor& x, const Cursor& y) { return KeyLess(y.key, x.key); };
  std::vector<Cursor> vHeap;
  for (const Run& run : m_vRuns) vHeap.push_back(Cursor{{run.aFirst, run.bFirst}, run.pHead});
  std::make_heap(vHeap.begin(), vHeap.end(), laterFirst);
  BLOCK_NODE* pPrev = nullptr;
  SortKey prevKey{};
  while (!vHeap.empty()) {
    std::pop_heap(vHeap.begin(), vHeap.end(), laterFirst);
    const Cursor cur = vHeap.back();
    vHeap.pop_back();
    // Read on before fnVisit may relink.
    if (cur.pElem->pNext != nullptr) {
      vHeap.push_back(Cursor{KeyOfElement(cur.pElem->pNext), cur.pElem->pNext});
      std::push_heap(vHeap.begin(), vHeap.end(), laterFirst);
    }
    if (pPrev != nullptr && !Links(prevKey, cur.key)) return false;
    fnVisit(pPrev, cur.pElem);
    pPrev = cur.pElem;
    prevKey = cur.key;
  }
  return true;
}

bool BlockCollector::TakeChainList(BLOCK_NODE** ppHead) {
  for (const Run& run : m_vRuns) {
    if (!run.bChain) return false;
  }
  std::vector<size_t> vOrder(m_vRuns.size());
  for (size_t r = 0; r < vOrder.size(); ++r) vOrder[r] = r;
  std::sort(vOrder.begin(), vOrder.end(), [this](size_t x, size_t y) {
    return KeyLess(SortKey{m_vRuns[x].aFirst, m_vRuns[x].bFirst},
                   SortKey{m_vRuns[y].aFirst, m_vRuns[y].bFirst});
  });
  bool bDisjoint = true;
  for (size_t r = 1; r < vOrder.size() && bDisjoint; ++r) {
    const Run& prev = m_vRuns[vOrder[r - 1]];
    const Run& next = m_vRuns[vOrder[r]];
    bDisjoint = Links(SortKey{prev.aLast, prev.bLast}, SortKey{next.aFirst, next.bFirst});
  }
  BLOCK_NODE* pHead = nullptr;
  if (bDisjoint) {
    // The usual case: runs that follow each other whole, as the parts of a
    // wrapped disk do.
    for (size_t r = vOrder.size(); r-- > 0;) {
      m_vRuns[vOrder[r]].pTail->pNext = pHead;
      pHead = m_vRuns[vOrder[r]].pHead;
    }
  } else {
    // Interleaved runs: check the whole merge before relinking anything.
    if (!MergeWalk([](BLOCK_NODE*, BLOCK_NODE*) {})) return false;
    MergeWalk([&pHead](BLOCK_NODE* pPrev, BLOCK_NODE* pElem) {
      if (pPrev == nullptr) pHead = pElem; else pPrev->pNext = pElem;
    });
  }
  Clear();
  *ppHead = pHead;
  return true;
}

BLOCK_NODE* BlockCollector::TakeList() {
  BLOCK_NODE* pHead = nullptr;
  if (TakeChainList(&pHead)) return pHead;
  BlockListBuilder builder;
  for (const Run& run : m_vRuns) {
    for (BLOCK_NODE* pElem = run.pHead; pElem != nullptr;) {
      BLOCK_NODE* pNext = pElem->pNext;
      builder.Adopt(pElem);
      pElem = pNext;
    }
  }
  Clear();
  return builder.TakeList();
}

}  // namespace quarnel
