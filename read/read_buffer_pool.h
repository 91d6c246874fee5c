// The block buffers of closed read channels, kept for the channels opened
// next. A new buffer costs the making of its pages (a large page is zeroed
// whole), which a host that plays cameras one after another, closing and
// opening channels all along, would pay at every camera.
#pragma once

#include <cstdint>

#include "common/geometry.h"
#include "platform/env.h"
#include "platform/thread_annotations.h"

namespace quarnel {

class ReadBufferPool {
 public:
  explicit ReadBufferPool(uint32_t nBufBytes) : m_nBufBytes(nBufBytes) {}
  // Frees the buffers kept.
  ~ReadBufferPool();
  ReadBufferPool(const ReadBufferPool&) = delete;
  ReadBufferPool& operator=(const ReadBufferPool&) = delete;

  // A buffer of BufBytes(): a kept one, which still holds what its last
  // channel read, or a new one whose pages are made now. Null when there is
  // no memory for it. Each begins kBlockHeadSize bytes into a block of its
  // own that begins on a large page (SlotOf), so that a slot read whole into
  // that block, head first, leaves its payload in the buffer.
  uint8_t* Take() EXCLUDES(m_lkKept);
  // Keeps pBuf, from Take, for a later Take, or frees it when kKept are
  // kept already; null is allowed.
  void Give(uint8_t* pBuf) EXCLUDES(m_lkKept);
  // Frees the buffers kept, so that a stopped service holds none.
  void Release() EXCLUDES(m_lkKept);

  uint32_t BufBytes() const { return m_nBufBytes; }
  // The block a buffer from Take begins in: kBlockHeadSize + BufBytes()
  // bytes.
  static uint8_t* SlotOf(uint8_t* pBuf) { return pBuf - kBlockHeadSize; }

  // Four channels' buffers: enough for hosts that switch a few channels
  // from camera to camera, little memory for a service left idle.
  static constexpr int kKept = 8;

 private:
  const uint32_t m_nBufBytes;

  // Taken alone (see api/CDiskGroup.h).
  qplat::Lock m_lkKept;
  uint8_t* m_apKept[kKept] GUARDED_BY(m_lkKept) = {};
  int m_nKept GUARDED_BY(m_lkKept) = 0;
};

}  // namespace quarnel
