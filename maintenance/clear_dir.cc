// Emptying a volume's DVRRec directory before it is formatted.
#include <vector>

#include "maintenance/job_table.h"
#include "maintenance/maintenance.h"
#include "store/volume_paths.h"
#include "platform/env.h"

namespace quarnel {

int ClearDiskDir(uint32_t nDisk) {
  if (!DiskHasSlot("ClearDiskDir", nDisk)) return 0;
  PathBuf szPattern;
  VolumeListPattern(nDisk, szPattern);
  std::vector<qplat::DirEntry> vEntries;
  // Nothing to delete when the directory cannot be listed; deletions that
  // fail leave files that the state check will count.
  if (qplat::ListDirectory(szPattern, &vEntries)) {
    for (const qplat::DirEntry& entry : vEntries) {
      if (entry.bDirectory || entry.strName == "." || entry.strName == "..") continue;
      PathBuf szFile;
      VolumeEntryPath(nDisk, entry.strName.c_str(), szFile);
      qplat::RemoveFile(szFile);
    }
  }
  PathBuf szDir;
  VolumeDirPath(nDisk, szDir);
  // A link in its place goes too (the link, never what it points at), so
  // that formatting makes a directory of the volume's own.
  const qplat::FileKind eKind = qplat::GetFileKind(szDir);
  if (eKind == qplat::FileKind::kFile || eKind == qplat::FileKind::kOther) qplat::RemoveFile(szDir);
  return 0;
}

}  // namespace quarnel
