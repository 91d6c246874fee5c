// Building the time-sorted block list of a query.
//
// The list follows one rule, applied to every selected entry in turn:
// append when the block starts at or after the tail's end, else prepend
// when it ends at or before the head's start, else take the first gap from
// the head that it fits, else drop it as overlapping. Done one element at a
// time on a linked list, it walks the list for each block that lands inside
// it, which on a disk that has gone round the ring (newest slots before
// oldest) is every old block: quadratic. BlockListBuilder gives the same list, element for element and
// allocation for allocation, in O(log n) per block.
//
// Most queries need neither: the blocks of a channel on a disk are a few
// sorted runs (a wrapped disk lists its newest slots first) that never
// overlap, and then the rule's list is simply all of them in time order.
// BlockCollector takes that way and falls back to the builder where it
// does not apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "store/CBlockSys.h"

namespace quarnel {

// A new element of the engine's allocator holding a copy of the node, its
// pNext cleared; null when memory runs out.
BLOCK_NODE* CopyBlockNode(const BLOCK_NODE& node);


// A PACKED_TIME as one integer that orders as ComparePackedTime does.
inline uint64_t TimeKey(const PACKED_TIME& t) {
  return (static_cast<uint64_t>(t.wYear) << 40) | (static_cast<uint64_t>(t.byMonth) << 32) |
         (static_cast<uint64_t>(t.byDay) << 24) | (static_cast<uint64_t>(t.byHour) << 16) |
         (static_cast<uint64_t>(t.byMinute) << 8) | t.bySecond;
}

class BlockListBuilder {
 public:
  BlockListBuilder();
  // Frees the elements of a list that was not taken.
  ~BlockListBuilder();
  BlockListBuilder(const BlockListBuilder&) = delete;
  BlockListBuilder& operator=(const BlockListBuilder&) = delete;

  // Applies the rule to a copy of the node: 0 when the copy could not be
  // allocated, else 1 (also when the block overlaps a listed one and is
  // dropped).
  int Insert(const BLOCK_NODE& node);
  // The same for an element already allocated, which the builder takes
  // over (and frees when the block is dropped).
  void Adopt(BLOCK_NODE* pElem);

  // Links the elements in list order and hands the list over (null when
  // empty); the builder is empty afterwards.
  BLOCK_NODE* TakeList();

 private:
  // Every link of the list joins prev.tEnd <= next.tStart, and a block with
  // tStart <= tEnd keeps its own times in order, so the time values along
  // the list only fall inside a reversed block (tEnd < tStart). The normal
  // blocks between two reversed ones (or a list end) form a run: inside it
  // the gaps are sorted, so the first gap fitting a block is found by one
  // search, and it is the only candidate in that run. A run holds its
  // members ordered by (tStart, tEnd, nTie); nTie orders equal zero-length
  // blocks the way the rule places them (a new one lands before its equals
  // unless it is appended at the tail).
  struct Item {
    uint64_t a;        // tStart
    uint64_t b;        // tEnd
    int64_t nTie;
    BLOCK_NODE* pElem;
    int32_t iPrev;
    int32_t iNext;
    int32_t iRun;       // normal: its run; reversed: the run on its left
    int32_t iRightRun;  // reversed: the run on its right
  };
  struct Key {
    uint64_t a;
    uint64_t b;
    int64_t nTie;
    int32_t iItem;
    bool operator<(const Key& o) const {
      if (a != o.a) return a < o.a;
      if (b != o.b) return b < o.b;
      return nTie < o.nTie;
    }
  };
  struct Run {
    // Built at the first search of the run, kept from then on: a run that
    // only grows at its ends or at the finger is never searched.
    bool bIndexed = false;
    std::set<Key> members;
    int32_t iLeftRev = -1;   // reversed block on the left, or -1 at the head
    int32_t iRightRev = -1;  // reversed block on the right, or -1 at the tail
    int32_t iPrevRun = -1;
    int32_t iNextRun = -1;
  };

  bool Reversed(int32_t i) const { return m_vItems[i].a > m_vItems[i].b; }
  Key KeyOf(int32_t i) const {
    return Key{m_vItems[i].a, m_vItems[i].b, m_vItems[i].nTie, i};
  }
  int32_t AddItem(BLOCK_NODE* pElem);
  int32_t NewRun(int32_t iPrevRun, int32_t iNextRun);

  // The first gap (*piPrev, *piNext) that the block [a, b] fits, in list
  // order; false when none does.
  bool FindGap(uint64_t a, uint64_t b, int32_t* piPrev, int32_t* piNext);
  // The gap after the last block placed inside the list, when it is the
  // first fitting one: where the old part of a wrapped disk goes, one block
  // after the other.
  bool FingerGap(uint64_t a, uint64_t b, int32_t* piPrev, int32_t* piNext) const;
  bool WalkForGap(uint64_t a, uint64_t b, int32_t* piPrev, int32_t* piNext) const;
  bool GapInRun(int32_t iRun, uint64_t a, uint64_t b, int32_t* piPrev, int32_t* piNext);
  void IndexRun(int32_t iRun);

  void Append(int32_t i);
  void Prepend(int32_t i);
  void InsertBetween(int32_t iPrev, int32_t iNext, int32_t i);
  // REQUIRES: i is reversed and linked inside run iRun. Cuts the run at i,
  // moving the smaller side into a new run.
  void SplitRun(int32_t iRun, int32_t i);

  std::vector<Item> m_vItems;
  std::deque<Run> m_dRuns;
  int32_t m_iHead = -1;
  int32_t m_iTail = -1;
  int32_t m_iFirstRun = -1;
  int32_t m_iLastRun = -1;
  int32_t m_iFinger = -1;
  int64_t m_nTieDown = -1;  // for blocks placed before their equals
  int64_t m_nTieUp = 1;     // for blocks appended after them
};

// Gathers a query's selected blocks in the order the rule inserts them, each
// copied into its own element at once (so the allocations, and a failed
// one, fall on the same blocks as under the rule), then hands over the
// rule's list. The blocks are kept as runs: stretches of the insertion
// order that are already in list order, linked as they come.
class BlockCollector {
 public:
  BlockCollector() = default;
  // Frees the elements of a list that was not taken.
  ~BlockCollector();
  BlockCollector(const BlockCollector&) = delete;
  BlockCollector& operator=(const BlockCollector&) = delete;

  // Copies node into a new element; false when that cannot be allocated,
  // and then the block is left out.
  bool Add(const BLOCK_NODE& node);
  // Marks the blocks added so far, for DropSince.
  size_t Checkpoint();
  // Frees the blocks added since Checkpoint() returned nMark.
  void DropSince(size_t nMark);

  // The rule's list (null when empty); the collector is empty afterwards.
  BLOCK_NODE* TakeList();
  // The quick way alone: when every block has tStart <= tEnd and the blocks
  // in time order form a chain (each ends at or before the next one's
  // start, and no two are equal zero-length blocks), the rule keeps every
  // one in that order; sets *ppHead to that list and returns true.
  // Otherwise returns false and keeps the blocks.
  bool TakeChainList(BLOCK_NODE** ppHead);

 private:
  struct Run {
    BLOCK_NODE* pHead;  // linked up to pTail, whose pNext is null
    BLOCK_NODE* pTail;
    uint64_t aFirst;    // the keys of pHead and of pTail
    uint64_t bFirst;
    uint64_t aLast;
    uint64_t bLast;
    // Every block in order and linked to the one before; else the run
    // merely keeps its blocks' insertion order.
    bool bChain;
  };

  // The runs merged by time, visiting each element in list order; stops
  // (false) at the first element that the one before cannot link to.
  // fnVisit(pPrev, pElem) may relink pPrev.
  template <typename Visit>
  bool MergeWalk(Visit fnVisit) const;
  void Clear();

  std::vector<Run> m_vRuns;  // in insertion order
  bool m_bRunOpen = false;   // the last run may grow
};

}  // namespace quarnel
