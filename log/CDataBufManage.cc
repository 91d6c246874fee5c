/*
 * Circulates fixed buffers between the threads that log and the one that writes. A buffer passes
 * through GetFreeBuffer, PutDataBuffer, GetDataBuffer and PutFreeBuffer in turn, and is on neither
 * the free nor the data list while its holder fills or writes it. Each of these calls takes the
 * lock for itself.
 */
#include "log/CDataBufManage.h"

#include <mutex>

namespace quarnel {

CDataBufManage::~CDataBufManage() { Uninitialize(); }

int CDataBufManage::Initialize(uint32_t nCount, uint32_t nMaximum) {
  qplat::LockHold lock(&m_csLock);
  if (m_bInit != 0 || nCount > nMaximum) return 0;
  m_bInit = 1;
  bool bOk = m_lstAll.Allocate(nCount) && m_lstFree.Allocate(nCount) &&
             m_lstData.Allocate(nCount);
  for (uint32_t i = 0; bOk && i < nCount; ++i) {
    char* pBuf = static_cast<char*>(qplat::MemAlloc(kLogBufferBytes));
    bOk = pBuf != nullptr;
    if (bOk) {
      m_lstAll.PushBack(pBuf);
      m_lstFree.PushBack(pBuf);
    }
  }
  if (!bOk) {
    // FreeAll also clears m_bInit, so a failed Initialize can be tried again.
    FreeAll();
    return 0;
  }
  return 1;
}

int CDataBufManage::Uninitialize() {
  qplat::LockHold lock(&m_csLock);
  if (m_bInit == 0) return 0;
  FreeAll();
  return 1;
}

// Frees through m_lstAll alone, since the other lists hold copies of the same pointers.
void CDataBufManage::FreeAll() {
  while (char* pBuf = m_lstAll.PopFront()) qplat::MemFree(pBuf);
  m_lstAll.Release();
  m_lstFree.Release();
  m_lstData.Release();
  m_bInit = 0;
}

char* CDataBufManage::GetFreeBuffer() {
  qplat::LockHold lock(&m_csLock);
  return m_bInit != 0 ? m_lstFree.PopFront() : nullptr;
}

void CDataBufManage::PutDataBuffer(char* pBuf) {
  qplat::LockHold lock(&m_csLock);
  if (m_bInit != 0) m_lstData.PushBack(pBuf);
}

char* CDataBufManage::GetDataBuffer() {
  qplat::LockHold lock(&m_csLock);
  return m_bInit != 0 ? m_lstData.PopFront() : nullptr;
}

void CDataBufManage::PutFreeBuffer(char* pBuf) {
  qplat::LockHold lock(&m_csLock);
  if (m_bInit != 0) m_lstFree.PushBack(pBuf);
}

}  // namespace quarnel
