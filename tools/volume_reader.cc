/*
 * Both readers open the disk's index file read-only and report failure as false plus a message
 * that starts with its path. One takes the whole index through LoadIndexFile; the other reads just
 * the raw header bytes.
 */
#include "tools/volume_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "store/index_loader.h"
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
  uint8_t* pLoaded = nullptr;
  uint32_t nSize = 0;
  const IndexLoad eLoad = LoadIndexFile(iFile, &pLoaded, &nSize);
  // Closed before the switch, so no load result can leave the file open.
  qplat::FileClose(iFile);
  switch (eLoad) {
    case IndexLoad::kLoaded:
      // The caller gets its own copy, which lets the loader's buffer be freed next; pIndex changes
      // on this path only.
      pIndex->assign(pLoaded, pLoaded + nSize);
      qplat::MemFree(pLoaded);
      return true;
    case IndexLoad::kShort:
      *pError = std::string(szPath) + " is shorter than an index header";
      break;
    case IndexLoad::kTooLarge:
    case IndexLoad::kBadGeometry:
      *pError = std::string(szPath) + " does not have the size its header gives";
      break;
    case IndexLoad::kReadFailed:
      *pError = std::string(szPath) + " cannot be read";
      break;
    case IndexLoad::kNoMemory:
      *pError = std::string(szPath) + " does not fit in memory";
      break;
  }
  return false;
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
  // A partial read counts as failure: 39 of the 40 header bytes give false, and pHead keeps its
  // old content.
  const bool bRead = qplat::FileRead(iFile, aHead, kIndexHeadSize) == static_cast<int32_t>(kIndexHeadSize);
  qplat::FileClose(iFile);
  if (!bRead) {
    *pError = std::string(szPath) + " is shorter than an index header";
    return false;
  }
  // The explicit length keeps zero bytes inside the header, where a C-string assign would stop at
  // the first.
  pHead->assign(aHead, sizeof aHead);
  return true;
}

}  // namespace tool
}  // namespace quarnel
