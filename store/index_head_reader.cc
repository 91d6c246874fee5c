#include "store/index_head_reader.h"

#include <cstring>

#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {

bool ReadIndexHead(const char* pszPath, INDEX_HEAD* pHead, IndexHeadRead* pRead) {
  memset(pHead, 0, sizeof(*pHead));
  int iFile = qplat::FileOpen(pszPath, qplat::kOpenRead);
  if (iFile <= 0) return false;
  pRead->nFileSize = qplat::FileLength(iFile);
  pRead->nRead = qplat::FileRead(iFile, pHead, sizeof(*pHead));
  // Taken before the close can replace the read's error; an empty file has
  // no error to tell.
  if (pRead->nRead < 0) pRead->strReadError = GetLastErrorText();
  if (pRead->nRead == 0) pRead->strReadError = "the file is empty";
  qplat::FileClose(iFile);
  return true;
}

bool DescribesVolume(const INDEX_HEAD& head, const IndexHeadRead& read) {
  return read.nRead == static_cast<int32_t>(sizeof(head)) &&
         IndexGeometryValid(head, read.nFileSize);
}

}  // namespace quarnel
