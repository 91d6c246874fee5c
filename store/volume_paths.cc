#include "store/volume_paths.h"

#include "log/CLogService.h"

namespace quarnel {

bool DiskHasSlot(const char* pszFunction, uint32_t nDisk) {
  // The job tables have slots up to 29, but only 0 to 23 name a drive letter.
  if (nDisk <= kHighestDiskNumber) return true;
  WriteLog(&g_oLogService, "%s----disk number %u out of range", pszFunction, nDisk);
  return false;
}

}  // namespace quarnel
