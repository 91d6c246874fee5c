// The trackindex of a freshly formatted volume.
#pragma once

#include <cstdint>

#include "store/volume_layout.h"

namespace quarnel {

// Writes the header and nTracks * 64 unwritten entries to iFile from its
// current offset, in large chunks. Failures are logged with pszPath; false
// when the index is incomplete (header or entries cut short or failed).
bool WriteFreshIndex(int iFile, const char* pszPath, uint32_t nTracks);

// The fresh header and entry values, for volumes of nTracks tracks.
void FillFreshHead(INDEX_HEAD* pHead, uint32_t nTracks);
// Entries for block numbers nFirst .. nFirst + nCount - 1.
void FillFreshEntries(BLOCK_HEAD* pEntries, uint32_t nFirst, uint32_t nCount);

}  // namespace quarnel
