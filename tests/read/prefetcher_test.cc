// The prefetcher on a started block store: every hint it is given reaches
// the system through a descriptor of its own, and one it cannot give is
// logged.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "read/CPrefetcher.h"
#include "read_engine_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using Prefetcher = ReadEngineTest;

// Counts the slots the system was asked to fetch. Shared with the hook, which
// the prefetcher's thread may still be in as the test ends.
class FetchCounter {
 public:
  FetchCounter() {
    const std::shared_ptr<State> pState = m_pState;
    qplat::test::SetTestPointHook([pState](const char* pszPoint) {
      if (std::string(pszPoint) != "CBlockSys::PrefetchSlot--asked") return;
      std::lock_guard<std::mutex> lock(pState->mutex);
      ++pState->nAsked;
      pState->cv.notify_all();
    });
  }
  ~FetchCounter() { qplat::test::SetTestPointHook(nullptr); }
  FetchCounter(const FetchCounter&) = delete;
  FetchCounter& operator=(const FetchCounter&) = delete;

  // Whether n fetches were asked for; the time-out only ends a hung test.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    return m_pState->cv.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return m_pState->nAsked >= n; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int nAsked = 0;
  };
  const std::shared_ptr<State> m_pState = std::make_shared<State>();
};

TEST_F(Prefetcher, FetchesEverySlotItIsGivenAndLogsOneItCannot) {
  WriteBlocks(5, 3, 0);
  FetchCounter counter;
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
  ASSERT_TRUE(counter.WaitFor(3));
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
