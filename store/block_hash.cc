#include "store/block_hash.h"

// Header-only use, so that every build (the Windows DLL too) has it without
// a library to link. This file holds nothing else: it is built with the
// build's baseline vector unit (SSE2) and must not share inline code with
// the AVX2 one.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quarnel {

// The compiler's CPUID probe also checks that the system saves the AVX
// registers.
bool ProcessorHasAvx2() {
  static const bool bAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return bAvx2;
}

uint64_t BlockHashBaseline(const void* pData, size_t nBytes, uint64_t nSeed) {
  return XXH3_64bits_withSeed(pData, nBytes, nSeed);
}

uint64_t BlockHash(const void* pData, size_t nBytes, uint64_t nSeed) {
  return ProcessorHasAvx2() ? BlockHashAvx2(pData, nBytes, nSeed)
                            : BlockHashBaseline(pData, nBytes, nSeed);
}

}  // namespace quarnel
