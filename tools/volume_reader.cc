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
  const int64_t nLength = qplat::FileLength(iFile);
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
  if (pHead->dwBlocksPerTrack != kBlocksPerTrack ||
      IndexFileSize(pHead->dwTrackCount) != pIndex->size()) {
    *pError = std::string(szPath) + " does not have the size its header gives";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
