#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "read/read_buffer_pool.h"

namespace quarnel {
namespace {

constexpr uint32_t kBufBytes = 64 * 1024;

// Fails every allocation while it lives, so that whatever is taken must be
// a kept buffer.
struct NoAllocations {
  NoAllocations() { qplat::test::InjectFault(qplat::test::Call::kAlloc, ""); }
  ~NoAllocations() { qplat::test::ClearFaults(); }
};

// Buffers given back are taken again, as many as the pool keeps, with what
// their channels left in them; the ones beyond, and after a release all,
// went back to the system.
TEST(ReadBufferPool, KeepsGivenBuffersUpToItsBoundUntilReleased) {
  ReadBufferPool pool(kBufBytes);
  std::vector<uint8_t*> vGiven;
  for (int i = 0; i <= ReadBufferPool::kKept; ++i) {
    uint8_t* pBuf = pool.Take();
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(0, pBuf[kBufBytes - 1]);
    std::memset(pBuf, 0x40 + i, kBufBytes);
    vGiven.push_back(pBuf);
  }
  for (uint8_t* pBuf : vGiven) pool.Give(pBuf);
  pool.Give(nullptr);

  std::vector<uint8_t*> vTaken;
  {
    NoAllocations none;
    for (int i = 0; i < ReadBufferPool::kKept; ++i) vTaken.push_back(pool.Take());
    EXPECT_EQ(pool.Take(), nullptr);
  }
  for (uint8_t* pBuf : vTaken) {
    ASSERT_NE(std::find(vGiven.begin(), vGiven.end(), pBuf), vGiven.end());
    EXPECT_EQ(pBuf[0], pBuf[kBufBytes - 1]);
    pool.Give(pBuf);
  }

  pool.Release();
  NoAllocations none;
  EXPECT_EQ(pool.Take(), nullptr);
}

}  // namespace
}  // namespace quarnel
