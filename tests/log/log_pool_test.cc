/*
 * Tests the buffer pool on its own, without a writer thread. Buffers circulate from the free list
 * to the data list and back, and each list must return them in the order they were put in. The
 * tests also cover refused set-up, exhaustion, failed allocations and tearing down with buffers
 * still queued. Null means that a list has nothing to give.
 */
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "log/CDataBufManage.h"
#include "platform/env.h"

namespace quarnel {
namespace {

class DataBufManageTest : public ::testing::Test {
 protected:
  // Also runs after a failed assertion, so an armed allocation fault can't reach the next test.
  void TearDown() override { qplat::test::ClearFaults(); }
  CDataBufManage m_oPool;
};

TEST_F(DataBufManageTest, RefusesCountAboveMaximumAndSecondInitialize) {
  // The first argument is the count and the second its maximum, so 5 of at most 4 is refused and
  // the pool stays empty.
  EXPECT_EQ(0, m_oPool.Initialize(5, 4));
  EXPECT_EQ(nullptr, m_oPool.GetFreeBuffer());
  EXPECT_EQ(1, m_oPool.Initialize(4, 4));
  // Refused until Uninitialize has run, which in turn succeeds only once per initialization.
  EXPECT_EQ(0, m_oPool.Initialize(4, 4));
  EXPECT_EQ(1, m_oPool.Uninitialize());
  EXPECT_EQ(0, m_oPool.Uninitialize());
}

TEST_F(DataBufManageTest, HandsOutEachBufferOnceThenNothing) {
  ASSERT_EQ(1, m_oPool.Initialize(3, 3));
  std::set<char*> setTaken;
  for (int i = 0; i < 3; ++i) {
    char* pBuf = m_oPool.GetFreeBuffer();
    ASSERT_NE(nullptr, pBuf);
    pBuf[kLogBufferBytes - 1] = 0;  // whole buffer is ours (ASan checks)
    setTaken.insert(pBuf);
  }
  // A set drops duplicates, so three entries prove that three different buffers were handed out.
  EXPECT_EQ(3u, setTaken.size());
  EXPECT_EQ(nullptr, m_oPool.GetFreeBuffer());
  m_oPool.PutFreeBuffer(*setTaken.begin());
  EXPECT_EQ(*setTaken.begin(), m_oPool.GetFreeBuffer());
}

TEST_F(DataBufManageTest, BothListsAreFirstInFirstOut) {
  ASSERT_EQ(1, m_oPool.Initialize(4, 4));
  std::vector<char*> vBufs;
  for (int i = 0; i < 4; ++i) vBufs.push_back(m_oPool.GetFreeBuffer());
  EXPECT_EQ(nullptr, m_oPool.GetDataBuffer());
  // 2, 0, 3, 1 is neither ascending nor descending, so a stack or a list sorted by index would
  // fail.
  for (int i : {2, 0, 3, 1}) m_oPool.PutDataBuffer(vBufs[i]);
  for (int i : {2, 0, 3, 1}) EXPECT_EQ(vBufs[i], m_oPool.GetDataBuffer());
  EXPECT_EQ(nullptr, m_oPool.GetDataBuffer());
  for (int i : {1, 3, 0, 2}) m_oPool.PutFreeBuffer(vBufs[i]);
  for (int i : {1, 3, 0, 2}) EXPECT_EQ(vBufs[i], m_oPool.GetFreeBuffer());
}

// Each round moves two of the three buffers through both lists. Seven rounds pass 14 entries
// through each, far beyond three places, so the ends wrap at changing positions. One buffer is
// carried over as pFirst, which shifts the pairing each round.
TEST_F(DataBufManageTest, RingsKeepOrderWhenTheyWrapAround) {
  ASSERT_EQ(1, m_oPool.Initialize(3, 3));
  char* pFirst = m_oPool.GetFreeBuffer();
  for (int nRound = 0; nRound < 7; ++nRound) {
    char* pNext = m_oPool.GetFreeBuffer();
    m_oPool.PutDataBuffer(pFirst);
    m_oPool.PutDataBuffer(pNext);
    EXPECT_EQ(pFirst, m_oPool.GetDataBuffer());
    EXPECT_EQ(pNext, m_oPool.GetDataBuffer());
    m_oPool.PutFreeBuffer(pFirst);
    m_oPool.PutFreeBuffer(pNext);
    pFirst = m_oPool.GetFreeBuffer();
  }
}

TEST_F(DataBufManageTest, FailedAllocationKeepsNothingAndAllowsRetry) {
  // The lists' storage, the first buffer, a buffer half-way.
  for (int nSkip : {0, 3, 3 + 500}) {
    SCOPED_TRACE(nSkip);
    // Lets nSkip allocations succeed and fails the next one. With 503, 500 buffers already exist
    // when it fails and must be given up again.
    qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, nSkip);
    EXPECT_EQ(0, m_oPool.Initialize(1024, 1024));
    qplat::test::ClearFaults();
    EXPECT_EQ(nullptr, m_oPool.GetFreeBuffer());
    EXPECT_EQ(0, m_oPool.Uninitialize());
  }
  EXPECT_EQ(1, m_oPool.Initialize(1024, 1024));
}

TEST_F(DataBufManageTest, UninitializeDropsQueuedBuffers) {
  ASSERT_EQ(1, m_oPool.Initialize(1, 1));
  char* pBuf = m_oPool.GetFreeBuffer();
  m_oPool.PutDataBuffer(pBuf);
  ASSERT_EQ(1, m_oPool.Uninitialize());
  EXPECT_EQ(nullptr, m_oPool.GetDataBuffer());
  // The second pool must give exactly its two new buffers: a leftover from the first would show up
  // as a third or in the data list.
  ASSERT_EQ(1, m_oPool.Initialize(2, 2));
  EXPECT_NE(nullptr, m_oPool.GetFreeBuffer());
  EXPECT_NE(nullptr, m_oPool.GetFreeBuffer());
  EXPECT_EQ(nullptr, m_oPool.GetFreeBuffer());
}

}  // namespace
}  // namespace quarnel
