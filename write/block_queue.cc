/*
 * Moves block buffers between a stack of free ones and a ring of queued ones. A producer pairs
 * TakeFree with Push, and PopFront returns the written buffer to the stack. The buffer count
 * includes taken buffers, and both lists are sized for it, so these three steps need no list
 * growth.
 */
#include "write/block_queue.h"

#include <new>

#include "common/block_buffer.h"
#include "platform/env.h"

namespace quarnel {

CBlockQueue::~CBlockQueue() { Release(); }

uint32_t CBlockQueue::Allocate(uint32_t nWanted, uint32_t nFloor, uint32_t nBufBytes) {
  Release();
  if (!MakeRoom(nWanted)) return 0;
  while (m_nBuffers < nWanted) {
    uint8_t* pBuf = NewBlockBuffer(nBufBytes);
    if (pBuf == nullptr) break;
    m_vFree.push_back(pBuf);
    ++m_nBuffers;
  }
  if (m_nBuffers < nFloor) {
    Release();
    return 0;
  }
  return m_nBuffers;
}

void CBlockQueue::Release() {
  // Cleared first so that PopFront moves each queued buffer to the free list, which the loop below
  // then frees.
  m_nToShrink = 0;
  while (!Empty()) PopFront();
  for (uint8_t* pBuf : m_vFree) qplat::BlockFree(pBuf);
  m_vFree.clear();
  m_vRing.clear();
  m_iHead = 0;
  m_nBuffers = 0;
}

bool CBlockQueue::MakeRoom(uint32_t nBuffers) {
  if (nBuffers <= m_vRing.size()) return true;
  try {
    // Both allocations come before the swap, so a failure leaves the ring and its order untouched.
    m_vFree.reserve(nBuffers);
    std::vector<uint8_t*> vRing(nBuffers, nullptr);
    // Unwraps the ring: with size 4, head 3 and two queued, slots 3 and 0 move to 0 and 1.
    for (uint32_t i = 0; i < m_nQueued; ++i) vRing[i] = m_vRing[(m_iHead + i) % m_vRing.size()];
    m_vRing.swap(vRing);
    m_iHead = 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CBlockQueue::Adopt(uint8_t* pBuf) {
  if (m_nToShrink > 0) {
    // A buffer that was to go stays instead.
    --m_nToShrink;
    qplat::BlockFree(pBuf);
    return true;
  }
  if (!MakeRoom(m_nBuffers + 1)) {
    qplat::BlockFree(pBuf);
    return false;
  }
  m_vFree.push_back(pBuf);
  ++m_nBuffers;
  return true;
}

bool CBlockQueue::AddTaken() {
  if (!MakeRoom(m_nBuffers + 1)) return false;
  ++m_nBuffers;
  return true;
}

void CBlockQueue::Shrink() {
  if (m_nBuffers == 0) return;
  uint8_t* pBuf = DetachFree();
  if (pBuf == nullptr) {
    // The count stays as it is until PopFront frees a buffer or Adopt cancels the debt.
    ++m_nToShrink;
    return;
  }
  qplat::BlockFree(pBuf);
}

uint8_t* CBlockQueue::DetachFree() {
  uint8_t* pBuf = TakeFree();
  if (pBuf != nullptr) --m_nBuffers;
  return pBuf;
}

uint8_t* CBlockQueue::TakeFree() {
  if (m_vFree.empty()) return nullptr;
  uint8_t* pBuf = m_vFree.back();
  m_vFree.pop_back();
  return pBuf;
}

void CBlockQueue::Push(uint8_t* pBlock) {
  m_vRing[(m_iHead + m_nQueued) % m_vRing.size()] = pBlock;
  ++m_nQueued;
}

void CBlockQueue::PopFront() {
  uint8_t* pBuf = m_vRing[m_iHead];
  m_vRing[m_iHead] = nullptr;
  m_iHead = (m_iHead + 1) % static_cast<uint32_t>(m_vRing.size());
  --m_nQueued;
  if (m_nToShrink > 0) {
    --m_nToShrink;
    --m_nBuffers;
    qplat::BlockFree(pBuf);
    return;
  }
  m_vFree.push_back(pBuf);
}

}  // namespace quarnel
