// Index recovery as a background job: the recovery tables, the host's start,
// cancel and progress calls, and the job thread that brings the index
// header's state flags into the state of a closed volume.
#include <cstdio>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "maintenance/job_table.h"
#include "maintenance/maintenance.h"
#include "platform/env.h"
#include "store/index_loader.h"
#include "store/volume_layout.h"
#include "store/volume_paths.h"

namespace quarnel {

namespace {

// Reads the whole index of an open file into a new buffer; null (logged)
// when it cannot be had in full, or when its header describes no volume of
// its size: then bytes 24 to 27 of it are not a flag to rewrite.
uint8_t* ReadWholeIndex(int iFile, const char* pszPath) {
  uint8_t* pIndex = nullptr;
  uint32_t nSize = 0;
  switch (LoadIndexFile(iFile, &pIndex, &nSize)) {
    case IndexLoad::kLoaded:
      break;
    case IndexLoad::kShort:
    case IndexLoad::kTooLarge:
      // A file without a whole header has nothing to repair, and one beyond
      // the largest index is no index.
      WriteLog(&g_oLogService, "RecoverData-----_filelength(%s)=%lld is no index size", pszPath,
               static_cast<long long>(qplat::FileLength(iFile)));
      break;
    case IndexLoad::kNoMemory:
      WriteLog(&g_oLogService, "RecoverData-----(char*)malloc(%u) fail",
               static_cast<uint32_t>(qplat::FileLength(iFile)));
      break;
    case IndexLoad::kReadFailed:
      WriteLog(&g_oLogService, "RecoverData-----ReadFile(%s) fail", pszPath);
      break;
    case IndexLoad::kBadGeometry:
      WriteLog(&g_oLogService, "RecoverData-----%s---header describes no volume of its size",
               pszPath);
      break;
  }
  return pIndex;
}

void RecoverIndexHead(const char* pszPath) {
  // Shares reads only: fails while the block store has the index open for
  // writing, and keeps writers out while the header is rewritten.
  int iFile = qplat::FileOpen(pszPath, qplat::kOpenReadWrite | qplat::kOpenShareReadOnly);
  if (iFile <= 0) {
    WriteLog(&g_oLogService, "RecoverData-----CreateFile(%s) fail", pszPath);
    return;
  }
  uint8_t* pIndex = ReadWholeIndex(iFile, pszPath);
  if (pIndex != nullptr) {
    INDEX_HEAD* pHead = IndexHead(pIndex);
    // A write position on no track of the volume is dropped: start-up then
    // resumes on the newest block, as on a volume that was closed full.
    if (pHead->dwWritePos < kNoWritePos && pHead->dwCurTrack >= pHead->dwTrackCount) {
      pHead->dwWritePos = kNoWritePos;
      pHead->dwCurTrack = 0;
    }
    pHead->bClosed = 1;
    if (IsEarlier(pHead->tBegin, pHead->tEnd)) pHead->bHasData = 1;
    if (qplat::FileSeek(iFile, 0, qplat::kSeekSet) != 0 ||
        qplat::FileWrite(iFile, pHead, kIndexHeadSize) != static_cast<int32_t>(kIndexHeadSize)) {
      WriteLog(&g_oLogService,
               "RecoverData-----WriteFile(%s) fail, the data has been recovered des't not write",
               pszPath);
    }
    qplat::MemFree(pIndex);
  }
  qplat::FileClose(iFile);
}

}  // namespace

JobTable g_oRecoverJobs;

int StartDataRecover(uint32_t nDisk) {
  if (!DiskHasSlot("StartDataRecover", nDisk)) return 0;
  JobStart eStart = StartJob(&g_oRecoverJobs, nDisk, &RecoverData);
  if (eStart == JobStart::kNoEvent) {
    WriteLog(&g_oLogService, "StartDataRecover-----CancelRecover");
  } else if (eStart == JobStart::kNoThread) {
    WriteLog(&g_oLogService, "StartDataRecover-----CreateThread fail--nDisk=%u", nDisk);
  }
  return JobRuns(eStart) ? 1 : 0;
}

int CancelRecover(uint32_t nDisk) {
  if (!DiskHasSlot("CancelRecover", nDisk)) return 0;
  // The job writes one header and is not stopped; only the queries change.
  CancelJob(&g_oRecoverJobs, nDisk);
  return 1;
}

int GetDataCheckProgress(uint32_t nDisk, uint32_t* pProgress) {
  if (!ProgressQueryValid("GetDataCheckProgress", nDisk, pProgress)) return 0;
  if (!ReadJobProgress(&g_oRecoverJobs, nDisk, pProgress)) {
    WriteLog(&g_oLogService, "GetDataCheckProgress---false=g_bRecoverFinshed[%u]", nDisk);
    return 0;
  }
  return 1;
}

uint32_t RecoverData(uint32_t* pDisk) {
  const uint32_t nDisk = *pDisk;
  if (!DiskHasSlot("RecoverData", nDisk)) return 0;
  PathBuf szPath;
  VolumeIndexPath(nDisk, szPath);
  RecoverIndexHead(szPath);
  EndJob(&g_oRecoverJobs, nDisk);
  return 0;
}

}  // namespace quarnel
