// Formatting a disk as a background job: the format tables, the host's
// start, cancel and progress calls, and the job thread.
#include <cstdio>

#include "log/CLogService.h"
#include "maintenance/index_writer.h"
#include "maintenance/job_table.h"
#include "maintenance/maintenance.h"
#include "store/volume_paths.h"
#include "platform/env.h"

namespace quarnel {

namespace {

constexpr uint32_t kBytesPerMB = 0x100000;
constexpr uint32_t kKeptFreeMB = 1024;
constexpr uint32_t kLeastFreeMB = 2048;  // more than this is needed
constexpr uint32_t kTrackMBShift = 7;    // 128 MB per track
// The cancel event is looked at before every track without waiting: a pause
// per track would be most of a large volume's format time (30,000 tracks of
// a 4 TB volume would idle 150 s), and a cancel still takes effect at the
// next track.
constexpr uint32_t kCancelPollMillis = 0;

// Only fixed and network drives are measured; anything else has no room.
uint32_t FreeMegabytes(const char* pszRoot) {
  qplat::DriveType eType = qplat::GetDriveType(pszRoot);
  if (eType != qplat::DriveType::kFixed && eType != qplat::DriveType::kRemote) return 0;
  uint64_t nFreeBytes = 0;
  if (!qplat::GetDiskFreeBytes(pszRoot, &nFreeBytes)) return 0;
  return static_cast<uint32_t>(nFreeBytes / kBytesPerMB);
}

// 0..99 while tracks are made; 100 only once the index is written.
uint32_t TrackProgress(uint32_t nDone, uint32_t nTracks) {
  auto uPercent = static_cast<uint32_t>(static_cast<double>(nDone) / nTracks * 100.0);
  return uPercent == 100 ? 99 : uPercent;
}

enum class TracksMade { kAll, kNotAll, kCancelled };

// Creates the track files. kCancelled once the job was cancelled, after the
// tracks made so far were deleted.
TracksMade CreateTracks(uint32_t nDisk, uint32_t nTracks) {
  qplat::Event* pCancel = JobCancelEvent(&g_oFormatJobs, nDisk);
  // A cancel asked for before this point does not stop the job.
  if (pCancel != nullptr) pCancel->Reset();
  TracksMade eMade = TracksMade::kAll;
  for (uint32_t i = 0; i < nTracks; ++i) {
    if (pCancel != nullptr && pCancel->Wait(kCancelPollMillis)) {
      WriteLog(&g_oLogService, "CBlockSys::FormatDisk------g_hCancelFormatEvent----bExit and break");
      ClearDiskDir(nDisk);
      WriteLog(&g_oLogService, "FormatDisk------bExit");
      return TracksMade::kCancelled;
    }
    PathBuf szTrack;
    VolumeTrackPath(nDisk, i, szTrack);
    if (!qplat::CreateFileOfSize(szTrack, kTrackFileSize, true)) {
      WriteLog(&g_oLogService, "CBlockSys::FormatDisk------CreateFile(%s) return %p--%s", szTrack,
               reinterpret_cast<void*>(static_cast<intptr_t>(-1)), GetLastErrorText().c_str());
      eMade = TracksMade::kNotAll;
    }
    SetJobProgress(&g_oFormatJobs, nDisk, TrackProgress(i + 1, nTracks));
  }
  return eMade;
}

// True when the whole index was written and made durable.
bool WriteIndexFile(const char* pszIndex, uint32_t nTracks) {
  int iFile = qplat::FileOpen(pszIndex, qplat::kOpenWrite | qplat::kOpenCreate);
  if (iFile <= 0) {
    WriteLog(&g_oLogService, "FormatDisk------_open(%s) fail return %d", pszIndex, iFile);
    return false;
  }
  // A format that reports its end leaves an index that survives a power cut.
  bool bWritten = WriteFreshIndex(iFile, pszIndex, nTracks);
  if (bWritten && !qplat::FileSync(iFile)) {
    WriteLog(&g_oLogService, "FormatDisk------FileSync(%s) fail:%s", pszIndex,
             GetLastErrorText().c_str());
    bWritten = false;
  }
  qplat::FileClose(iFile);
  return bWritten;
}

// A volume that was not made in full has no index, so that the state check
// refuses it whatever else the directory holds (a file that could not be
// deleted may stand where a track or the index should be).
void LeaveUnmadeVolumeWithoutIndex(const char* pszIndex) {
  if (qplat::FileExists(pszIndex) && !qplat::RemoveFile(pszIndex)) {
    WriteLog(&g_oLogService, "FormatDisk------volume not completely made, %s not removed:%s",
             pszIndex, GetLastErrorText().c_str());
    return;
  }
  WriteLog(&g_oLogService, "FormatDisk------volume not completely made, no %s", pszIndex);
}

}  // namespace

JobTable g_oFormatJobs;

int StartFormat(uint32_t nDisk) {
  if (!DiskHasSlot("StartFormat", nDisk)) return 0;
  JobStart eStart = StartJob(&g_oFormatJobs, nDisk, &FormatDisk);
  if (eStart == JobStart::kNoEvent) {
    WriteLog(&g_oLogService, "StartFormat----!g_hCancelFormatEvent[%u]", nDisk);
  } else if (eStart == JobStart::kNoThread) {
    WriteLog(&g_oLogService, "StartFormat----!g_hFormatThread[%u]", nDisk);
  }
  return JobRuns(eStart) ? 1 : 0;
}

int CancelFormat(uint32_t nDisk) {
  if (!DiskHasSlot("CancelFormat", nDisk)) return 0;
  CancelJob(&g_oFormatJobs, nDisk);
  return 1;
}

int GetFormatProgress(uint32_t nDisk, uint32_t* pProgress) {
  if (!ProgressQueryValid("GetFormatProgress", nDisk, pProgress)) return 0;
  return ReadJobProgress(&g_oFormatJobs, nDisk, pProgress) ? 1 : 0;
}

uint32_t FormatDisk(uint32_t* pDisk) {
  const uint32_t nDisk = *pDisk;
  if (!DiskHasSlot("FormatDisk", nDisk)) return 0;
  // The old recording files go first, so that their space counts as free.
  ClearDiskDir(nDisk);

  char szRoot[8];
  snprintf(szRoot, sizeof(szRoot), "%c:\\", LetterOfDisk(nDisk));
  const uint32_t nFreeMB = FreeMegabytes(szRoot);
  if (nFreeMB <= kLeastFreeMB) {
    WriteLog(&g_oLogService, "FormatDisk----bExit---no enough space: remain %u MB", nFreeMB);
    EndJob(&g_oFormatJobs, nDisk);
    return 0;
  }

  uint32_t nTracks = (nFreeMB - kKeptFreeMB) >> kTrackMBShift;
  if (nTracks > kMaxTrackCount) {
    WriteLog(&g_oLogService, "FormatDisk----%u tracks of space, capped at %u tracks", nTracks,
             kMaxTrackCount);
    nTracks = kMaxTrackCount;
  }
  SetJobProgress(&g_oFormatJobs, nDisk, 0);

  PathBuf szDir;
  VolumeDirPath(nDisk, szDir);
  // Not checked: a directory that cannot be made fails every file below.
  if (qplat::GetFileKind(szDir) != qplat::FileKind::kDirectory) qplat::MakeDirectory(szDir);

  PathBuf szIndex;
  VolumeIndexPath(nDisk, szIndex);
  const TracksMade eTracks = CreateTracks(nDisk, nTracks);
  if (eTracks == TracksMade::kNotAll ||
      (eTracks == TracksMade::kAll && !WriteIndexFile(szIndex, nTracks))) {
    LeaveUnmadeVolumeWithoutIndex(szIndex);
  }
  EndJob(&g_oFormatJobs, nDisk);
  return 0;
}

}  // namespace quarnel
