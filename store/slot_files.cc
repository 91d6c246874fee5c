#include "log/CLogService.h"
#include "platform/env.h"
#include "store/slot_reads.h"

namespace quarnel {

SlotFiles::TRACK_FILES* SlotFiles::Open(char cDisk, uint32_t dwTrack, const char* pszPath) {
  ++m_nUses;
  TRACK_FILES* pOldest = &m_aTracks[0];
  for (TRACK_FILES& track : m_aTracks) {
    if (track.iCached > 0 && track.cDisk == cDisk && track.dwTrack == dwTrack) {
      track.nLastUse = m_nUses;
      return &track;
    }
    if (track.iCached <= 0 || track.nLastUse < pOldest->nLastUse) pOldest = &track;
    if (track.iCached <= 0) break;
  }
  const int32_t iCached = qplat::FileOpen(pszPath, qplat::kOpenRead);
  if (iCached <= 0) {
    WriteLog(&g_oLogService, "SlotFiles::Open-----FileOpen(%s) failed: %s", pszPath,
             GetLastErrorText().c_str());
    return nullptr;
  }
  // Whole slots are read, one at a time per descriptor: what the system
  // would read ahead belongs to other threads' reads.
  (void)qplat::FileReadAhead(iCached, false);
  if (pOldest->iCached > 0) qplat::FileClose(pOldest->iCached);
  if (pOldest->iDirect > 0) qplat::FileClose(pOldest->iDirect);
  pOldest->cDisk = cDisk;
  pOldest->dwTrack = dwTrack;
  pOldest->iCached = iCached;
  // A file system that refuses reads without the cache is read through it.
  pOldest->iDirect = qplat::FileOpen(pszPath, qplat::kOpenRead | qplat::kOpenDirect);
  pOldest->nLastUse = m_nUses;
  return pOldest;
}

void SlotFiles::CloseAll() {
  for (TRACK_FILES& track : m_aTracks) {
    if (track.iCached > 0) qplat::FileClose(track.iCached);
    if (track.iDirect > 0) qplat::FileClose(track.iDirect);
    track = TRACK_FILES();
  }
}

}  // namespace quarnel
