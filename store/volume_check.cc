// The two read-only volume checks: whether the directory, index and track
// files agree, and whether the index header can be read at all.
#include <cstdio>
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

// Plain files in the directory (everything but its folders), and which of
// the volume's track files are among them as plain files by their names.
struct VolumeListing {
  uint32_t nFiles = 0;
  std::vector<bool> vTrackFound;
};

bool ListVolume(const char* pszPattern, uint32_t nTracks, VolumeListing* pListing) {
  std::vector<qplat::DirEntry> vEntries;
  if (!qplat::ListDirectory(pszPattern, &vEntries)) return false;
  pListing->vTrackFound.assign(nTracks, false);
  for (const qplat::DirEntry& entry : vEntries) {
    if (entry.bDirectory || entry.strName == "." || entry.strName == "..") continue;
    ++pListing->nFiles;
    unsigned int nTrack = 0;
    char szName[32];
    if (!entry.bPlainFile || sscanf(entry.strName.c_str(), "track%u", &nTrack) != 1 ||
        nTrack >= nTracks) {
      continue;
    }
    // Only the name the formatter gives counts: track00007, not track7.
    snprintf(szName, sizeof szName, "track%05u", nTrack);
    if (entry.strName == szName) pListing->vTrackFound[nTrack] = true;
  }
  return true;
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
  VolumeIndexPath(nDisk, szPath);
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
  // What start-up takes: the formatter's geometry, and a recorded write
  // position on one of the volume's tracks.
  if (!DescribesVolume(head, read)) {
    WriteLog(&g_oLogService,
             "CheckDiskState--%s---dwTrackCount(%u), dwBlocksPerTrack(%u) is no volume ---Failed",
             szPath, head.dwTrackCount, head.dwBlocksPerTrack);
    return 0;
  }
  if (head.dwWritePos < kNoWritePos && head.dwCurTrack >= head.dwTrackCount) {
    WriteLog(&g_oLogService, "CheckDiskState--%s---dwCurTrack(%u) >= dwTrackCount(%u) ---Failed",
             szPath, head.dwCurTrack, head.dwTrackCount);
    return 0;
  }

  PathBuf szPattern;
  VolumeListPattern(nDisk, szPattern);
  VolumeListing listing;
  ListVolume(szPattern, head.dwTrackCount, &listing);
  if (listing.nFiles != head.dwTrackCount + 1) {
    WriteLog(&g_oLogService, "CheckDiskState--%s---nFileCount(%u) != dwTrackCount(%u) ---Failed",
             szPattern, listing.nFiles, head.dwTrackCount + 1);
    return 0;
  }
  // A stray file must not stand in for a missing track.
  for (uint32_t t = 0; t < head.dwTrackCount; ++t) {
    if (listing.vTrackFound[t]) continue;
    WriteLog(&g_oLogService, "CheckDiskState--%s---track%05u is missing or no plain file ---Failed",
             szPattern, t);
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
  if (read.nRead < static_cast<int32_t>(sizeof(head))) {
    WriteLog(&g_oLogService, "CheckData----_read failed---szDirPath=%s", szPath);
    return 0;
  }
  if (!DescribesVolume(head, read)) {
    WriteLog(&g_oLogService, "CheckData----%s---header describes no volume of its size", szPath);
    return 0;
  }
  return 1;
}

}  // namespace quarnel
