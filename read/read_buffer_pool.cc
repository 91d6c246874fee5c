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
  uint8_t* pSlot = NewBlockBuffer(kBlockHeadSize + m_nBufBytes, qplat::BlockPages::kLarge);
  return pSlot != nullptr ? pSlot + kBlockHeadSize : nullptr;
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
  qplat::BlockFree(SlotOf(pBuf));
}

void ReadBufferPool::Release() {
  qplat::LockHold hold(&m_lkKept);
  while (m_nKept > 0) qplat::BlockFree(SlotOf(m_apKept[--m_nKept]));
}

}  // namespace quarnel
