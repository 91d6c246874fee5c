// The query's list builders against the insertion rule spelled out: small
// cases worked by hand, then many random lists of the shapes disks produce.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "indexed_engine.h"
#include "insertion_rule.h"
#include "platform/env.h"
#include "store/block_list.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kZero = 0xFFFFFFFF;  // stands for the all-zero time

PACKED_TIME TimeOf(uint32_t nSeconds) {
  return nSeconds == kZero ? PACKED_TIME{} : At(nSeconds);
}

// Blocks are told apart by their dwBlockID: their input position.
std::vector<BLOCK_NODE> Nodes(const std::vector<std::pair<uint32_t, uint32_t>>& vTimes) {
  std::vector<BLOCK_NODE> vNodes;
  for (const auto& times : vTimes) {
    BLOCK_NODE node = {};
    node.tStart = TimeOf(times.first);
    node.tEnd = TimeOf(times.second);
    node.dwBlockID = static_cast<uint32_t>(vNodes.size());
    node.dwTick = 7 * node.dwBlockID;
    vNodes.push_back(node);
  }
  return vNodes;
}

std::vector<uint32_t> Ids(const std::vector<BLOCK_NODE>& vList) {
  std::vector<uint32_t> vIds;
  for (const BLOCK_NODE& node : vList) vIds.push_back(node.dwBlockID);
  return vIds;
}

std::vector<uint32_t> IdsAndFree(BLOCK_NODE* pHead) {
  std::vector<uint32_t> vIds;
  for (const BLOCK_NODE* p = pHead; p != nullptr; p = p->pNext) vIds.push_back(p->dwBlockID);
  FreeBlockList(pHead);
  return vIds;
}

std::vector<uint32_t> ByBuilder(const std::vector<BLOCK_NODE>& vInput) {
  BlockListBuilder builder;
  for (const BLOCK_NODE& node : vInput) builder.Insert(node);
  return IdsAndFree(builder.TakeList());
}

// The collector's list, from the quick way when it takes the blocks, else
// from its fallback; *pbChain tells which.
std::vector<uint32_t> ByCollector(const std::vector<BLOCK_NODE>& vInput, bool* pbChain) {
  BlockCollector collector;
  for (const BLOCK_NODE& node : vInput) collector.Add(node);
  BLOCK_NODE* pList = nullptr;
  *pbChain = collector.TakeChainList(&pList);
  if (!*pbChain) pList = collector.TakeList();
  return IdsAndFree(pList);
}

// Every way of building gives the rule's list.
void ExpectAllAgree(const std::vector<BLOCK_NODE>& vInput, const std::string& strWhat) {
  const std::vector<uint32_t> vExpected = Ids(RuleList(vInput));
  ASSERT_EQ(vExpected, ByBuilder(vInput)) << strWhat << ", builder";
  bool bChain = false;
  ASSERT_EQ(vExpected, ByCollector(vInput, &bChain))
      << strWhat << ", collector " << (bChain ? "joining runs" : "falling back");
}

struct HandCase {
  const char* pszName;
  std::vector<std::pair<uint32_t, uint32_t>> vTimes;
  std::vector<uint32_t> vExpected;
};

TEST(BlockListTest, HandWorkedCases) {
  const HandCase cases[] = {
      {"in order", {{0, 10}, {10, 20}, {25, 30}}, {0, 1, 2}},
      {"touching blocks both stay", {{10, 20}, {0, 10}, {20, 30}}, {1, 0, 2}},
      {"first of two overlapping stays", {{0, 10}, {5, 15}, {20, 30}, {8, 22}}, {0, 2}},
      {"wrapped disk: newest slots first", {{40, 50}, {50, 60}, {0, 10}, {10, 20}, {20, 30}},
       {2, 3, 4, 0, 1}},
      {"fills the first fitting gap", {{0, 10}, {30, 40}, {60, 70}, {12, 18}, {45, 50}},
       {0, 3, 1, 4, 2}},
      {"zero-length: appended after its equal, inserted before it",
       {{5, 5}, {5, 5}, {9, 12}, {5, 5}, {0, 3}}, {4, 3, 0, 1, 2}},
      {"all-zero end: the next block is appended after it", {{10, 20}, {30, kZero}, {0, 5}},
       {0, 1, 2}},
      {"reversed block", {{10, 20}, {50, 40}, {60, 70}, {42, 45}, {21, 30}},
       {0, 4, 3, 1, 2}},
      {"reversed block overlapping nothing lands in a wide gap", {{0, 10}, {100, 110}, {30, 20}},
       {0, 2, 1}},
      {"writing went back and forth between two disks", {{0, 10}, {20, 30}, {10, 20}, {30, 40}},
       {0, 2, 1, 3}},
      {"equal zero-length blocks in two runs", {{5, 5}, {0, 3}, {5, 5}}, {1, 0, 2}},
      {"equal zero-length blocks in one run", {{0, 3}, {5, 5}, {5, 5}}, {0, 1, 2}},
      {"a later run overlaps an earlier one", {{20, 30}, {0, 10}, {25, 28}}, {1, 0}},
  };
  for (const HandCase& c : cases) {
    const std::vector<BLOCK_NODE> vInput = Nodes(c.vTimes);
    EXPECT_EQ(c.vExpected, Ids(RuleList(vInput))) << c.pszName;
    ExpectAllAgree(vInput, c.pszName);
  }
}

// Random lists of the shapes that queries meet.
class ListShapes {
 public:
  explicit ListShapes(uint32_t nSeed) : m_rng(nSeed) {}

  // One to three disks, each gone round the ring at a random slot, with
  // touching and zero-length blocks; the disks cover overlapping spans.
  std::vector<BLOCK_NODE> WrappedDisks(int nMaxBlocks, int nReversedPer1000) {
    std::vector<std::pair<uint32_t, uint32_t>> vTimes;
    const int nDisks = Pick(1, 3);
    for (int d = 0; d < nDisks; ++d) {
      const int nSlots = Pick(1, nMaxBlocks);
      std::vector<std::pair<uint32_t, uint32_t>> vRing;
      uint32_t t = static_cast<uint32_t>(Pick(0, 200));
      for (int i = 0; i < nSlots; ++i) {
        const uint32_t nLength = static_cast<uint32_t>(Pick(0, 6));
        if (Pick(0, 999) < nReversedPer1000) {
          // The clock stepped back inside the block.
          const uint32_t nBack = static_cast<uint32_t>(Pick(1, 40));
          vRing.emplace_back(t, t > nBack ? t - nBack : 0);
          t = t > nBack ? t - nBack : 0;
        } else {
          vRing.emplace_back(t, t + nLength);
          t += nLength;
        }
        t += static_cast<uint32_t>(Pick(0, 2));
      }
      const int iWrap = Pick(0, nSlots - 1);
      for (int i = 0; i < nSlots; ++i) vTimes.push_back(vRing[(iWrap + i) % nSlots]);
    }
    return Nodes(vTimes);
  }

  // Blocks that never overlap (touching and zero-length ones included, but
  // no two equal zero-length ones), written in stretches to one to three
  // disks in turn, each disk gone round the ring at a random slot: the
  // shapes whose lists the collector joins from runs.
  std::vector<BLOCK_NODE> DisjointDisks(int nMaxBlocks) {
    const int nDisks = Pick(1, 3);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> vDisks(static_cast<size_t>(nDisks));
    uint32_t t = static_cast<uint32_t>(Pick(0, 200));
    int iDisk = 0;
    for (int i = Pick(1, nMaxBlocks); i > 0; --i) {
      if (Pick(0, 9) == 0) iDisk = Pick(0, nDisks - 1);
      const uint32_t nLength = static_cast<uint32_t>(Pick(0, 6));
      vDisks[static_cast<size_t>(iDisk)].emplace_back(t, t + nLength);
      t += nLength + static_cast<uint32_t>(Pick(nLength == 0 ? 1 : 0, 2));
    }
    std::vector<std::pair<uint32_t, uint32_t>> vTimes;
    for (const auto& vRing : vDisks) {
      if (vRing.empty()) continue;
      const size_t iWrap = static_cast<size_t>(Pick(0, static_cast<int>(vRing.size()) - 1));
      for (size_t k = 0; k < vRing.size(); ++k) vTimes.push_back(vRing[(iWrap + k) % vRing.size()]);
    }
    return Nodes(vTimes);
  }

  // Few distinct times, so that equal, touching, zero-length, reversed and
  // duplicate blocks meet often.
  std::vector<BLOCK_NODE> Crowded(int nMaxBlocks) {
    std::vector<std::pair<uint32_t, uint32_t>> vTimes;
    const int nBlocks = Pick(1, nMaxBlocks);
    const int nSpan = Pick(2, 40);
    for (int i = 0; i < nBlocks; ++i) {
      const int iKind = Pick(0, 9);
      if (iKind == 0 && !vTimes.empty()) {
        vTimes.push_back(vTimes[static_cast<size_t>(Pick(0, static_cast<int>(vTimes.size()) - 1))]);
      } else if (iKind == 1) {
        vTimes.emplace_back(static_cast<uint32_t>(Pick(0, nSpan)), kZero);
      } else {
        vTimes.emplace_back(static_cast<uint32_t>(Pick(0, nSpan)),
                            static_cast<uint32_t>(Pick(0, nSpan)));
      }
    }
    return Nodes(vTimes);
  }

 private:
  int Pick(int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(m_rng); }
  std::mt19937 m_rng;
};

TEST(BlockListTest, RandomListsMatchTheRule) {
  for (uint32_t nSeed = 1; nSeed <= 400; ++nSeed) {
    ListShapes shapes(nSeed);
    const std::string strSeed = "seed " + std::to_string(nSeed);
    ExpectAllAgree(shapes.WrappedDisks(60, 0), strSeed + ", wrapped disks");
    ExpectAllAgree(shapes.WrappedDisks(60, 40), strSeed + ", wrapped disks, clock steps");
    ExpectAllAgree(shapes.Crowded(80), strSeed + ", crowded");
    if (HasFatalFailure()) return;
  }
}

// Blocks that never overlap are joined from their runs, whether the runs
// follow each other whole or interleave.
TEST(BlockListTest, BlocksThatNeverOverlapAreJoinedFromRuns) {
  for (uint32_t nSeed = 1; nSeed <= 400; ++nSeed) {
    const std::vector<BLOCK_NODE> vInput = ListShapes(nSeed).DisjointDisks(nSeed % 4 == 0 ? 2000 : 60);
    bool bChain = false;
    ASSERT_EQ(Ids(RuleList(vInput)), ByCollector(vInput, &bChain)) << "seed " << nSeed;
    EXPECT_TRUE(bChain) << "seed " << nSeed;
  }
}

TEST(BlockListTest, LargeRandomListsMatchTheRule) {
  for (uint32_t nSeed = 1000; nSeed < 1012; ++nSeed) {
    ListShapes shapes(nSeed);
    const std::string strSeed = "seed " + std::to_string(nSeed);
    ExpectAllAgree(shapes.WrappedDisks(3000, 2), strSeed + ", wrapped disks, clock steps");
    ExpectAllAgree(shapes.Crowded(1500), strSeed + ", crowded");
    if (HasFatalFailure()) return;
  }
}

// An element that cannot be allocated leaves the block out, and the rest
// goes on as if it had never been there.
TEST(BlockListTest, FailedAllocationLeavesOnlyThatBlockOut) {
  for (uint32_t nSeed = 1; nSeed <= 60; ++nSeed) {
    const std::vector<BLOCK_NODE> vInput = ListShapes(nSeed).WrappedDisks(30, 40);
    const int iFail = static_cast<int>(nSeed % vInput.size());
    const std::vector<uint32_t> vExpected = Ids(RuleList(vInput, iFail));
    BlockListBuilder builder;
    qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, iFail);
    int nRefused = 0;
    for (const BLOCK_NODE& node : vInput) nRefused += builder.Insert(node) == 0 ? 1 : 0;
    qplat::test::ClearFaults();
    EXPECT_EQ(1, nRefused) << "seed " << nSeed;
    ASSERT_EQ(vExpected, IdsAndFree(builder.TakeList())) << "seed " << nSeed;
  }
}

TEST(BlockListTest, CollectorLeavesOutOnlyABlockThatCannotBeAllocated) {
  for (uint32_t nSeed = 1; nSeed <= 60; ++nSeed) {
    ListShapes shapes(nSeed);
    for (const std::vector<BLOCK_NODE>& vInput :
         {shapes.WrappedDisks(30, 40), shapes.DisjointDisks(30)}) {
      const int iFail = static_cast<int>(nSeed % vInput.size());
      BlockCollector collector;
      qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, iFail);
      int nRefused = 0;
      for (const BLOCK_NODE& node : vInput) nRefused += collector.Add(node) ? 0 : 1;
      qplat::test::ClearFaults();
      EXPECT_EQ(1, nRefused) << "seed " << nSeed;
      ASSERT_EQ(Ids(RuleList(vInput, iFail)), IdsAndFree(collector.TakeList()))
          << "seed " << nSeed;
    }
  }
}

// A disk scanned again drops what its first scan added; blocks of earlier
// disks stay, and the next ones go on after them.
TEST(BlockListTest, CollectorDropsTheBlocksSinceACheckpoint) {
  for (uint32_t nSeed = 1; nSeed <= 60; ++nSeed) {
    ListShapes shapes(nSeed);
    const std::vector<BLOCK_NODE> vKept = shapes.WrappedDisks(20, nSeed % 2 == 0 ? 0 : 40);
    std::vector<BLOCK_NODE> vDropped = shapes.Crowded(20);
    for (BLOCK_NODE& node : vDropped) node.dwBlockID += 10000;
    BlockCollector collector;
    for (size_t i = 0; i < vKept.size() / 2; ++i) collector.Add(vKept[i]);
    const size_t nMark = collector.Checkpoint();
    for (const BLOCK_NODE& node : vDropped) collector.Add(node);
    collector.DropSince(nMark);
    for (size_t i = vKept.size() / 2; i < vKept.size(); ++i) collector.Add(vKept[i]);
    ASSERT_EQ(Ids(RuleList(vKept)), IdsAndFree(collector.TakeList())) << "seed " << nSeed;
  }
}

TEST(BlockListTest, EmptyCollectorGivesNull) {
  BlockCollector collector;
  EXPECT_EQ(nullptr, collector.TakeList());
  collector.Add(Nodes({{5, 9}})[0]);
  // Blocks not taken are freed with the collector.
}

TEST(BlockListTest, EmptyBuilderGivesNullAndCanBeReused) {
  BlockListBuilder builder;
  EXPECT_EQ(nullptr, builder.TakeList());
  const std::vector<BLOCK_NODE> vInput = Nodes({{5, 9}, {0, 5}});
  for (const BLOCK_NODE& node : vInput) builder.Insert(node);
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), IdsAndFree(builder.TakeList()));
  builder.Insert(vInput[0]);
  EXPECT_EQ((std::vector<uint32_t>{0}), IdsAndFree(builder.TakeList()));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
