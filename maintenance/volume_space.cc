// The two size queries that belong to formatting.
#include "log/CLogService.h"
#include "store/index_head_reader.h"
#include "maintenance/job_table.h"
#include "maintenance/maintenance.h"
#include "store/volume_paths.h"
#include "platform/env.h"
#include "store/volume_layout.h"

namespace quarnel {

// Answers two size queries, returning 1 on success and 0 on failure: a disk's formatted size in
// MB, worked out from the header of its index file, and the largest block payload, a constant.
int GetFormatDiskSpace(uint32_t nDisk, uint32_t* pMB) {
  if (pMB == nullptr) {
    WriteLog(&g_oLogService, "GetFormatDiskSpace----null pMB, disk %u", nDisk);
    return 0;
  }
  *pMB = 0;
  // From here on a failed call leaves 0 in *pMB, not the caller's old value.
  if (!DiskHasSlot("GetFormatDiskSpace", nDisk)) return 0;
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  INDEX_HEAD head;
  IndexHeadRead read;
  if (!ReadIndexHead(szPath, &head, &read)) {
    WriteLog(&g_oLogService, "GetFormatDiskSpace----_open failed---szPath=%s", szPath);
    return 0;
  }
  // After a partial read some fields of head would not come from the disk.
  if (read.nRead != static_cast<int32_t>(sizeof(head))) {
    WriteLog(&g_oLogService, "GetFormatDiskSpace----_read failed---szPath=%s", szPath);
    return 0;
  }
  // The header alone could claim any size; at most 2^18 tracks fit u32 MB.
  if (!DescribesVolume(head, read)) {
    WriteLog(&g_oLogService, "GetFormatDiskSpace----%s---header describes no volume of its size",
             szPath);
    return 0;
  }
  *pMB = head.dwTrackCount << 7;
  // The shift by 7 counts 128 MB a track: 10 tracks give 1280.
  return 1;
}

int GetMaxBlockSize(uint32_t* pSize) {
  if (pSize == nullptr) {
    WriteLog(&g_oLogService, "GetMaxBlockSize----null pSize");
    return 0;
  }
  *pSize = kMaxBlockPayload;
  return 1;
}

}  // namespace quarnel
