// The write engine's blocks in waiting: a fixed pool of block-slot buffers,
// each either free or queued for the disk, oldest first. A channel hands a
// finished block over by exchanging its buffer for a free one, so a block is
// never copied on its way to the disk and no buffer is allocated per block.
//
// Not thread-safe: the engine calls every operation under its queue lock.
// The buffer at the front stays the engine's own while it is being written:
// producers only add at the back and take free buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace quarnel {

class CBlockQueue {
 public:
  CBlockQueue() = default;
  ~CBlockQueue();
  CBlockQueue(const CBlockQueue&) = delete;
  CBlockQueue& operator=(const CBlockQueue&) = delete;

  // Allocates up to nWanted buffers of nBufBytes each, all free. Gives the
  // number made; fewer than nFloor counts as failure and keeps none.
  uint32_t Allocate(uint32_t nWanted, uint32_t nFloor, uint32_t nBufBytes);
  // Frees every buffer, free or queued.
  void Release();

  uint32_t Capacity() const { return static_cast<uint32_t>(m_vRing.size()); }
  bool Empty() const { return m_nQueued == 0; }

  // A free buffer, or null when every buffer is queued. It must come back
  // through Push or GiveBack.
  uint8_t* TakeFree();
  void GiveBack(uint8_t* pBuf);
  // Queues a buffer of nBufBytes from the same allocator (a channel's
  // exchanged one). REQUIRES: one was taken by TakeFree for it.
  void Push(uint8_t* pBlock);

  // REQUIRES: not empty.
  uint8_t* Front() const { return m_vRing[m_iHead]; }
  // The front block was written: its buffer becomes free.
  // REQUIRES: not empty.
  void PopFront();

 private:
  std::vector<uint8_t*> m_vRing;  // queued buffers, m_iHead the oldest
  uint32_t m_iHead = 0;
  uint32_t m_nQueued = 0;
  std::vector<uint8_t*> m_vFree;
};

}  // namespace quarnel
