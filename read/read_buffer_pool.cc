#include "read/read_buffer_pool.h"

#include "common/block_buffer.h"

namespace quarnel {

ReadBufferPool::~ReadBufferPool() { Release(); }

uint8_t* ReadBufferPool::Take() {
  {
    qplat::LockHold hold(&m_lkKept);
    if (m_nKept > 0) return m_apKept[--m_nKept];
  }
  // Made on the opening host's thread: the engine's first read into a
  // buffer whose pages are not made would hold up every other channel.
  return NewBlockBuffer(m_nBufBytes, qplat::BlockPages::kLarge);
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
