// Threads, the auto-reset event and the owned, re-entrant, timed mutex.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

TEST(Event, AutoReset) {
  qplat::Event oEvent;
  EXPECT_FALSE(oEvent.Wait(0)) << "not signalled at creation";
  oEvent.Set();
  oEvent.Set();
  EXPECT_TRUE(oEvent.Wait(10));
  EXPECT_FALSE(oEvent.Wait(10)) << "one wait resets it";
  oEvent.Set();
  oEvent.Reset();
  EXPECT_FALSE(oEvent.Wait(0));
}

TEST(Event, WakesAnotherThread) {
  qplat::Event oGo;
  qplat::Event oDone;
  auto pThread = qplat::StartThread([&] {
    if (oGo.Wait(qplat::kInfinite)) oDone.Set();
    return 0u;
  });
  ASSERT_NE(pThread, nullptr);
  oGo.Set();
  EXPECT_TRUE(oDone.Wait(qplat::kInfinite));
  pThread->Join();
}

// The hook runs on the thread that reaches the point, with its name, and
// only while it is set.
TEST(TestPoint, HookRunsOnTheReachingThreadWhileSet) {
  qplat::TestPoint("before any hook");
  std::vector<std::string> vSeen;
  std::thread::id idSeen;
  qplat::test::SetTestPointHook([&](const char* pszPoint) {
    vSeen.push_back(pszPoint);
    idSeen = std::this_thread::get_id();
  });
  std::thread::id idReacher;
  std::thread reacher([&] {
    idReacher = std::this_thread::get_id();
    qplat::TestPoint("step two");
  });
  reacher.join();
  qplat::test::SetTestPointHook(nullptr);
  qplat::TestPoint("after the hook");
  EXPECT_EQ(std::vector<std::string>{"step two"}, vSeen);
  EXPECT_EQ(idReacher, idSeen);
}

TEST(Mutex, ReentrantAndOwned) {
  qplat::Mutex oMutex;
  ASSERT_TRUE(oMutex.WaitFor(0));
  ASSERT_TRUE(oMutex.WaitFor(0)) << "the owner may take it again";
  std::atomic<int> nTaken{-1};
  auto fnTryFromOtherThread = [&] {
    auto pThread = qplat::StartThread([&] {
      const bool bTaken = oMutex.WaitFor(10);
      if (bTaken) {
        oMutex.Release();
      }
      oMutex.Release();  // not the owner: must change nothing
      nTaken = bTaken ? 1 : 0;
      return 0u;
    });
    pThread->Join();
    return nTaken.load();
  };
  EXPECT_EQ(fnTryFromOtherThread(), 0) << "times out while owned twice";
  oMutex.Release();
  EXPECT_EQ(fnTryFromOtherThread(), 0) << "still owned once";
  oMutex.Release();
  EXPECT_EQ(fnTryFromOtherThread(), 1);
  EXPECT_TRUE(oMutex.WaitFor(qplat::kInfinite));
  oMutex.Release();
}

TEST(CriticalSection, Reentrant) {
  qplat::CriticalSection oSection;
  qplat::CriticalSectionHold lockOuter(&oSection);
  qplat::CriticalSectionHold lockInner(&oSection);
  SUCCEED();
}

TEST(Threads, InjectedStartAndAllocationFailures) {
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  EXPECT_EQ(qplat::StartThread([] { return 0u; }), nullptr);
  auto pThread = qplat::StartThread([] { return 0u; });
  ASSERT_NE(pThread, nullptr);
  pThread->RaisePriority();  // may be refused; must not harm the thread
  pThread->Join();

  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  EXPECT_EQ(qplat::MemAlloc(64), nullptr);
  void* p = qplat::MemAlloc(64);
  EXPECT_NE(p, nullptr);
  qplat::MemFree(p);
  qplat::MemFree(nullptr);
}

// Block buffers come from the system: zero, aligned for vector code,
// writable from end to end without touching their neighbours, and counted
// by the allocation seam together with MemAlloc's allocations.
TEST(Threads, BlockBuffers) {
  constexpr size_t kBytes = 2 << 20;
  // A read channel's size, short of a whole large page, beside a whole one.
  for (const size_t nBytes : {kBytes, size_t{0x1FFFC8}}) {
    for (const qplat::BlockPages ePages : {qplat::BlockPages::kSmall, qplat::BlockPages::kLarge}) {
      SCOPED_TRACE(testing::Message() << nBytes << " bytes, large pages "
                                      << (ePages == qplat::BlockPages::kLarge));
      auto* pFirst = static_cast<uint8_t*>(qplat::BlockAlloc(nBytes, ePages));
      auto* pSecond = static_cast<uint8_t*>(qplat::BlockAlloc(nBytes, ePages));
      ASSERT_NE(pFirst, nullptr);
      ASSERT_NE(pSecond, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(pFirst) % 64, 0u);
      EXPECT_EQ(std::count(pFirst, pFirst + nBytes, 0), static_cast<std::ptrdiff_t>(nBytes));
      std::memset(pSecond, 0xA5, nBytes);
      std::memset(pFirst, 0x5A, nBytes);
      EXPECT_EQ(std::count(pSecond, pSecond + nBytes, 0xA5), static_cast<std::ptrdiff_t>(nBytes));
      qplat::BlockFree(pFirst);
      EXPECT_EQ(0xA5, pSecond[0]);
      EXPECT_EQ(0xA5, pSecond[nBytes - 1]);
      qplat::BlockFree(pSecond);
    }
  }
  qplat::BlockFree(nullptr);

  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, 1);
  void* p = qplat::MemAlloc(64);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(qplat::BlockAlloc(kBytes, qplat::BlockPages::kLarge), nullptr);
  qplat::MemFree(p);
  void* pBlock = qplat::BlockAlloc(kBytes);
  EXPECT_NE(pBlock, nullptr);
  qplat::BlockFree(pBlock);
}

TEST(Threads, UnjoinedThreadRunsOnDetached) {
  // Shared: the detached thread may still be leaving Set() when Wait returns.
  auto pDone = std::make_shared<qplat::Event>();
  {
    auto pThread = qplat::StartThread([pDone] {
      pDone->Set();
      return 0u;
    });
    ASSERT_NE(pThread, nullptr);
  }
  EXPECT_TRUE(pDone->Wait(qplat::kInfinite));
}

}  // namespace
