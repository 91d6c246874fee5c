// Built with AVX2 enabled (see CMakeLists.txt); called only where the
// processor has it. Nothing but the hash may live here.
#include "store/block_hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quarnel {

uint64_t BlockHashAvx2(const void* pData, size_t nBytes, uint64_t nSeed) {
  return XXH3_64bits_withSeed(pData, nBytes, nSeed);
}

}  // namespace quarnel
