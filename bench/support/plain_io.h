// The plain file operations every figure is set against: whole 2 MB slots
// written or read through the volume's own track files, in the order the
// block store lays them out or the read channels ask for them, without the
// library.
#pragma once

#include <cstdint>
#include <vector>

namespace quarnel {
namespace bench {

// Track files of E: (track00000, track00001, ...), counted once.
uint32_t CountTracks();

// Writes slots through the tracks in turn, going round the ring.
class PlainWriter {
 public:
  explicit PlainWriter(uint32_t nTracks);
  PlainWriter(const PlainWriter&) = delete;
  PlainWriter& operator=(const PlainWriter&) = delete;

  // Writes for dSeconds; MB/s, or 0 when a write failed. bSyncTracks makes
  // each track durable (FileSync) when it is full, as the block store does
  // before it leaves a track.
  double WriteFor(double dSeconds, bool bSyncTracks = false);
  // Writes until the page cache holds enough dirty data for the kernel to
  // throttle writers, as it does on a recorder that has been recording for a
  // while: from then on writes go at the disk's pace, not memory's.
  bool FillDirtyCache();
  // Every slot once, so that what comes after meets the ring as a recorder
  // that goes round it does, not a fresh filesystem's unwritten space; MB/s
  // of that first pass, 0 when a write failed.
  double WriteRing();
  // The sustained rate: the cache filled first, then WriteFor.
  double SteadyMBs(double dSeconds, bool bSyncTracks = false);

 private:
  bool WriteSlot();
  // No track stays open between calls: the block store's start-up opens
  // them to share reading only.
  void CloseTrack();

  const uint32_t m_nTracks;
  uint32_t m_iTrack = 0;
  uint32_t m_iSlot = 0;
  int m_iFile = -1;
  bool m_bSyncTracks = false;
  std::vector<uint8_t> m_vBlock;
};

// Reads nSlots slots straight through from the start of track 0 on, with
// one reader; MB/s, 0 on a failed read.
double PlainReadMBs(uint32_t nSlots);
// Reads nSlots / nChannels * nChannels slots from iFirstSlot on, which hold
// blocks of nChannels channels in turn (slot iFirstSlot + i: channel
// i % nChannels), in the order
// that nOpenAtOnce read channels playing them ask for them: the channels in
// groups of nOpenAtOnce, one group after another, each group row by row
// (a row: one block of every channel). 1 is every nChannels-th slot in
// nChannels passes; nChannels is straight through. Only the first
// nPlayedChannels channels are read (0: all). One reader, as above.
// REQUIRES: nChannels > 0, nOpenAtOnce > 0.
double PlainReadInterleavedMBs(uint32_t nSlots, uint32_t nChannels, uint32_t nOpenAtOnce,
                               uint32_t iFirstSlot, uint32_t nPlayedChannels = 0);

}  // namespace bench
}  // namespace quarnel
