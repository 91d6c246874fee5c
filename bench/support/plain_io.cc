/*
 * Measures what the disk gives to plain sequential writes and to reads in a chosen order, using
 * the track files that formatting left on E:. PlainWriter keeps its place in the ring from one
 * call to the next, so filling the cache and then timing writes continues at the following slot.
 * The public write calls share WriteSlot and close the track before they return. Both read
 * functions build a list of slot numbers and hand it to one timed loop.
 */
#include "plain_io.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <cstdio>

#include "bench_os.h"
#include "bench_units.h"
#include "common/geometry.h"
#include "platform/env.h"

namespace quarnel {
namespace bench {

namespace {

void TrackPath(uint32_t iTrack, char (&szPath)[64]) {
  std::snprintf(szPath, sizeof szPath, "E:\\DVRRec\\track%05u", iTrack);
}

}  // namespace

// Counts up to the first number without a file, so tracks after a gap are not seen.
uint32_t CountTracks() {
  uint32_t nTracks = 0;
  char szPath[64];
  for (;; ++nTracks) {
    TrackPath(nTracks, szPath);
    if (qplat::GetFileKind(szPath) != qplat::FileKind::kFile) return nTracks;
  }
}

PlainWriter::PlainWriter(uint32_t nTracks) : m_nTracks(nTracks), m_vBlock(kBlockSlotSize, 0x5A) {}

void PlainWriter::CloseTrack() {
  if (m_iFile > 0) qplat::FileClose(m_iFile);
  m_iFile = -1;
}

// Opens the current track when none is open and seeks to the current slot, so a track left half
// written is resumed: slot 3 starts at 6 MB. The position moves on only after a full write. The
// caller closes the file after a failure.
bool PlainWriter::WriteSlot() {
  if (m_iFile <= 0) {
    char szPath[64];
    TrackPath(m_iTrack, szPath);
    m_iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    if (m_iFile <= 0 || qplat::FileSeek(m_iFile, static_cast<int64_t>(m_iSlot) * kBlockSlotSize,
                                        qplat::kSeekSet) < 0) {
      return false;
    }
  }
  if (qplat::FileWrite(m_iFile, m_vBlock.data(), kBlockSlotSize) !=
      static_cast<int32_t>(kBlockSlotSize)) {
    return false;
  }
  if (++m_iSlot == kBlocksPerTrack) {
    // Synced while the file is still open. A track that is only partly filled when the caller
    // stops is not synced.
    if (m_bSyncTracks && !qplat::FileSync(m_iFile)) return false;
    CloseTrack();
    m_iSlot = 0;
    m_iTrack = (m_iTrack + 1) % m_nTracks;
  }
  return true;
}

double PlainWriter::WriteFor(double dSeconds, bool bSyncTracks) {
  if (m_nTracks == 0) return 0;
  m_bSyncTracks = bSyncTracks;
  uint64_t nSlots = 0;
  const Clock::time_point tStart = Clock::now();
  bool bWritten = true;
  // The time is checked between slots, so the last one may run past dSeconds. The rate is
  // therefore taken over the time really spent.
  while (bWritten && SecondsSince(tStart) < dSeconds) {
    bWritten = WriteSlot();
    ++nSlots;
  }
  m_bSyncTracks = false;
  CloseTrack();
  if (!bWritten) return 0;
  return nSlots * kBlockSlotSize / kMB / SecondsSince(tStart);
}

bool PlainWriter::FillDirtyCache() {
  if (m_nTracks == 0) return false;
  const DirtyLimits limits = GetDirtyLimits();
  // Halfway between where throttling starts and where writers are stopped.
  // A disk that takes the data as fast as it comes never lets the cache
  // fill: once the cache's worth is written, writes already go at its pace.
  const uint64_t nTarget = (limits.nThrottleStart + limits.nLimit) / 2;
  bool bWritten = true;
  // With throttling from 1500 MB and a limit of 2000 MB the target is 1750 MB. The loop also ends
  // once 2000 MB have been written, whatever is still dirty.
  for (uint64_t nWritten = 0; bWritten && DirtyBytes() < nTarget && nWritten < limits.nLimit;
       nWritten += kBlockSlotSize) {
    bWritten = WriteSlot();
  }
  CloseTrack();
  return bWritten;
}

double PlainWriter::WriteRing() {
  const uint64_t nSlots = static_cast<uint64_t>(m_nTracks) * kBlocksPerTrack;
  const Clock::time_point tStart = Clock::now();
  bool bWritten = true;
  // Starts wherever the writer stands. As the position wraps round, this many slots still cover
  // each one once. With no tracks the count is 0 and WriteSlot is not called.
  for (uint64_t i = 0; bWritten && i < nSlots; ++i) bWritten = WriteSlot();
  CloseTrack();
  return bWritten && nSlots != 0 ? nSlots * kBlockSlotSize / kMB / SecondsSince(tStart) : 0;
}

double PlainWriter::SteadyMBs(double dSeconds, bool bSyncTracks) {
  return FillDirtyCache() ? WriteFor(dSeconds, bSyncTracks) : 0;
}

namespace {

// Reads the slots in the order given (slot i: slot i % 64 of track i / 64),
// each whole in one read, with one reader and the read-ahead hint the block
// store gives its own reads; MB/s, 0 on a failed read.
double ReadSlotsMBs(const std::vector<uint32_t>& vSlots) {
  std::vector<uint8_t> vBuf(kBlockSlotSize);
  int iFile = -1;
  uint32_t iOpenTrack = 0;
  const Clock::time_point tStart = Clock::now();
  for (const uint32_t iSlot : vSlots) {
    const uint32_t iTrack = iSlot / kBlocksPerTrack;
    // The file stays open while the slots lie in the same track. An order that jumps between
    // tracks pays for a close and an open at each jump, inside the measured time.
    if (iFile <= 0 || iTrack != iOpenTrack) {
      if (iFile > 0) qplat::FileClose(iFile);
      char szPath[64];
      TrackPath(iTrack, szPath);
      iFile = qplat::FileOpen(szPath, qplat::kOpenRead | qplat::kOpenSequential);
      iOpenTrack = iTrack;
      if (iFile <= 0) return 0;
    }
    // Slot 130 is slot 2 of track 2, at 4 MB.
    const int64_t iOffset = static_cast<int64_t>(iSlot % kBlocksPerTrack) * kBlockSlotSize;
    if (qplat::FileSeek(iFile, iOffset, qplat::kSeekSet) != iOffset ||
        qplat::FileRead(iFile, vBuf.data(), kBlockSlotSize) !=
            static_cast<int32_t>(kBlockSlotSize)) {
      qplat::FileClose(iFile);
      return 0;
    }
  }
  if (iFile > 0) qplat::FileClose(iFile);
  return vSlots.size() * kBlockSlotSize / kMB / SecondsSince(tStart);
}

}  // namespace

double PlainReadMBs(uint32_t nSlots) {
  std::vector<uint32_t> vSlots(nSlots);
  std::iota(vSlots.begin(), vSlots.end(), 0);
  return ReadSlotsMBs(vSlots);
}

double PlainReadInterleavedMBs(uint32_t nSlots, uint32_t nChannels, uint32_t nOpenAtOnce,
                               uint32_t iFirstSlot, uint32_t nPlayedChannels) {
  const uint32_t nPlayed =
      nPlayedChannels == 0 ? nChannels : std::min(nPlayedChannels, nChannels);
  std::vector<uint32_t> vSlots;
  vSlots.reserve(nSlots);
  // Whole rows only: slots left over after the division are not read.
  const uint32_t nRows = nSlots / nChannels;
  for (uint32_t iFirst = 0; iFirst < nPlayed; iFirst += nOpenAtOnce) {
    const uint32_t iEnd = std::min(iFirst + nOpenAtOnce, nPlayed);
    for (uint32_t iRow = 0; iRow < nRows; ++iRow) {
      // With 8 slots, 4 channels, 2 open at once and a first slot of 0, the order is 0, 1, 4, 5,
      // then 2, 3, 6, 7.
      for (uint32_t c = iFirst; c < iEnd; ++c) vSlots.push_back(iFirstSlot + iRow * nChannels + c);
    }
  }
  return ReadSlotsMBs(vSlots);
}

}  // namespace bench
}  // namespace quarnel
