// The 64-bit xxHash (XXH3) of a block's bytes, computed with the widest
// vector unit the processor has: a 2 MB payload is hashed with every block
// written and read, so the hash must cost little against the write itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel {

uint64_t BlockHash(const void* pData, size_t nBytes, uint64_t nSeed);

// The same hash with the build's baseline vector unit, and built for AVX2
// (block_hash_avx2.cc); BlockHash picks one.
uint64_t BlockHashBaseline(const void* pData, size_t nBytes, uint64_t nSeed);
// REQUIRES: the processor and the system support AVX2.
uint64_t BlockHashAvx2(const void* pData, size_t nBytes, uint64_t nSeed);
bool ProcessorHasAvx2();

}  // namespace quarnel
