#include "log/pointer_ring.h"

#include <cstddef>
#include <cstdint>

#include "platform/env.h"

namespace quarnel {

bool CPointerRing::Allocate(uint32_t nCapacity) {
  Release();
  if (nCapacity == 0) return true;
  // Only a 32-bit build can be asked for more slots than it can address;
  // the byte count is formed in 64 bits so that the test means the same on
  // both widths.
  const uint64_t nBytes = static_cast<uint64_t>(nCapacity) * sizeof(char*);
  if (nBytes > SIZE_MAX) return false;
  m_ppSlots = static_cast<char**>(qplat::MemAlloc(static_cast<size_t>(nBytes)));
  if (m_ppSlots == nullptr) return false;
  m_nCapacity = nCapacity;
  return true;
}

void CPointerRing::Release() {
  qplat::MemFree(m_ppSlots);
  m_ppSlots = nullptr;
  m_nCapacity = 0;
  Clear();
}

bool CPointerRing::PushBack(char* pBuf) {
  if (m_nSize == m_nCapacity) return false;
  // 64-bit sum: front + size may pass 2^32 for a ring of more than 2^31.
  m_ppSlots[(static_cast<uint64_t>(m_iFront) + m_nSize) % m_nCapacity] = pBuf;
  ++m_nSize;
  return true;
}

char* CPointerRing::PopFront() {
  if (m_nSize == 0) return nullptr;
  char* pBuf = m_ppSlots[m_iFront];
  m_iFront = (m_iFront + 1) % m_nCapacity;
  --m_nSize;
  return pBuf;
}

}  // namespace quarnel
