// The arbiter between the write thread and the read worker: a block on the
// disk being written is read only between the writer's batches, a block on
// another disk also while the writer holds the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/geometry.h"
#include "store/CBlockSys.h"
#include "store/CJudger.h"
#include "store/turn_taking.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {
namespace {

TEST(JudgerTest, NoCurrentDiskBeforeTheStoreStarts) {
  LogCapture log;
  CBlockSys blockSys;
  CJudger judger(&blockSys);
  EXPECT_EQ(0, judger.fnGetCurrentDisk());
  EXPECT_EQ(1, log.Count("GetCurrentDisk------!m_bStart"));
}

TEST(JudgerTest, WaitTimesOutOnlyWhileAnotherThreadOwnsTheLock) {
  CJudger judger(nullptr);
  ASSERT_EQ(1, judger.fnWaitFor(10));
  ASSERT_EQ(1, judger.fnWaitFor(10));  // the owner may take it again
  int iOther = -1;
  std::thread([&] { iOther = judger.fnWaitFor(10); }).join();
  EXPECT_EQ(0, iOther);
  judger.fnRelease();
  judger.fnRelease();
  std::thread([&] {
    iOther = judger.fnWaitFor(10);
    if (iOther) judger.fnRelease();
  }).join();
  EXPECT_EQ(1, iOther);
}

// The read worker's rule, as the read engine applies it to one block.
bool ReadUnderRule(CJudger* pJudger, uint32_t dwBlockID, const std::atomic<bool>& bInBatch,
                   std::atomic<bool>* pReadInBatch) {
  if (static_cast<uint8_t>(LetterOfBlockId(dwBlockID)) != pJudger->fnGetCurrentDisk()) {
    *pReadInBatch = bInBatch.load();
    return true;
  }
  if (!pJudger->fnWaitFor(10)) return false;
  *pReadInBatch = bInBatch.load();
  pJudger->fnRelease();
  return true;
}

// The writer's next batch is queued the moment it lets go; without the
// courtesy it would take the lock straight back from a reader that missed
// its turn.
TEST(JudgerTest, WriterLetsAReaderThatMissedItsTurnInFirst) {
  CJudger judger(nullptr);
  ASSERT_EQ(1, judger.fnWaitFor(qplat::kInfinite));
  std::atomic<int> nMissed{0};
  std::atomic<int> nOrder{0};
  int iReaderTurn = 0;
  std::thread reader([&] {
    while (!judger.fnWaitFor(10)) ++nMissed;
    iReaderTurn = ++nOrder;
    judger.fnRelease();
  });
  while (nMissed.load() == 0) std::this_thread::yield();
  judger.fnRelease();
  judger.fnLetWaitingThreadIn(60000);
  ASSERT_EQ(1, judger.fnWaitFor(qplat::kInfinite));
  const int iWriterTurn = ++nOrder;
  judger.fnRelease();
  reader.join();
  EXPECT_LT(iReaderTurn, iWriterTurn);
}

TEST(JudgerTest, CourtesyEndsAtOnceWhenNobodyWaits) {
  CJudger judger(nullptr);
  ASSERT_EQ(1, judger.fnWaitFor(10));
  judger.fnRelease();
  // Would wait a minute if it waited at all.
  judger.fnLetWaitingThreadIn(60000);
  EXPECT_EQ(1, judger.fnWaitFor(10));
  judger.fnRelease();
}

TEST(JudgerTest, ReaderOfDiskBeingWrittenWaitsForEndOfBatch) {
  TestDrives drives(2, 2048 + 2 * 128);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(FormatAndWait(drives.DiskNumber(i)));
  const uint32_t auDisks[2] = {drives.DiskNumber(0), drives.DiskNumber(1)};
  CBlockSys blockSys;
  ASSERT_EQ(1, blockSys.StartUp(auDisks, 2));
  CJudger judger(&blockSys);
  const uint8_t byWritten = judger.fnGetCurrentDisk();
  ASSERT_TRUE(byWritten == 'E' || byWritten == 'F');
  const char cOther = byWritten == 'E' ? 'F' : 'E';

  // The test thread is the writer, in the middle of a batch.
  std::atomic<bool> bInBatch{true};
  ASSERT_EQ(1, judger.fnWaitFor(10));
  std::atomic<bool> bOtherInBatch{false};
  std::atomic<bool> bSameInBatch{true};
  std::atomic<bool> bSameDone{false};
  // What the reader has got so far, told to the test as it happens.
  std::mutex mutexSeen;
  std::condition_variable cvSeen;
  bool bOtherDone = false;  // guarded by mutexSeen
  int nSameMisses = 0;      // guarded by mutexSeen
  std::thread reader([&] {
    const bool bOther =
        ReadUnderRule(&judger, MakeBlockId(cOther, 3), bInBatch, &bOtherInBatch);
    {
      std::lock_guard<std::mutex> lock(mutexSeen);
      bOtherDone = bOther;
    }
    cvSeen.notify_all();
    while (!ReadUnderRule(&judger, MakeBlockId(static_cast<char>(byWritten), 3), bInBatch,
                          &bSameInBatch)) {
      {
        std::lock_guard<std::mutex> lock(mutexSeen);
        ++nSameMisses;
      }
      cvSeen.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bSameDone = true;
  });
  {
    std::unique_lock<std::mutex> lock(mutexSeen);
    EXPECT_TRUE(cvSeen.wait_for(lock, std::chrono::seconds(20),
                                [&] { return bOtherDone && nSameMisses >= 2; }));
  }
  EXPECT_TRUE(bOtherInBatch.load());
  EXPECT_FALSE(bSameDone.load());
  bInBatch = false;
  judger.fnRelease();
  reader.join();
  EXPECT_TRUE(bSameDone.load());
  EXPECT_FALSE(bSameInBatch.load());
  blockSys.ShutDown();
}

// The holder's courtesy lets in the threads that waited at its release, one
// after another, and no thread that came later: a stream of later ones
// would keep the holder off the lock for ever.
TEST(TurnTakingTest, CourtesyEndsOnceTheThreadsWaitingAtTheReleaseAreIn) {
  TurnTaking turns;
  turns.Waiting();  // two threads wait while the holder holds the lock
  turns.Waiting();
  turns.Releasing();
  std::mutex mutex;
  std::condition_variable cv;
  bool bCourtesyOver = false;
  bool bOverBeforeTheLateOneWasIn = false;
  std::thread others([&] {
    turns.WaitEnded(true);
    turns.WaitEnded(true);
    turns.Waiting();  // a third comes after the release
    std::unique_lock<std::mutex> lock(mutex);
    bOverBeforeTheLateOneWasIn =
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return bCourtesyOver; });
    lock.unlock();
    turns.WaitEnded(true);
  });
  turns.LetWaitingThreadIn(60000);
  {
    std::lock_guard<std::mutex> lock(mutex);
    bCourtesyOver = true;
  }
  cv.notify_all();
  others.join();
  EXPECT_TRUE(bOverBeforeTheLateOneWasIn);
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
