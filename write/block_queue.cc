#include "write/block_queue.h"

#include "platform/env.h"

namespace quarnel {

CBlockQueue::~CBlockQueue() { Release(); }

uint32_t CBlockQueue::Allocate(uint32_t nWanted, uint32_t nFloor, uint32_t nBufBytes) {
  Release();
  m_vFree.reserve(nWanted);
  while (m_vFree.size() < nWanted) {
    uint8_t* pBuf = static_cast<uint8_t*>(qplat::MemAlloc(nBufBytes));
    if (pBuf == nullptr) break;
    m_vFree.push_back(pBuf);
  }
  if (m_vFree.size() < nFloor) {
    Release();
    return 0;
  }
  m_vRing.assign(m_vFree.size(), nullptr);
  return Capacity();
}

void CBlockQueue::Release() {
  while (!Empty()) PopFront();
  for (uint8_t* pBuf : m_vFree) qplat::MemFree(pBuf);
  m_vFree.clear();
  m_vRing.clear();
  m_iHead = 0;
}

uint8_t* CBlockQueue::TakeFree() {
  if (m_vFree.empty()) return nullptr;
  uint8_t* pBuf = m_vFree.back();
  m_vFree.pop_back();
  return pBuf;
}

void CBlockQueue::GiveBack(uint8_t* pBuf) { m_vFree.push_back(pBuf); }

void CBlockQueue::Push(uint8_t* pBlock) {
  m_vRing[(m_iHead + m_nQueued) % Capacity()] = pBlock;
  ++m_nQueued;
}

void CBlockQueue::PopFront() {
  m_vFree.push_back(m_vRing[m_iHead]);
  m_vRing[m_iHead] = nullptr;
  m_iHead = (m_iHead + 1) % Capacity();
  --m_nQueued;
}

}  // namespace quarnel
