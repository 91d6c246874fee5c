// Reading the 40-byte header of a volume's trackindex.
#pragma once

#include <cstdint>
#include <string>

#include "store/volume_layout.h"

namespace quarnel {

struct IndexHeadRead {
  int32_t nRead = -1;            // bytes of the header read, -1 on a read error
  int64_t nFileSize = -1;        // the file's length
  std::string strReadError;      // the error text when nothing was read
};

// Opens pszPath read-only, reads up to 40 bytes into *pHead (bytes not
// delivered stay 0) and closes it. False, with nothing read, when the file
// cannot be opened (links and special files are refused without waiting);
// the caller logs.
bool ReadIndexHead(const char* pszPath, INDEX_HEAD* pHead, IndexHeadRead* pRead);

// Whether what ReadIndexHead found is the whole header of a volume whose
// index has the size that header gives.
bool DescribesVolume(const INDEX_HEAD& head, const IndexHeadRead& read);

}  // namespace quarnel
