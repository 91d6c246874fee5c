/*
 * Reads each listed disk's index, works out the period and free slots of every disk, and gathers
 * the channel IDs met on all of them. The raw indexes are kept beside the disk list, because the
 * one from which writing resumes is known only after the last disk is scanned. Its next slot then
 * tells which block the ring overwrites. Last, the service is asked for one time table per
 * channel. A failed index or time table read returns false with the catalog partly filled.
 */
#include "tools/catalog.h"

#include <algorithm>
#include <set>

#include "common/packed_time.h"
#include "store/volume_layout.h"
#include "tools/tool_common.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

namespace {

// The block in the slot that a disk's index names as written next.
const BLOCK_HEAD* NextSlotEntry(const std::vector<uint8_t>& vIndex) {
  const INDEX_HEAD* pHead = IndexHead(vIndex.data());
  // Without a recorded position, or with a track past the last one, the slot number below would
  // not name an entry.
  if (pHead->dwWritePos >= kNoWritePos || pHead->dwCurTrack >= pHead->dwTrackCount) return nullptr;
  // Entries run track by track: with 16 slots per track, track 2 and slot 3 give entry 35.
  const uint64_t nSlot = static_cast<uint64_t>(pHead->dwCurTrack) * pHead->dwBlocksPerTrack +
                         (pHead->dwWritePos >> kSlotShift);
  return IndexEntry(vIndex.data(), static_cast<uint32_t>(nSlot));
}

}  // namespace

bool BuildCatalog(COrvQuarnel* pService, const std::vector<uint32_t>& vDisks, PACKED_TIME tFrom,
                  PACKED_TIME tTo, Catalog* pCatalog, std::string* pError) {
  *pCatalog = Catalog();
  pCatalog->tFrom = tFrom;
  pCatalog->tTo = tTo;
  std::set<uint32_t> channels;
  std::set<uint32_t> seen;
  // Writing resumes on the disk left open, else on the one with the newest block.
  int iResume = -1;
  int iNewest = -1;
  std::vector<std::vector<uint8_t>> vIndexes;
  for (uint32_t nDisk : vDisks) {
    // A disk listed twice is read once, else its free slots would count twice.
    if (!seen.insert(nDisk).second) continue;
    std::vector<uint8_t> vIndex;
    if (!ReadIndex(nDisk, &vIndex, pError)) return false;
    const INDEX_HEAD* pHead = IndexHead(vIndex.data());
    DiskPeriod period;
    period.cLetter = LetterOfDisk(nDisk);
    period.nSlots = static_cast<uint64_t>(pHead->dwTrackCount) * pHead->dwBlocksPerTrack;
    period.bBeingWritten = pHead->bClosed == 0;
    for (uint64_t n = 0; n < period.nSlots; ++n) {
      const BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), static_cast<uint32_t>(n));
      if (!pEntry->byUsed) continue;
      ++period.nSlotsWritten;
      channels.insert(pEntry->dwID);
      // An entry that ends before it starts counts as ending at its start, so the disk's period
      // never runs backwards.
      const PACKED_TIME tEnd = IsEarlier(pEntry->tEnd, pEntry->tStart) ? pEntry->tStart : pEntry->tEnd;
      if (!period.bHasData || IsEarlier(pEntry->tStart, period.tFirst)) period.tFirst = pEntry->tStart;
      if (!period.bHasData || IsLater(tEnd, period.tLast)) period.tLast = tEnd;
      period.bHasData = true;
    }
    pCatalog->nFreeSlots += period.nSlots - period.nSlotsWritten;
    // vDisks and vIndexes grow together, so this position serves both; duplicates take no place.
    const int iPosition = static_cast<int>(pCatalog->vDisks.size());
    if (period.bBeingWritten && iResume < 0) iResume = iPosition;
    if (period.bHasData) {
      if (!pCatalog->bAnyData || IsEarlier(period.tFirst, pCatalog->tOldest)) pCatalog->tOldest = period.tFirst;
      if (!pCatalog->bAnyData || IsLater(period.tLast, pCatalog->tNewest)) {
        pCatalog->tNewest = period.tLast;
        iNewest = iPosition;
      }
      pCatalog->bAnyData = true;
    }
    pCatalog->vDisks.push_back(period);
    vIndexes.push_back(std::move(vIndex));
  }
  if (iResume < 0) iResume = iNewest;
  if (iResume >= 0) {
    const BLOCK_HEAD* pNext = NextSlotEntry(vIndexes[static_cast<size_t>(iResume)]);
    // A next slot not yet written costs no recording, so nothing is reported.
    if (pNext != nullptr && pNext->byUsed) {
      pCatalog->bOverwriteNext = true;
      pCatalog->tOverwriteNext = pNext->tStart;
      pCatalog->dwOverwriteChannel = pNext->dwID;
    }
  }
  // The IDs come from whole indexes, so a channel with nothing between tFrom and tTo is still
  // asked for.
  for (uint32_t dwID : channels) {
    ChannelTimeline timeline;
    timeline.dwID = dwID;
    if (!ReadTimeTable(pService, dwID, tFrom, tTo, &timeline.vSegments)) {
      *pError = "the read channel of channel " + std::to_string(dwID) + " could not be opened";
      return false;
    }
    pCatalog->vChannels.push_back(std::move(timeline));
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
