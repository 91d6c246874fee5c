// The prefetcher on a started block store: every hint it is given reaches
// the system through a descriptor of its own, and one it cannot give is
// logged.
#include <gtest/gtest.h>

#include <string>

#include "read/CPrefetcher.h"
#include "read_engine_fixture.h"
#include "test_point_log.h"

namespace quarnel {
namespace testing {
namespace {

using Prefetcher = ReadEngineTest;

TEST_F(Prefetcher, FetchesEverySlotItIsGivenAndLogsOneItCannot) {
  WriteBlocks(5, 3, 0);
  TestPointLog points;
  CPrefetcher prefetcher;
  ASSERT_EQ(1, prefetcher.fnStart());
  // Hints are taken in their order: the missing track's comes first.
  prefetcher.fnQueue(SLOT_PLACE{'E', 9999, 0});
  for (const BLOCK_NODE& block : StoredBlocks(5)) {
    SLOT_PLACE place;
    ASSERT_TRUE(m_blockSys.SlotOfBlock(block.dwBlockID, &place));
    EXPECT_EQ(static_cast<int64_t>(NumberOfBlockId(block.dwBlockID)) << kSlotShift,
              place.iOffset);
    prefetcher.fnQueue(place);
  }
  ASSERT_TRUE(points.WaitForCount("CBlockSys::PrefetchSlot--asked", 3));
  prefetcher.fnStop();
  EXPECT_EQ(1, m_log.Count("CBlockSys::PrefetchSlot-----FileOpen(E:\\DVRRec\\track09999) failed"));
}

TEST_F(Prefetcher, ThreadThatCannotStartIsReportedAndTakesNoHints) {
  CPrefetcher prefetcher;
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  EXPECT_EQ(0, prefetcher.fnStart());
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("CPrefetcher::fnStart-----StartThread(BLOCK_PREFETCH_Thread) failed"));
  int nQueued = 0;
  qplat::test::SetTestPointHook([&nQueued](const char* pszPoint) {
    if (std::string(pszPoint) == "CPrefetcher::fnQueue--queued") ++nQueued;
  });
  prefetcher.fnQueue(SLOT_PLACE{'E', 0, 0});
  qplat::test::SetTestPointHook(nullptr);
  EXPECT_EQ(0, nQueued);
  EXPECT_EQ(1, prefetcher.fnStart());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
