/*
 * Writes zeros through a fresh platform block, so its pages are touched before anyone uses it.
 */
#include "common/block_buffer.h"

#include <cstring>

namespace quarnel {

uint8_t* NewBlockBuffer(uint32_t nBytes, qplat::BlockPages ePages) {
  auto* pBuf = static_cast<uint8_t*>(qplat::BlockAlloc(nBytes, ePages));
  if (pBuf != nullptr) std::memset(pBuf, 0, nBytes);
  return pBuf;
}

}  // namespace quarnel
