#include "read/read_buffer_pool.h"

#include <cstring>

namespace quarnel {

ReadBufferPool::~ReadBufferPool() { Release(); }

uint8_t* ReadBufferPool::Take() {
  {
    qplat::LockHold hold(&m_lkKept);
    if (m_nKept > 0) return m_apKept[--m_nKept];
  }
  // Large pages: a block copied into or out of the buffer then misses the
  // TLB once, not 512 times.
  auto* pBuf = static_cast<uint8_t*>(qplat::BlockAlloc(m_nBufBytes, qplat::BlockPages::kLarge));
  // The pages are made now, on the opening host's thread: the engine's
  // first read into a fresh buffer would fault every page in while all the
  // other channels wait for it.
  if (pBuf != nullptr) std::memset(pBuf, 0, m_nBufBytes);
  return pBuf;
}

void ReadBufferPool::Give(uint8_t* pBuf) {
  if (pBuf == nullptr) return;
  {
    qplat::LockHold hold(&m_lkKept);
    if (m_nKept < kKept) {
      m_apKept[m_nKept++] = pBuf;
      return;
    }
  }
  qplat::BlockFree(pBuf);
}

void ReadBufferPool::Release() {
  qplat::LockHold hold(&m_lkKept);
  while (m_nKept > 0) qplat::BlockFree(m_apKept[--m_nKept]);
}

}  // namespace quarnel
