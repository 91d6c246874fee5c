// What a disk array holds, at a glance: every channel's recorded segments,
// the period each disk holds, the oldest recorded moment and the block the
// ring overwrites next. The timeline picture and the web view draw it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COrvQuarnel.h"
#include "tools/reports.h"

namespace quarnel {
namespace tool {

struct DiskPeriod {
  char cLetter = 0;
  bool bHasData = false;
  PACKED_TIME tFirst = {};  // start of its oldest block
  PACKED_TIME tLast = {};   // end of its newest block
  uint64_t nSlotsWritten = 0;
  uint64_t nSlots = 0;
  bool bBeingWritten = false;  // its index is open for writing (or was left so)
};

struct ChannelTimeline {
  uint32_t dwID = 0;
  std::vector<Segment> vSegments;
};

struct Catalog {
  PACKED_TIME tFrom = {};
  PACKED_TIME tTo = {};
  std::vector<DiskPeriod> vDisks;
  std::vector<ChannelTimeline> vChannels;  // by channel ID
  bool bAnyData = false;
  PACKED_TIME tOldest = {};  // the oldest recorded moment
  PACKED_TIME tNewest = {};
  // The block in the slot the ring writes next, when that slot is written;
  // none while there is room.
  bool bOverwriteNext = false;
  PACKED_TIME tOverwriteNext = {};
  uint32_t dwOverwriteChannel = 0;
  uint64_t nFreeSlots = 0;
};

// The indexes are read as they are on the disks; the time tables come from
// the service's read channels over [tFrom, tTo].
bool BuildCatalog(COrvQuarnel* pService, const std::vector<uint32_t>& vDisks, PACKED_TIME tFrom,
                  PACKED_TIME tTo, Catalog* pCatalog, std::string* pError);

}  // namespace tool
}  // namespace quarnel
