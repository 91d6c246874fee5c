// The one way a whole trackindex is read, by start-up, recovery and the host
// tool: the file's size is checked against the header's geometry before
// anything beyond the header is allocated or read, so that no header can
// make a reader allocate or walk more than its file holds.
#pragma once

#include <cstdint>

namespace quarnel {

enum class IndexLoad {
  kLoaded,
  kShort,        // the file holds no whole header
  kTooLarge,     // larger than any volume's index
  kReadFailed,
  kBadGeometry,  // the header describes no volume of the file's size
  kNoMemory,
};

// Reads the index of iFile, open for reading at its start, into a new
// buffer (qplat::MemAlloc; the caller frees it). *ppIndex and *pnSize are
// set only when the result is kLoaded. Logs nothing: each caller says what
// went wrong in its own words.
IndexLoad LoadIndexFile(int iFile, uint8_t** ppIndex, uint32_t* pnSize);

}  // namespace quarnel
