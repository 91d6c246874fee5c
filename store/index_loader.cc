/*
 * Loads an index in two reads: the header, whose geometry must fit the file's length, then the
 * rest into a buffer of that length. The caller gets the buffer only once both reads are complete.
 */
#include "store/index_loader.h"

#include <cstring>

#include "platform/env.h"
#include "store/volume_layout.h"

namespace quarnel {

IndexLoad LoadIndexFile(int iFile, uint8_t** ppIndex, uint32_t* pnSize) {
  const int64_t nLength = qplat::FileLength(iFile);
  if (nLength < static_cast<int64_t>(kIndexHeadSize)) return IndexLoad::kShort;
  if (nLength > static_cast<int64_t>(IndexFileSize(kMaxTrackCount))) return IndexLoad::kTooLarge;
  INDEX_HEAD head;
  if (qplat::FileRead(iFile, &head, kIndexHeadSize) != static_cast<int32_t>(kIndexHeadSize)) {
    return IndexLoad::kReadFailed;
  }
  if (!IndexGeometryValid(head, nLength)) return IndexLoad::kBadGeometry;
  const auto nSize = static_cast<uint32_t>(nLength);
  auto* pIndex = static_cast<uint8_t*>(qplat::MemAlloc(nSize));
  if (pIndex == nullptr) return IndexLoad::kNoMemory;
  // The first read left the file position behind the header, so it is copied, not read again.
  std::memcpy(pIndex, &head, kIndexHeadSize);
  const uint32_t nRest = nSize - kIndexHeadSize;
  if (qplat::FileRead(iFile, pIndex + kIndexHeadSize, nRest) != static_cast<int32_t>(nRest)) {
    // The caller never learns of this buffer.
    qplat::MemFree(pIndex);
    return IndexLoad::kReadFailed;
  }
  *ppIndex = pIndex;
  *pnSize = nSize;
  return IndexLoad::kLoaded;
}

}  // namespace quarnel
