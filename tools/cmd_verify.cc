// quarnel verify: reads every written slot of a volume and tells whether it
// holds the block its index entry names, whole.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/block_check.h"
#include "store/volume_layout.h"
#include "store/volume_paths.h"
#include "tools/commands.h"
#include "tools/json_output.h"
#include "tools/tool_common.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

namespace {

// The values index aCounts in RunVerify, which has one place for each of the six; a new verdict
// needs a larger array there. kOverwritten means a whole block that is newer than the index entry,
// and kUnchecked one without a check value.
enum class Verdict { kUnwritten, kGood, kOverwritten, kTorn, kUnchecked, kUnreadable };

// One slot to be listed at the end. nBlock counts through the whole volume, and pszWhy points to a
// string literal from JudgeSlot, so nothing has to be freed.
struct Damage {
  uint32_t nBlock;
  Verdict eVerdict;
  const char* pszWhy;
};

// Whether a slot head is one this library wrote into slot nBlock: written
// flag, the slot's own number, the markers and a length that fits the slot.
// (The drive letter is no proof: a volume may have moved to another one.)
bool IsWrittenHead(const BLOCK_HEAD& head, uint32_t nBlock) {
  return head.byUsed == 1 && head.BlockID == nBlock && head.dwMark1 == kMark1 &&
         head.dwMark2 == kMark2 && head.dwMark3 == kMark3 &&
         head.dwDataLength <= kMaxBlockPayload;
}

// The index copy of a head may differ from it only in a repaired end time.
bool HeadMatchesEntry(const BLOCK_HEAD& head, const BLOCK_HEAD& entry) {
  // Works on copies so that both end times can be blanked; the other bytes must then be identical.
  BLOCK_HEAD a = head;
  BLOCK_HEAD b = entry;
  a.tEnd = b.tEnd = PACKED_TIME{};
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// Reads one slot's head and payload from an open track file (none when
// iTrack <= 0) and judges it; *ppszWhy says what is wrong with a damaged one.
// REQUIRES: pPayload holds a slot's payload.
Verdict JudgeSlot(int iTrack, uint32_t nSlot, uint32_t nBlock, const BLOCK_HEAD& entry, std::vector<uint8_t>* pPayload, const char** ppszWhy) {
  // Widened before the shift, so that a slot far into the track file does not overflow 32 bits.
  const int64_t iOffset = static_cast<int64_t>(nSlot) << kSlotShift;
  BLOCK_HEAD head = {};
  // Without a file the index decides: a slot it lists as used is a lost block, while one it does
  // not list counts as unwritten and is no damage. A head that cannot be read is judged the same
  // way below.
  if (iTrack <= 0) {
    *ppszWhy = "track file cannot be opened";
    return entry.byUsed ? Verdict::kUnreadable : Verdict::kUnwritten;
  }
  if (qplat::FileSeek(iTrack, iOffset, qplat::kSeekSet) != iOffset ||
      qplat::FileRead(iTrack, &head, kBlockHeadSize) != static_cast<int32_t>(kBlockHeadSize)) {
    *ppszWhy = "slot head cannot be read";
    return entry.byUsed ? Verdict::kUnreadable : Verdict::kUnwritten;
  }
  // Both sides must agree that the slot is unused. A used head without an entry goes on to be
  // judged as a block written after the index was saved; an entry without a used head fails the
  // next test and is torn.
  if (!entry.byUsed && head.byUsed != 1) return Verdict::kUnwritten;
  // Has to come before the payload is read: the length comes from the disk, and this test is what
  // limits it to the size of the payload buffer.
  if (!IsWrittenHead(head, nBlock)) {
    *ppszWhy = "slot head is not a whole block head";
    return Verdict::kTorn;
  }
  // The tick tells one writing of a slot from another. An entry with tick 5000 and a head with
  // tick 9000 mean the slot was reused later, so the other fields may differ without being damage.
  const bool bRewritten = !entry.byUsed || head.dwTick != entry.dwTick;
  if (!bRewritten && !HeadMatchesEntry(head, entry)) {
    *ppszWhy = "slot head differs from its index entry";
    return Verdict::kTorn;
  }
  // No seek is needed, since the payload directly follows the head just read. A short read counts
  // as unreadable.
  if (qplat::FileRead(iTrack, pPayload->data(), head.dwDataLength) !=
      static_cast<int32_t>(head.dwDataLength)) {
    *ppszWhy = "payload cannot be read";
    return Verdict::kUnreadable;
  }
  switch (VerifyBlockCheck(head, pPayload->data())) {
    case BlockCheck::kBad:
      *ppszWhy = "check value mismatch";
      return Verdict::kTorn;
    case BlockCheck::kUnchecked:
      // For a rewritten slot the newer writing is what gets reported, even if its block carries no
      // check value.
      return bRewritten ? Verdict::kOverwritten : Verdict::kUnchecked;
    case BlockCheck::kGood:
      break;
  }
  return bRewritten ? Verdict::kOverwritten : Verdict::kGood;
}

// Meant for entries of the damage list, which holds kTorn and kUnreadable and no others.
const char* VerdictName(Verdict eVerdict) {
  return eVerdict == Verdict::kTorn ? "torn" : "unreadable";
}

}  // namespace

// Goes through the tracks in order, has JudgeSlot compare each slot with its index entry, and
// counts the verdicts. The volume is read and never written.
int RunVerify(uint32_t nDisk, bool bJson) {
  std::vector<uint8_t> vIndex;
  std::string strError;
  if (!ReadIndex(nDisk, &vIndex, &strError)) return Fail(kExitFailed, strError);
  // Refers into vIndex, which therefore must not be resized or released while head is in use.
  const INDEX_HEAD& head = *IndexHead(vIndex.data());
  const char cLetter = LetterOfDisk(nDisk);
  InstallInterruptHandler();

  std::vector<uint8_t> vPayload(kMaxBlockPayload);
  uint64_t aCounts[6] = {};
  std::vector<Damage> vDamage;
  const bool bProgress = !bJson && qplat::StdoutIsTerminal();
  ProgressDisplay progress(std::string("verify ") + cLetter + ":");
  // Ctrl-C is looked at between tracks, so the track in hand is finished first.
  for (uint32_t t = 0; t < head.dwTrackCount && !Interrupted(); ++t) {
    // Multiplied in 64 bits so that a large track number cannot overflow. Track 50 of 200 shows
    // 25, and the last one, 199, shows 99.
    if (bProgress) progress.Show(static_cast<uint32_t>(uint64_t{t} * 100 / head.dwTrackCount));
    PathBuf szPath;
    TrackPath(cLetter, t, szPath);
    // A track that does not open is not skipped: its slots still go through JudgeSlot, so each
    // block the index lists there is counted as unreadable.
    const int iTrack = qplat::FileOpen(szPath, qplat::kOpenRead);
    for (uint32_t s = 0; s < kBlocksPerTrack; ++s) {
      // Numbers run on from track to track; the reports below divide by kBlocksPerTrack to get the
      // track back and take the remainder for the slot.
      const uint32_t nBlock = t * kBlocksPerTrack + s;
      const char* pszWhy = "";
      const Verdict eVerdict =
          JudgeSlot(iTrack, s, nBlock, *IndexEntry(vIndex.data(), nBlock), &vPayload, &pszWhy);
      ++aCounts[static_cast<int>(eVerdict)];
      if (eVerdict == Verdict::kTorn || eVerdict == Verdict::kUnreadable) {
        vDamage.push_back(Damage{nBlock, eVerdict, pszWhy});
      }
    }
    if (iTrack > 0) qplat::FileClose(iTrack);
  }
  if (bProgress) progress.Finish();
  // A partial count could be taken for a result of the whole volume, so none is printed.
  if (Interrupted()) return Fail(kExitFailed, "verify stopped by Ctrl-C");

  // Whatever is not unwritten counts as written, damaged slots included: 1000 slots with 400
  // unwritten give 600.
  const uint64_t nWritten = head.dwTrackCount * uint64_t{kBlocksPerTrack} -
                            aCounts[static_cast<int>(Verdict::kUnwritten)];
  const auto count = [&aCounts](Verdict eVerdict) { return aCounts[static_cast<int>(eVerdict)]; };
  if (bJson) {
    nlohmann::json document = {{"drive", DriveName(cLetter)},
                               {"written_slots", nWritten},
                               {"good", count(Verdict::kGood)},
                               {"overwritten", count(Verdict::kOverwritten)},
                               {"torn", count(Verdict::kTorn)},
                               {"unchecked", count(Verdict::kUnchecked)},
                               {"unreadable", count(Verdict::kUnreadable)},
                               {"damaged", nlohmann::json::array()}};
    for (const Damage& damage : vDamage) {
      document["damaged"].push_back({{"block_id", MakeBlockId(cLetter, damage.nBlock)},
                                     {"track", damage.nBlock / kBlocksPerTrack},
                                     {"slot", damage.nBlock % kBlocksPerTrack},
                                     {"verdict", VerdictName(damage.eVerdict)},
                                     {"reason", damage.pszWhy}});
    }
    PrintJson(document);
    // The damage list alone decides the exit code here and in the text report; overwritten and
    // unchecked slots do not make the command fail.
    return vDamage.empty() ? kExitOk : kExitFailed;
  }
  printf("Volume %c: %" PRIu64 " written slots read\n", cLetter, nWritten);
  printf("  good          %" PRIu64 "\n", count(Verdict::kGood));
  printf("  overwritten   %" PRIu64 "  (written again after the index was saved)\n",
         count(Verdict::kOverwritten));
  printf("  torn          %" PRIu64 "\n", count(Verdict::kTorn));
  printf("  unchecked     %" PRIu64 "  (written before blocks carried a check value)\n",
         count(Verdict::kUnchecked));
  printf("  unreadable    %" PRIu64 "\n", count(Verdict::kUnreadable));
  if (vDamage.empty()) return kExitOk;
  printf("Damaged blocks:\n");
  for (const Damage& damage : vDamage) {
    printf("  0x%08X  track %u slot %2u  %s: %s\n", MakeBlockId(cLetter, damage.nBlock),
           damage.nBlock / kBlocksPerTrack, damage.nBlock % kBlocksPerTrack,
           VerdictName(damage.eVerdict), damage.pszWhy);
  }
  return kExitFailed;
}

}  // namespace tool
}  // namespace quarnel
