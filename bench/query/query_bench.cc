// QueryBlocks on a large synthetic index held in memory: two volumes that
// have both gone round the ring, 16 channels recorded in turn, 4-second
// blocks. Prints ms per query for a short range, a day and the whole span,
// next to one sequential pass over the same index bytes, then the plain
// insertion rule against the list builder and the collector on a smaller
// wrapped disk.
//
//   query_bench [--large]
//
// --large doubles the index and makes the plain-rule case four times larger.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "indexed_engine.h"
#include "insertion_rule.h"
#include "store/block_list.h"

using quarnel::BLOCK_HEAD;
using quarnel::BLOCK_NODE;
using quarnel::BlockCollector;
using quarnel::BlockListBuilder;
using quarnel::CBlockSys;
using quarnel::kBlocksPerTrack;
using quarnel::testing::At;
using quarnel::testing::IndexedEngine;

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kBlockSeconds = 4;
constexpr uint32_t kQueriedChannel = 3;

double MsSince(std::chrono::steady_clock::time_point tStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
      .count();
}

// Block k of the recording: its channel, start and end.
struct Recorded {
  uint32_t dwID;
  uint32_t nStart;
  uint32_t nEnd;
};
Recorded RecordedBlock(uint32_t k) {
  const uint32_t nStart = k / kChannels * kBlockSeconds;
  return Recorded{k % kChannels, nStart, nStart + kBlockSeconds};
}

// Slot n of a volume of nSlots whose ring restarted at slot nWrap holds
// block nFirst + its age.
uint32_t BlockInSlot(uint32_t n, uint32_t nSlots, uint32_t nWrap, uint32_t nFirst) {
  return nFirst + (n + nSlots - nWrap) % nSlots;
}

void FillVolume(IndexedEngine* pEngine, int32_t iPos, uint32_t nSlots, uint32_t nWrap,
                uint32_t nFirst) {
  for (uint32_t n = 0; n < nSlots; ++n) {
    const Recorded block = RecordedBlock(BlockInSlot(n, nSlots, nWrap, nFirst));
    pEngine->SetBlock(iPos, n, block.dwID, At(block.nStart), At(block.nEnd), n);
  }
}

// Reads every entry once, as a query's scan must at the least.
double SequentialPassMs(IndexedEngine* pEngine, int nDisks, uint32_t nSlots, uint32_t* pnHits) {
  const auto tStart = std::chrono::steady_clock::now();
  uint32_t nHits = 0;
  for (int32_t d = 0; d < nDisks; ++d) {
    for (uint32_t n = 0; n < nSlots; ++n) {
      const BLOCK_HEAD* pEntry = pEngine->Entry(d, n);
      nHits += (pEntry->dwID == kQueriedChannel) & (pEntry->byUsed != 0);
    }
  }
  *pnHits = nHits;
  return MsSince(tStart);
}

double QueryMs(IndexedEngine* pEngine, uint32_t nFrom, uint32_t nTo, int nRepeats,
               uint32_t* pnListed) {
  double dTotal = 0;
  for (int r = 0; r < nRepeats; ++r) {
    const auto tStart = std::chrono::steady_clock::now();
    BLOCK_NODE* pList = nullptr;
    pEngine->QueryBlocks(kQueriedChannel, At(nFrom), At(nTo), &pList);
    dTotal += MsSince(tStart);
    uint32_t nListed = 0;
    for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) ++nListed;
    *pnListed = nListed;
    quarnel::FreeBlockList(pList);
  }
  return dTotal / nRepeats;
}

void LargeIndex(bool bLarge) {
  const uint32_t nTracks = bLarge ? 62500 : 31250;
  const uint32_t nSlots = nTracks * kBlocksPerTrack;
  IndexedEngine engine;
  const int32_t iE = engine.AddDisk(2, nTracks);
  const int32_t iF = engine.AddDisk(3, nTracks);
  // E holds the older half of the recording, F the newer; each restarted
  // its ring part way through.
  FillVolume(&engine, iE, nSlots, nSlots / 3, 0);
  FillVolume(&engine, iF, nSlots, 2 * nSlots / 3, nSlots);
  engine.Start(iF);

  const uint32_t nSpan = RecordedBlock(2 * nSlots - 1).nEnd;
  std::printf("index: 2 volumes x %u entries (%.0f MB), channel %u of %u, span %u s\n", nSlots,
              2.0 * nSlots * sizeof(BLOCK_HEAD) / 1e6, kQueriedChannel, kChannels, nSpan);
  uint32_t nHits = 0;
  SequentialPassMs(&engine, 2, nSlots, &nHits);  // warm
  double dPass = 0;
  for (int r = 0; r < 3; ++r) dPass += SequentialPassMs(&engine, 2, nSlots, &nHits) / 3;
  std::printf("sequential pass over the index: %.1f ms (%u entries of the channel)\n", dPass,
              nHits);

  struct {
    const char* pszName;
    uint32_t nFrom, nTo;
  } const ranges[] = {
      {"10 minutes", nSpan / 4, nSpan / 4 + 600},
      {"one day", nSpan / 2 - 43200, nSpan / 2 + 43200},
      {"whole span", 0, nSpan},
  };
  for (const auto& range : ranges) {
    uint32_t nListed = 0;
    const double dMs = QueryMs(&engine, range.nFrom, range.nTo, 3, &nListed);
    std::printf("query %-10s: %8.1f ms, %7u blocks listed, %.2fx the sequential pass\n",
                range.pszName, dMs, nListed, dMs / dPass);
  }
}

// The selected blocks of one wrapped volume in entry order: what a query
// hands to the list building.
std::vector<BLOCK_NODE> WrappedCandidates(uint32_t nSlots) {
  std::vector<BLOCK_NODE> vNodes;
  for (uint32_t n = 0; n < nSlots; ++n) {
    const Recorded block = RecordedBlock(BlockInSlot(n, nSlots, nSlots / 2, 0));
    if (block.dwID != kQueriedChannel) continue;
    BLOCK_NODE node = {};
    node.tStart = At(block.nStart);
    node.tEnd = At(block.nEnd);
    node.dwBlockID = n;
    vNodes.push_back(node);
  }
  return vNodes;
}

void PlainRuleAgainstBuilder(bool bLarge) {
  const uint32_t nSlots = (bLarge ? 8192 : 2048) * kBlocksPerTrack;
  const std::vector<BLOCK_NODE> vNodes = WrappedCandidates(nSlots);
  std::printf("\nlist of %zu blocks from one volume wrapped half way (%u entries):\n",
              vNodes.size(), nSlots);

  auto tStart = std::chrono::steady_clock::now();
  BLOCK_NODE* pHead = nullptr;
  BLOCK_NODE* pTail = nullptr;
  for (const BLOCK_NODE& node : vNodes) quarnel::testing::InsertBlockNode(&node, &pHead, &pTail);
  const double dPlain = MsSince(tStart);
  quarnel::FreeBlockList(pHead);

  tStart = std::chrono::steady_clock::now();
  BlockListBuilder builder;
  for (const BLOCK_NODE& node : vNodes) builder.Insert(node);
  BLOCK_NODE* pList = builder.TakeList();
  const double dBuilder = MsSince(tStart);
  quarnel::FreeBlockList(pList);

  tStart = std::chrono::steady_clock::now();
  BlockCollector collector;
  for (const BLOCK_NODE& node : vNodes) collector.Add(node);
  pList = collector.TakeList();
  const double dCollector = MsSince(tStart);
  quarnel::FreeBlockList(pList);
  std::printf("plain insertion rule: %10.1f ms\n", dPlain);
  std::printf("list builder:         %10.1f ms (%.0fx faster)\n", dBuilder, dPlain / dBuilder);
  std::printf("collector (runs):     %10.1f ms (%.0fx faster)\n", dCollector, dPlain / dCollector);
}

}  // namespace

int main(int argc, char** argv) {
  const bool bLarge = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  if (argc > 1 && !bLarge) {
    std::fprintf(stderr, "usage: query_bench [--large]\n");
    return 2;
  }
  LargeIndex(bLarge);
  PlainRuleAgainstBuilder(bLarge);
  return 0;
}
