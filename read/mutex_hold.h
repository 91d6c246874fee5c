// Holds a qplat::Mutex for one scope, waiting without time-out.
#pragma once

#include "platform/env.h"

namespace quarnel {

class MutexHold {
 public:
  explicit MutexHold(qplat::Mutex* pMutex) : m_pMutex(pMutex) {
    m_pMutex->WaitFor(qplat::kInfinite);
  }
  ~MutexHold() { m_pMutex->Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  qplat::Mutex* const m_pMutex;
};

}  // namespace quarnel
