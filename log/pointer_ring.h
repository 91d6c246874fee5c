// A first-in-first-out ring of buffer pointers whose storage is allocated
// once, so that queueing and taking a buffer never allocates.
#pragma once

#include <cstdint>

namespace quarnel {

class CPointerRing {
 public:
  CPointerRing() = default;
  ~CPointerRing() { Release(); }
  CPointerRing(const CPointerRing&) = delete;
  CPointerRing& operator=(const CPointerRing&) = delete;

  // Makes room for nCapacity pointers and empties the ring. False when the
  // storage cannot be allocated.
  bool Allocate(uint32_t nCapacity);
  // Frees the storage; the ring then holds nothing and accepts nothing.
  void Release();

  // False when the ring is full: a buffer is never queued twice.
  bool PushBack(char* pBuf);
  // Null when the ring is empty.
  char* PopFront();
  void Clear() { m_iFront = 0, m_nSize = 0; }

 private:
  char** m_ppSlots = nullptr;
  uint32_t m_nCapacity = 0;
  uint32_t m_iFront = 0;
  uint32_t m_nSize = 0;
};

}  // namespace quarnel
