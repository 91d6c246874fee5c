// Moving the write cursor round the ring of track files and disks, reopening
// the current disk after a failure, and the write test of the disks.

#include <array>
#include <mutex>

#include "common/packed_time.h"
#include "log/CLogService.h"
#include "store/CBlockSys.h"

namespace quarnel {

namespace {

// Moves the write cursor along one disk's track files and then to another disk, and records which
// disks pass a small write test. SwitchFile steps to the next track and hands over to SwitchDisk
// past the last one; SwitchDisk lets SelectNextDisk pick the disk with the oldest data whose index
// file opens. When a step fails, m_bWriteOK drops to 0 and the cursor still names a disk and
// track, which OpenCurDisk uses to reopen both files.
constexpr uint32_t kProbeSize = 4096;

const char* ProbeData() {
  static const std::array<char, kProbeSize> aData = [] {
    std::array<char, kProbeSize> a;
    a.fill('a');
    return a;
  }();
  return aData.data();
}

}  // namespace

// Tries the next track first and consults the index only if that open fails. With 100 tracks,
// leaving track 99 gives t = 100, which is past the end and moves to another disk; a failure at t
// = 50 stops writing on this disk instead.
int CBlockSys::SwitchFile() {
  CloseFile(&m_cursor.iTrackFile);
  const uint32_t t = m_cursor.dwTrack + 1;
  m_cursor.dwPos = 0;
  char szPath[kPathSize];
  TrackPath(m_cursor.cDisk, t, szPath);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (iFile > 0) {
    m_cursor.dwTrack = t;
    m_cursor.iTrackFile = iFile;
    return 1;
  }
  const uint8_t* pIndex = CurIndexBuf();
  if (pIndex == nullptr || t >= IndexHead(pIndex)->dwTrackCount) return SwitchDisk(1);
  // The cursor names the track that would not open, so that recovery
  // (OpenCurDisk) retries it instead of rewriting the track just filled.
  m_cursor.dwTrack = t;
  m_bWriteOK = 0;
  WriteLog(&g_oLogService, "SwitchFile--- open disk(%c) fail", m_cursor.cDisk);
  return 0;
}

// A nonzero bFull puts the disk being left on the list of filled disks, so the others get their
// turn first; zero clears that list, so even the disk being left may be chosen again.
int CBlockSys::SwitchDisk(int bFull) {
  qplat::CriticalSectionHold lock(&m_csWrite);
  // FindOldestDisk compares the header's begin time, so it is recomputed from the entries before a
  // disk is chosen.
  if (bFull) RefreshIndexTimes(CurIndexBuf());
  const int bLeftWritten = UpdateIndex(1);
  CloseFile(&m_cursor.iTrackFile);
  CloseFile(&m_cursor.iIndexFile);

  if (bFull) {
    if (m_nUsedDisk >= m_nDisks) m_nUsedDisk = 0;
    if (m_cursor.iDisk >= 0 && m_nUsedDisk < kDiskSlots) m_iUsedDisk[m_nUsedDisk++] = m_cursor.iDisk;
  } else {
    m_nUsedDisk = 0;
  }

  char cLetter = 0;
  int32_t iIndexFile = -1;
  if (!SelectNextDisk(0, &cLetter, &iIndexFile)) {
    // Every disk off the list failed or none was left, so the filled ones are now the candidates.
    // With disks 0, 1 and 2 all listed, choosing 0 turns {0, 1, 2} into {2, 1}; order in the list
    // does not matter.
    if (!SelectNextDisk(1, &cLetter, &iIndexFile)) {
      m_bWriteOK = 0;
      WriteLog(&g_oLogService, "SwitchDisk----all disk fail");
      return 0;
    }
    const int32_t iChosen = GetIntFromDisk(cLetter);
    for (int32_t i = 0; i < m_nUsedDisk; ++i) {
      if (m_iUsedDisk[i] == iChosen) {
        m_iUsedDisk[i] = m_iUsedDisk[--m_nUsedDisk];
        break;
      }
    }
  }

  // Built apart from m_cursor, so a failure below leaves the old disk, track and position in place
  // for OpenCurDisk.
  WRITE_CURSOR cursor;
  cursor.dwCommitTick = qplat::TickCount();
  cursor.iIndexFile = iIndexFile;
  cursor.cDisk = cLetter;
  cursor.iDisk = GetIntFromDisk(cLetter);
  cursor.iTrackFile = OpenTrackFile(cLetter, 0, IndexHead(m_pIndexBuf[cursor.iDisk])->dwTrackCount,
                                    &cursor.dwTrack);
  if (cursor.iTrackFile <= 0) {
    CloseFile(&cursor.iIndexFile);
    m_bWriteOK = 0;
    // OpenTrackFile's own line names the disk.
    WriteLog(&g_oLogService, "SwitchDisk ---OpenTrackFile() fail");
    return 0;
  }
  // Writing goes on elsewhere; the disk left keeps its window until its
  // index can be written.
  if (!bLeftWritten) KeepLeftWriteBack();
  SetCursor(cursor);
  UpdateIndex(0);
  return 1;
}

int CBlockSys::OpenCurDisk() {
  qplat::CriticalSectionHold lock(&m_csWrite);
  if (!m_bStart) {
    WriteLog(&g_oLogService, "OpenCurDisk----!m_bStart");
    return 0;
  }
  CloseFile(&m_cursor.iTrackFile);
  CloseFile(&m_cursor.iIndexFile);
  char szPath[kPathSize];
  IndexPath(m_cursor.cDisk, szPath);
  m_cursor.iIndexFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (m_cursor.iIndexFile > 0) {
    TrackPath(m_cursor.cDisk, m_cursor.dwTrack, szPath);
    m_cursor.iTrackFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    if (m_cursor.iTrackFile > 0) {
      // A newly opened descriptor starts at offset 0, so it is moved to where the next block
      // belongs.
      qplat::FileSeek(m_cursor.iTrackFile, m_cursor.dwPos, qplat::kSeekSet);
      m_bWriteOK = 1;
      return 1;
    }
  }
  CloseFile(&m_cursor.iIndexFile);
  m_cursor.iTrackFile = -1;
  // szPath holds the last path tried, so the line names the index or the track file, whichever
  // failed.
  WriteLog(&g_oLogService, "OpenCurDisk(%s) fail", szPath);
  m_bWriteOK = 0;
  return 0;
}

// On success the caller owns the open index descriptor; on failure neither output is touched.
int CBlockSys::SelectNextDisk(int bInvert, char* pLetter, int32_t* pIndexFile) {
  uint32_t aExcluded[kDiskSlots] = {};
  for (int32_t i = 0; i < m_nUsedDisk; ++i) {
    if (m_iUsedDisk[i] >= 0 && m_iUsedDisk[i] < kDiskSlots) aExcluded[m_iUsedDisk[i]] = 1;
  }
  if (bInvert) {
    for (uint32_t& bExcluded : aExcluded) bExcluded = 1 - bExcluded;
  }
  char szPath[kPathSize];
  for (int32_t nTry = 0; nTry < m_nDisks; ++nTry) {
    char cLetter = 0;
    if (!FindOldestDisk(aExcluded, &cLetter)) return 0;
    const int32_t iPos = GetIntFromDisk(cLetter);
    // Marked before the open, so a disk that fails is not offered again on the next try.
    if (iPos >= 0) aExcluded[iPos] = 1;
    IndexPath(cLetter, szPath);
    const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    if (iFile > 0) {
      *pLetter = cLetter;
      *pIndexFile = iFile;
      return 1;
    }
  }
  return 0;
}

int CBlockSys::FindOldestDisk(const uint32_t* pExcluded, char* pLetter) {
  // Starts at the largest value the fields hold, so that a real begin time compares as earlier.
  PACKED_TIME tOldest = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t iOldest = -1;
  for (int32_t i = 0; i < m_nDisks; ++i) {
    if ((pExcluded != nullptr && pExcluded[i]) || m_pIndexBuf[i] == nullptr) continue;
    const INDEX_HEAD* pHead = IndexHead(m_pIndexBuf[i]);
    // A disk without data wins at once over any begin time, since nothing is overwritten there.
    if (pHead->bHasData == 0) {
      iOldest = i;
      break;
    }
    if (IsEarlier(pHead->tBegin, tOldest)) {
      tOldest = pHead->tBegin;
      iOldest = i;
    }
  }
  if (iOldest < 0) return 0;
  *pLetter = GetCharFromDisk(m_uDiskNo[iOldest]);
  return 1;
}

int CBlockSys::ProbeDisks() {
  int bAnyPassed = 0;
  for (int32_t i = 0; i < m_nDisks; ++i) {
    // No early exit on a pass, so each disk's flag is refreshed.
    if (ProbeDisk(i)) bAnyPassed = 1;
  }
  return bAnyPassed;
}

int CBlockSys::ProbeDisk(int32_t iPosition) {
  if (iPosition < 0 || iPosition >= m_nDisks) return 0;
  char szPath[kPathSize];
  ProbePath(GetCharFromDisk(m_uDiskNo[iPosition]), szPath);
  const int iFile =
      qplat::FileOpen(szPath, qplat::kOpenWrite | qplat::kOpenCreate | qplat::kOpenTruncate);
  uint32_t bPassed = 0;
  if (iFile > 0) {
    // A short write counts as a failure, just as a failed open does.
    bPassed = qplat::FileWrite(iFile, ProbeData(), kProbeSize) ==
              static_cast<int32_t>(kProbeSize);
    qplat::FileClose(iFile);
  }
  m_bWriteTest[iPosition] = bPassed;
  return static_cast<int>(bPassed);
}

// Reports the last stored test result, which is 1 from start-up until a probe changes it, and 0
// when the cursor is on no disk.
uint32_t CBlockSys::GetCurDiskState() {
  qplat::CriticalSectionHold lock(&m_csWrite);
  const int32_t iDisk = m_cursor.iDisk;
  return iDisk >= 0 && iDisk < kDiskSlots ? m_bWriteTest[iDisk].load() : 0;
}

}  // namespace quarnel
