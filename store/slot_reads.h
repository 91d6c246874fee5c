// Whole-slot reads made by several threads at once, for many read channels
// played together: one thread copying every block out of the system's cache
// into its channel's buffer is slower than the disk there, while reads that
// skip the cache move no byte through a processor.
#pragma once

#include <cstdint>
#include <functional>

#include "store/block_check.h"

namespace quarnel {

// One block to be read whole from its slot, head first, into pSlotBuf:
// kBlockSlotSize bytes on kDirectAlign, so that its payload lands
// kBlockHeadSize bytes in.
struct SLOT_READ {
  uint32_t dwBlockID = 0;
  uint32_t dwTick = 0;       // the block's, as its index entry gives it
  uint8_t* pSlotBuf = nullptr;
  int32_t iResult = -1;      // 0 when the slot held the block
  uint32_t dwLength = 0;     // its payload's bytes, when read
  PENDING_CHECK check = {};  // for the caller to compare, when read
};

// One thread's descriptors of the tracks it read last (the block store's
// pool has no lock), each track through the cache and without it.
class SlotFiles {
 public:
  SlotFiles() = default;
  ~SlotFiles() { CloseAll(); }
  SlotFiles(const SlotFiles&) = delete;
  SlotFiles& operator=(const SlotFiles&) = delete;

  struct TRACK_FILES {
    char cDisk = '0';
    uint32_t dwTrack = 0;
    int32_t iCached = -1;  // > 0 when open
    int32_t iDirect = -1;  // > 0 when the file system reads without the cache
    uint32_t nLastUse = 0;
  };
  // The track's descriptors, kept or opened now (the least recently used
  // closed for them); null, logged, when the track cannot be opened.
  TRACK_FILES* Open(char cDisk, uint32_t dwTrack, const char* pszPath);
  void CloseAll();

  static constexpr int kKept = 8;

 private:
  TRACK_FILES m_aTracks[kKept];
  uint32_t m_nUses = 0;
};

// Runs reads on as many threads at once, each with its own SlotFiles.
class ParallelSlotReads {
 public:
  virtual ~ParallelSlotReads() = default;
  // Calls fnRead(i, pFiles) for every i below nReads, each on a thread of
  // its own, and returns when all have returned.
  // REQUIRES: nReads no more than the runner has threads.
  virtual void RunReads(int nReads, const std::function<void(int, SlotFiles*)>& fnRead) = 0;
};

}  // namespace quarnel
