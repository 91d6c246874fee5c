#include "tools/volume_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "store/volume_layout.h"
#include "store/volume_paths.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

bool ReadIndex(uint32_t nDisk, std::vector<uint8_t>* pIndex, std::string* pError) {
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
  if (iFile <= 0) {
    *pError = std::string(szPath) + " cannot be opened: the drive is not formatted";
    return false;
  }
  // The header decides how much is read, and only once it matches the
  // file: a header can claim any size, and a file can be of any size.
  INDEX_HEAD head = {};
  const int64_t nLength = qplat::FileLength(iFile);
  const bool bHead = qplat::FileRead(iFile, &head, kIndexHeadSize) ==
                     static_cast<int32_t>(kIndexHeadSize);
  const bool bMatches = bHead && IndexGeometryValid(head, nLength);
  if (bMatches) {
    pIndex->resize(static_cast<size_t>(nLength));
    memcpy(pIndex->data(), &head, kIndexHeadSize);
    const uint32_t nRest = static_cast<uint32_t>(nLength) - kIndexHeadSize;
    if (qplat::FileRead(iFile, pIndex->data() + kIndexHeadSize, nRest) !=
        static_cast<int32_t>(nRest)) {
      *pError = std::string(szPath) + " cannot be read";
      qplat::FileClose(iFile);
      return false;
    }
  }
  qplat::FileClose(iFile);
  if (!bHead) {
    *pError = std::string(szPath) + " is shorter than an index header";
  } else if (!bMatches) {
    *pError = std::string(szPath) + " does not have the size its header gives";
  }
  return bMatches;
}

bool ReadIndexHeadBytes(uint32_t nDisk, std::string* pHead, std::string* pError) {
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
  if (iFile <= 0) {
    *pError = std::string(szPath) + " cannot be opened";
    return false;
  }
  char aHead[kIndexHeadSize];
  const bool bRead = qplat::FileRead(iFile, aHead, kIndexHeadSize) == static_cast<int32_t>(kIndexHeadSize);
  qplat::FileClose(iFile);
  if (!bRead) {
    *pError = std::string(szPath) + " is shorter than an index header";
    return false;
  }
  pHead->assign(aHead, sizeof aHead);
  return true;
}

}  // namespace tool
}  // namespace quarnel
