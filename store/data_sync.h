// Durability of written blocks. A block write leaves its bytes in the
// system's cache; they are made durable (FileSync) before an index write-back
// names them, and at the latest with the first block written once the
// oldest of them has waited the sync period.
#pragma once

#include <cstdint>

namespace quarnel {

// Seconds that written data may stay in the system's cache, from the
// environment variable QUARNEL_SYNC_SECONDS (0 to 300, 0 = after every
// block); kDefaultSyncSeconds when it is not set or not such a number.
constexpr uint32_t kDefaultSyncSeconds = 5;
constexpr uint32_t kMaxSyncSeconds = 300;
uint32_t DataSyncPeriodMillis();

// The blocks of one disk written since its track files were last made
// durable, as the range of block numbers they lie in.
class CUnsyncedBlocks {
 public:
  // A block of another disk replaces what was pending: the old disk's
  // write-back window went with the cursor that left it.
  void Add(char cDisk, uint32_t nBlock, uint32_t dwTick);
  void Clear() { m_bPending = false; }
  bool Pending() const { return m_bPending; }
  // Whether the oldest pending block has waited dwPeriod ms or longer.
  bool Due(uint32_t dwNow, uint32_t dwPeriod) const {
    return m_bPending && dwNow - m_dwFirstTick >= dwPeriod;
  }
  char Disk() const { return m_cDisk; }
  uint32_t FirstBlock() const { return m_nFirst; }
  uint32_t LastBlock() const { return m_nLast; }

 private:
  bool m_bPending = false;
  char m_cDisk = 0;
  uint32_t m_nFirst = 0;
  uint32_t m_nLast = 0;
  uint32_t m_dwFirstTick = 0;
};

}  // namespace quarnel
