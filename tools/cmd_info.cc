// quarnel info: what a volume's index says, read without changing anything.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/packed_time.h"
#include "platform/env.h"
#include "store/volume_layout.h"
#include "tools/commands.h"
#include "tools/json_output.h"
#include "tools/tool_common.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

namespace {

// The times start at the opposite extremes, so the first block counted can replace both and needs
// no special case.
struct ChannelSummary {
  uint32_t nBlocks = 0;
  uint64_t nBytes = 0;
  PACKED_TIME tFirst = LatestTime();
  PACKED_TIME tLast = EarliestTime();
};

// A damaged entry can hold any bytes; only a calendar time is printed.
std::string TimeOrNone(const PACKED_TIME& t) {
  // Tested first, since a zero month would otherwise be reported as invalid.
  if (IsZeroTime(t)) return "none";
  // Each field is checked on its own, without the length of the month: month 13 or hour 24 gives
  // "invalid", while 31 April is printed as it stands.
  const bool bCalendar = t.byMonth >= 1 && t.byMonth <= 12 && t.byDay >= 1 && t.byDay <= 31 &&
                         t.byHour <= 23 && t.byMinute <= 59 && t.bySecond <= 59;
  return bCalendar ? FormatTime(t) : std::string("invalid");
}

// The text form of what HeaderJson gives, with the times passed through TimeOrNone so that damaged
// ones are named instead of printed.
void PrintHeader(uint32_t nDisk, const INDEX_HEAD& head) {
  printf("Volume %c:\n", LetterOfDisk(nDisk));
  // A volume with slots never written has no begin time: those slots count.
  printf("  begin time      %s\n", IsZeroTime(head.tBegin) && head.bHasData
                                       ? "none (not every slot is written yet)"
                                       : TimeOrNone(head.tBegin).c_str());
  printf("  end time        %s\n", TimeOrNone(head.tEnd).c_str());
  // Each track counts as 128 MB, so 10 tracks show 1280 MB for recording.
  printf("  tracks          %u of 128 MB, %u slots each (%u MB for recording)\n",
         head.dwTrackCount, head.dwBlocksPerTrack, head.dwTrackCount * 128);
  printf("  closed          %s\n", head.bClosed ? "yes (not being written)"
                                                : "no: the volume being written, or left "
                                                  "without a clean stop");
  printf("  has data        %s\n", head.bHasData ? "yes" : "no");
  // Values from kNoWritePos up mean that no position is recorded. Below it, the shift by
  // kSlotShift turns the position into a slot number within the track.
  if (head.dwWritePos < kNoWritePos) {
    printf("  write position  track %u, slot %u\n", head.dwCurTrack,
           head.dwWritePos >> kSlotShift);
  } else {
    printf("  write position  none recorded\n");
  }
}

nlohmann::json HeaderJson(uint32_t nDisk, const INDEX_HEAD& head) {
  // Stays null when no position is recorded, so the key "write_position" is present either way.
  nlohmann::json position = nullptr;
  if (head.dwWritePos < kNoWritePos) {
    position = {{"track", head.dwCurTrack}, {"slot", head.dwWritePos >> kSlotShift}};
  }
  return {{"drive", DriveName(LetterOfDisk(nDisk))},
          {"begin", IsoTime(head.tBegin)},
          {"end", IsoTime(head.tEnd)},
          {"tracks", head.dwTrackCount},
          {"slots_per_track", head.dwBlocksPerTrack},
          {"recording_mb", static_cast<uint64_t>(head.dwTrackCount) * 128},
          {"closed", head.bClosed != 0},
          {"has_data", head.bHasData != 0},
          {"write_position", position}};
}

// The block and the time that the report gives for it; null for none.
nlohmann::json BlockJson(uint32_t nDisk, const BLOCK_HEAD* pEntry, const PACKED_TIME& t) {
  // The time is not looked at in this case, so callers pass an empty one along with a null entry.
  if (pEntry == nullptr) return nullptr;
  // The reported ID is made from the drive letter and the entry's own BlockID, the same way in the
  // text and JSON reports.
  return {{"time", IsoTime(t)},
          {"channel", pEntry->dwID},
          {"block_id", MakeBlockId(LetterOfDisk(nDisk), pEntry->BlockID)}};
}

nlohmann::json ChannelBlocksJson(uint32_t nDisk, uint32_t dwChannel,
                                 const std::vector<const BLOCK_HEAD*>& vBlocks) {
  // Made an array from the start, so a channel without blocks gives an empty list and not null.
  nlohmann::json blocks = nlohmann::json::array();
  for (const BLOCK_HEAD* pEntry : vBlocks) {
    blocks.push_back({{"start", IsoTime(pEntry->tStart)},
                      {"end", IsoTime(pEntry->tEnd)},
                      {"bytes", pEntry->dwDataLength},
                      {"block_id", MakeBlockId(LetterOfDisk(nDisk), pEntry->BlockID)},
                      {"segment_start", pEntry->bySegmentStart != 0}});
  }
  return {{"drive", DriveName(LetterOfDisk(nDisk))}, {"channel", dwChannel}, {"blocks", blocks}};
}

}  // namespace

int RunInfo(uint32_t nDisk, bool bChannel, uint32_t dwChannel, bool bJson) {
  std::vector<uint8_t> vIndex;
  std::string strError;
  if (!ReadIndex(nDisk, &vIndex, &strError)) return Fail(kExitFailed, strError);
  // The header and all the entry pointers below point into vIndex, which must stay alive and
  // unchanged until the report is printed.
  const INDEX_HEAD& head = *IndexHead(vIndex.data());
  // Tracks times slots: 10 tracks of 16 slots give entries 0 to 159.
  const uint32_t nEntries = head.dwTrackCount * head.dwBlocksPerTrack;

  if (bChannel) {
    std::vector<const BLOCK_HEAD*> vBlocks;
    for (uint32_t n = 0; n < nEntries; ++n) {
      const BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), n);
      // A slot not in use is passed over before its channel ID is compared, so leftover bytes in
      // it cannot match.
      if (pEntry->byUsed && pEntry->dwID == dwChannel) vBlocks.push_back(pEntry);
    }
    // Slot order need not be time order, so the blocks are sorted by start. The sort is stable:
    // blocks that start in the same second keep their slot order.
    std::stable_sort(vBlocks.begin(), vBlocks.end(), [](const BLOCK_HEAD* a, const BLOCK_HEAD* b) {
      return IsEarlier(a->tStart, b->tStart);
    });
    if (bJson) {
      PrintJson(ChannelBlocksJson(nDisk, dwChannel, vBlocks));
      return kExitOk;
    }
    // A channel without blocks on this volume is no error: the list is empty and the exit code is
    // kExitOk.
    printf("Channel %u on %c: %zu blocks\n", dwChannel, LetterOfDisk(nDisk), vBlocks.size());
    printf("  %-19s   %-19s %10s  %-10s %s\n", "start", "end", "bytes", "block ID", "first");
    for (const BLOCK_HEAD* pEntry : vBlocks) {
      printf("  %-19s - %-19s %10u  0x%08X %s\n", TimeOrNone(pEntry->tStart).c_str(),
             TimeOrNone(pEntry->tEnd).c_str(), pEntry->dwDataLength,
             MakeBlockId(LetterOfDisk(nDisk), pEntry->BlockID), pEntry->bySegmentStart ? "yes" : "");
    }
    return kExitOk;
  }

  // A map, so both reports list the channels by ascending ID without a sort.
  std::map<uint32_t, ChannelSummary> channels;
  uint32_t nWritten = 0;
  const BLOCK_HEAD* pOldest = nullptr;
  const BLOCK_HEAD* pNewest = nullptr;
  for (uint32_t n = 0; n < nEntries; ++n) {
    const BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), n);
    if (!pEntry->byUsed) continue;
    ++nWritten;
    // The first block of a channel creates its summary here, with zero counts and the extreme
    // times.
    ChannelSummary& summary = channels[pEntry->dwID];
    ++summary.nBlocks;
    summary.nBytes += pEntry->dwDataLength;
    if (IsEarlier(pEntry->tStart, summary.tFirst)) summary.tFirst = pEntry->tStart;
    if (IsLater(pEntry->tEnd, summary.tLast)) summary.tLast = pEntry->tEnd;
    // The oldest block is judged by its start and the newest by its end. Both tests are strict, so
    // among equal times the entry in the lowest slot is kept. Of two blocks, 10:00 to 10:30 and
    // 10:05 to 10:20, the first is both oldest and newest.
    if (pOldest == nullptr || IsEarlier(pEntry->tStart, pOldest->tStart)) pOldest = pEntry;
    if (pNewest == nullptr || IsLater(pEntry->tEnd, pNewest->tEnd)) pNewest = pEntry;
  }
  if (bJson) {
    nlohmann::json document = HeaderJson(nDisk, head);
    document["slots_written"] = nWritten;
    document["slots"] = nEntries;
    // The argument is evaluated before BlockJson can test the pointer, so the null case has to be
    // caught here too.
    document["oldest_block"] = BlockJson(nDisk, pOldest, pOldest ? pOldest->tStart : PACKED_TIME{});
    document["newest_block"] = BlockJson(nDisk, pNewest, pNewest ? pNewest->tEnd : PACKED_TIME{});
    // An unwritten volume thus reports an empty list of channels and null for both blocks.
    document["channels"] = nlohmann::json::array();
    for (const auto& entry : channels) {
      document["channels"].push_back({{"channel", entry.first},
                                      {"blocks", entry.second.nBlocks},
                                      {"bytes", entry.second.nBytes},
                                      {"first", IsoTime(entry.second.tFirst)},
                                      {"last", IsoTime(entry.second.tLast)}});
    }
    PrintJson(document);
    return kExitOk;
  }
  PrintHeader(nDisk, head);
  printf("  slots written   %u of %u\n", nWritten, nEntries);
  // The first used entry sets both pointers, so this one test covers the newest block as well.
  if (pOldest != nullptr) {
    printf("  oldest block    %s, channel %u, block ID 0x%08X\n",
           TimeOrNone(pOldest->tStart).c_str(), pOldest->dwID,
           MakeBlockId(LetterOfDisk(nDisk), pOldest->BlockID));
    printf("  newest block    %s, channel %u, block ID 0x%08X\n",
           TimeOrNone(pNewest->tEnd).c_str(), pNewest->dwID,
           MakeBlockId(LetterOfDisk(nDisk), pNewest->BlockID));
  }
  // On a volume with no used slot the heading is left out too.
  if (!channels.empty()) {
    printf("  channels:\n");
    for (const auto& entry : channels) {
      printf("    %-10u %8u blocks %12" PRIu64 " bytes  %s - %s\n", entry.first,
             entry.second.nBlocks, entry.second.nBytes, TimeOrNone(entry.second.tFirst).c_str(),
             TimeOrNone(entry.second.tLast).c_str());
    }
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
