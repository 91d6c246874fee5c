// Making written blocks durable: the sync period and the track files that
// hold pending blocks.

#include "store/data_sync.h"

#include <string>

#include "log/CLogService.h"
#include "store/CBlockSys.h"

namespace quarnel {

uint32_t DataSyncPeriodMillis() {
  const std::string strValue = qplat::EnvironmentValue("QUARNEL_SYNC_SECONDS");
  if (strValue.empty()) return kDefaultSyncSeconds * 1000;
  uint32_t nSeconds = 0;
  // More than three characters are refused whatever they hold, so a value that wraps in the loop
  // below is never used; "007" passes as 7, "1000" does not.
  bool bValid = strValue.size() <= 3;
  for (char c : strValue) {
    if (c < '0' || c > '9') bValid = false;
    nSeconds = nSeconds * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!bValid || nSeconds > kMaxSyncSeconds) {
    WriteLog(&g_oLogService, "CBlockSys----QUARNEL_SYNC_SECONDS=%s is not 0 to %u, %u used",
             strValue.c_str(), kMaxSyncSeconds, kDefaultSyncSeconds);
    return kDefaultSyncSeconds * 1000;
  }
  return nSeconds * 1000;
}

// Only the first pending block sets the tick, so later ones cannot put off the sync. The range may
// take in blocks never added: 5, then 9, gives 5 to 9.
void CUnsyncedBlocks::Add(char cDisk, uint32_t nBlock, uint32_t dwTick) {
  if (!m_bPending || cDisk != m_cDisk) {
    m_bPending = true;
    m_cDisk = cDisk;
    m_nFirst = m_nLast = nBlock;
    m_dwFirstTick = dwTick;
    return;
  }
  if (nBlock < m_nFirst) m_nFirst = nBlock;
  if (nBlock > m_nLast) m_nLast = nBlock;
}

// A failed sync keeps the range pending, so the next call tries all of it again; with nothing
// pending it succeeds at once.
int CBlockSys::SyncWrittenData() {
  if (!m_unsynced.Pending()) return 1;
  if (!SyncTracks(m_unsynced.Disk(), m_unsynced.FirstBlock(), m_unsynced.LastBlock())) {
    m_bWriteOK = 0;
    return 0;
  }
  m_unsynced.Clear();
  return 1;
}

// Both ends are included, and a range within one track syncs that file once. The first failure
// ends the walk with later tracks untried.
bool CBlockSys::SyncTracks(char cDisk, uint32_t nFirst, uint32_t nLast) {
  for (uint32_t t = nFirst / kBlocksPerTrack; t <= nLast / kBlocksPerTrack; ++t) {
    char szPath[kPathSize];
    TrackPath(cDisk, t, szPath);
    bool bSynced;
    std::string strError;
    if (cDisk == m_cursor.cDisk && t == m_cursor.dwTrack && m_cursor.iTrackFile > 0) {
      bSynced = qplat::FileSync(m_cursor.iTrackFile);
      if (!bSynced) strError = GetLastErrorText();
    } else {
      // A track left since: its data sits in the file, not in a descriptor.
      int32_t iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
      bSynced = iFile > 0 && qplat::FileSync(iFile);
      // Taken before CloseFile, which could replace the error.
      if (!bSynced) strError = GetLastErrorText();
      CloseFile(&iFile);
    }
    if (!bSynced) {
      WriteLog(&g_oLogService, "CBlockSys::SyncWrittenData----FileSync(%s) fail:%s", szPath,
               strError.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace quarnel
