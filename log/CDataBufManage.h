// The log's pool of message buffers: a fixed number of 1024-byte buffers
// allocated at once, handed out from a free list and queued for the writer
// on a data list, both first in first out.
#pragma once

#include <cstdint>

#include "log/pointer_ring.h"
#include "platform/env.h"

namespace quarnel {

// One log line, zero-terminated, stamp included.
constexpr uint32_t kLogBufferBytes = 1024;

class CDataBufManage {
 public:
  CDataBufManage() = default;
  virtual ~CDataBufManage();
  CDataBufManage(const CDataBufManage&) = delete;
  CDataBufManage& operator=(const CDataBufManage&) = delete;

  // Allocates nCount buffers. 0 when already initialised, when nCount is
  // greater than nMaximum, or when an allocation fails (nothing is kept).
  int Initialize(uint32_t nCount, uint32_t nMaximum);
  // Frees every buffer. 0 when not initialised.
  int Uninitialize();

  // The oldest free buffer; null when none is free or not initialised.
  char* GetFreeBuffer();
  // Queues a filled buffer for the writer.
  void PutDataBuffer(char* pBuf);
  // The oldest queued buffer; null when none is queued or not initialised.
  char* GetDataBuffer();
  void PutFreeBuffer(char* pBuf);

 private:
  void FreeAll() REQUIRES(m_csLock);

  // Guards everything below; held only to move one pointer, never while a
  // buffer is formatted or written, so any thread may log under other locks.
  qplat::Lock m_csLock;
  uint32_t m_bInit GUARDED_BY(m_csLock) = 0;
  CPointerRing m_lstAll GUARDED_BY(m_csLock);   // every buffer owned, in allocation order
  CPointerRing m_lstFree GUARDED_BY(m_csLock);  // taken at the front, given back at the back
  CPointerRing m_lstData GUARDED_BY(m_csLock);  // filled, waiting for the writer
};

}  // namespace quarnel
