#include "tools/volume_reader.h"

#include <cstdio>

#include "platform/env.h"
#include "store/volume_layout.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

bool ReadIndex(uint32_t nDisk, std::vector<uint8_t>* pIndex, std::string* pError) {
  char szPath[64];
  snprintf(szPath, sizeof szPath, "%c:\\DVRRec\\trackindex", LetterOf(nDisk));
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
  if (iFile <= 0) {
    *pError = std::string(szPath) + " cannot be opened: the drive is not formatted";
    return false;
  }
  // The largest index a volume can have: block numbers have 24 bits.
  constexpr int64_t kMaxIndexSize = kIndexHeadSize + int64_t{kBlockHeadSize} * (1 << 24);
  const int64_t nLength = qplat::FileLength(iFile);
  if (nLength > kMaxIndexSize) {
    qplat::FileClose(iFile);
    *pError = std::string(szPath) + " is longer than any index";
    return false;
  }
  bool bOk = nLength >= static_cast<int64_t>(kIndexHeadSize);
  if (bOk) {
    pIndex->resize(static_cast<size_t>(nLength));
    bOk = qplat::FileRead(iFile, pIndex->data(), static_cast<uint32_t>(nLength)) == nLength;
  }
  qplat::FileClose(iFile);
  if (!bOk) {
    *pError = std::string(szPath) + " is shorter than an index header";
    return false;
  }
  const INDEX_HEAD* pHead = IndexHead(pIndex->data());
  // In 64 bits: a hostile track count must not wrap round to the file's size.
  if (pHead->dwBlocksPerTrack != kBlocksPerTrack ||
      kIndexHeadSize + uint64_t{kBlockHeadSize} * kBlocksPerTrack * pHead->dwTrackCount !=
          pIndex->size()) {
    *pError = std::string(szPath) + " does not have the size its header gives";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
