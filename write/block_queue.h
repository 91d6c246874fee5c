// The write engine's blocks in waiting: a pool of block-slot buffers, each
// either free or queued for the disk, oldest first. A channel hands a
// finished block over by exchanging its buffer for a free one, so a block is
// never copied on its way to the disk and, while a free one is there, no
// buffer is allocated per block.
// The pool has a base size and grows by one buffer for every open channel,
// so that every camera can hand over a block at the same moment, and by the
// buffers the engine borrows while the disk is behind.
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

  // Takes pBuf (of the pool's size, from NewBlockBuffer) as one more free
  // buffer; false, with pBuf freed, when the pool's lists cannot grow. While
  // a shrink waits for a buffer to come free, pBuf is freed instead and the
  // pool keeps its size.
  bool Adopt(uint8_t* pBuf);
  // Counts one more buffer that the caller holds as if taken by TakeFree
  // (one allocated for a block that found every buffer queued); false, with
  // nothing changed, when the pool's lists cannot grow.
  bool AddTaken();
  // One buffer fewer: a free one goes now, else the next to come free.
  void Shrink();
  // One free buffer leaves the pool, for the caller to free outside the
  // lock; null when none is free.
  uint8_t* DetachFree();

  uint32_t Capacity() const { return m_nBuffers; }
  uint32_t Queued() const { return m_nQueued; }
  bool Empty() const { return m_nQueued == 0; }

  // A free buffer, or null when every buffer is queued. It must come back
  // through Push.
  uint8_t* TakeFree();
  // Queues a buffer of the pool's size from the same allocator (a channel's
  // exchanged one). REQUIRES: one was taken by TakeFree for it.
  void Push(uint8_t* pBlock);

  // REQUIRES: not empty.
  uint8_t* Front() const { return m_vRing[m_iHead]; }
  // The front block was written: its buffer becomes free.
  // REQUIRES: not empty.
  void PopFront();

 private:
  // Room for every buffer in both lists, the queued ones kept in order.
  bool MakeRoom(uint32_t nBuffers);

  std::vector<uint8_t*> m_vRing;  // queued buffers, m_iHead the oldest
  uint32_t m_iHead = 0;
  uint32_t m_nQueued = 0;
  std::vector<uint8_t*> m_vFree;
  uint32_t m_nBuffers = 0;
  uint32_t m_nToShrink = 0;       // buffers to free as they come free
};

}  // namespace quarnel
