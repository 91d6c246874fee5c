// The two read-only volume checks: whether the directory, index and track
// files agree, and whether the index header can be read at all.
#include <cstring>
#include <vector>

#include "log/CLogService.h"
#include "platform/env.h"
#include "store/index_head_reader.h"
#include "store/volume_check.h"
#include "store/volume_layout.h"
#include "store/volume_paths.h"

namespace quarnel {

namespace {

// Plain files in the directory; the track files are known by count alone.
uint32_t CountPlainFiles(const char* pszPattern) {
  std::vector<qplat::DirEntry> vEntries;
  if (!qplat::ListDirectory(pszPattern, &vEntries)) return 0;
  uint32_t nFiles = 0;
  for (const qplat::DirEntry& entry : vEntries) {
    if (!entry.bDirectory && entry.strName != "." && entry.strName != "..") ++nFiles;
  }
  return nFiles;
}

}  // namespace

int CheckDiskState(uint32_t nDisk) {
  if (!DiskHasSlot("CheckDiskState", nDisk)) return 0;
  PathBuf szPath;
  VolumeDirPath(nDisk, szPath);
  if (qplat::GetFileKind(szPath) != qplat::FileKind::kDirectory) {
    WriteLog(&g_oLogService, "CheckDiskState--GetFileAttributes(%s)---failed:%s", szPath,
             GetLastErrorText().c_str());
    return 0;
  }
  strncat(szPath, "\\trackindex", kPathSize - strlen(szPath) - 1);
  if (!qplat::FileExists(szPath)) {
    WriteLog(&g_oLogService, "CheckDiskState--_access(%s,0) ---Failed:%s", szPath,
             GetLastErrorText().c_str());
    return 0;
  }
  INDEX_HEAD head;
  IndexHeadRead read;
  if (!ReadIndexHead(szPath, &head, &read)) {
    WriteLog(&g_oLogService, "CheckDiskState--_open(%s) ---Failed:%s", szPath,
             GetLastErrorText().c_str());
    return 0;
  }
  if (read.nRead <= 0) {
    WriteLog(&g_oLogService, "CheckDiskState--_read(%s)---Failed:%s", szPath,
             read.strReadError.c_str());
    return 0;
  }

  // In 64 bits, so that no track count can wrap round to a small file's size.
  const uint64_t nIndexSize =
      static_cast<uint64_t>(head.dwTrackCount) * head.dwBlocksPerTrack * kBlockHeadSize +
      kIndexHeadSize;
  if (read.nFileSize < 0 || static_cast<uint64_t>(read.nFileSize) != nIndexSize) {
    WriteLog(&g_oLogService, "CheckDiskState--%s---_lFileSize(%lld) != indexSize(%llu)-----Failed",
             szPath, static_cast<long long>(read.nFileSize),
             static_cast<unsigned long long>(nIndexSize));
    return 0;
  }

  PathBuf szPattern;
  VolumeListPattern(nDisk, szPattern);
  const uint32_t nFileCount = CountPlainFiles(szPattern);
  if (nFileCount != head.dwTrackCount + 1) {
    WriteLog(&g_oLogService, "CheckDiskState--%s---nFileCount(%u) != dwTrackCount(%u) ---Failed",
             szPattern, nFileCount, head.dwTrackCount + 1);
    return 0;
  }
  return 1;
}

int CheckData(uint32_t nDisk) {
  if (!DiskHasSlot("CheckData", nDisk)) return 0;
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  if (!qplat::FileExists(szPath)) {
    WriteLog(&g_oLogService, "CheckData----_access failed---szDirPath=%s", szPath);
    return 0;
  }
  INDEX_HEAD head;
  IndexHeadRead read;
  if (!ReadIndexHead(szPath, &head, &read)) {
    WriteLog(&g_oLogService, "CheckData----_open failed---szDirPath=%s", szPath);
    return 0;
  }
  if (read.nRead <= 0) {
    WriteLog(&g_oLogService, "CheckData----_read failed---szDirPath=%s", szPath);
    return 0;
  }
  return 1;
}

}  // namespace quarnel
