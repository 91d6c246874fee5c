// Start-up of the block store after a clean stop and after a crash, against
// the plain reads that each start cannot do without, on the same drive in
// the same run.
//
//   store_startup_bench [--dir DIR] [--gib N] [--rounds N]
//
// A full track's entries are written back when the track is full, so a
// crash leaves at most 63 blocks to take back; every round crashes with that
// many (blocks of the largest payload) written after the last write-back.
// Two kinds of crash: a kill, after which the blocks are still in the page
// cache and the start makes them durable before its write-back, and a power
// cut after the last periodic sync, after which they only have to be read.
// The page cache is warm throughout (the blocks were just written); point
// --dir at the disk you care about. --gib sizes the volume (1 by default):
// a start reads its whole index.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_drive.h"
#include "common/geometry.h"
#include "common/packed_time.h"
#include "platform/env.h"
#include "store/volume_paths.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarnel::kBlockHeadSize;
using quarnel::kBlockSlotSize;
using quarnel::kBlocksPerTrack;

constexpr uint32_t kDisk = quarnel::bench::kBenchDisk;
constexpr uint32_t kTakenBack = kBlocksPerTrack - 1;

double Millis(Clock::time_point tStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
}

// An engine that can be left the way a crash leaves it.
class CrashableBlockSys : public quarnel::CBlockSys {
 public:
  void Crash() {
    CloseFile(&m_cursor.iIndexFile);
    CloseFile(&m_cursor.iTrackFile);
    ReleaseIndexBuffers();
    m_bStart = 0;
  }
  uint32_t Track() const { return m_cursor.dwTrack; }
};

bool WriteBlocks(quarnel::CBlockSys* pStore, uint32_t nBlocks, std::vector<uint8_t>* pBlock) {
  for (uint32_t n = 0; n < nBlocks; ++n) {
    quarnel::BLOCK_HEAD head = {};
    head.byDataType = 1;
    head.tStart = head.tEnd = quarnel::LocalTimeNow();
    head.dwID = 1;
    head.dwDataLength = quarnel::kMaxBlockPayload;
    memcpy(pBlock->data(), &head, sizeof(head));
    if (pStore->WriteBlock(pBlock->data()) != 1) return false;
  }
  return true;
}

// Milliseconds of a StartUp, or a negative value.
double TimedStart(quarnel::CBlockSys* pStore) {
  const Clock::time_point tStart = Clock::now();
  const uint32_t nDisk = kDisk;
  return pStore->StartUp(&nDisk, 1) == 1 ? Millis(tStart) : -1;
}

// What any start reads: the whole index.
double PlainIndexRead(std::vector<uint8_t>* pBuf) {
  quarnel::PathBuf szIndex;
  quarnel::IndexPath('E', szIndex);
  const Clock::time_point tStart = Clock::now();
  const int iFile = qplat::FileOpen(szIndex, qplat::kOpenRead);
  if (iFile <= 0) return -1;
  const int64_t nLength = qplat::FileLength(iFile);
  pBuf->resize(static_cast<size_t>(nLength));
  const bool bRead = qplat::FileRead(iFile, pBuf->data(), static_cast<uint32_t>(nLength)) == nLength;
  qplat::FileClose(iFile);
  return bRead ? Millis(tStart) : -1;
}

// What taking back kTakenBack blocks of track dwTrack reads: head and
// payload of each slot.
double PlainSlotReads(uint32_t dwTrack, std::vector<uint8_t>* pBuf) {
  char szPath[64];
  snprintf(szPath, sizeof(szPath), "E:\\DVRRec\\track%05u", dwTrack);
  pBuf->resize(kBlockSlotSize);
  const Clock::time_point tStart = Clock::now();
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
  if (iFile <= 0) return -1;
  bool bRead = true;
  for (uint32_t s = 0; s < kTakenBack && bRead; ++s) {
    bRead = qplat::FileSeek(iFile, static_cast<int64_t>(s) << quarnel::kSlotShift,
                            qplat::kSeekSet) >= 0 &&
            qplat::FileRead(iFile, pBuf->data(), kBlockHeadSize) ==
                static_cast<int32_t>(kBlockHeadSize) &&
            qplat::FileRead(iFile, pBuf->data(), quarnel::kMaxBlockPayload) ==
                static_cast<int32_t>(quarnel::kMaxBlockPayload);
  }
  qplat::FileClose(iFile);
  return bRead ? Millis(tStart) : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string strDir = "/tmp/quarnel_startup_bench";
  uint32_t nGiB = 1;
  int nRounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      strDir = argv[++i];
    } else if (strcmp(argv[i], "--gib") == 0 && i + 1 < argc) {
      nGiB = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
    } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      nRounds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: store_startup_bench [--dir DIR] [--gib N] [--rounds N]\n");
      return 2;
    }
  }
  if (nGiB < 1) nGiB = 1;
  if (nRounds < 1) nRounds = 1;
  // Each round uses a track of its own, from slot 0.
  const uint32_t nTracks = std::max<uint32_t>(8 * nGiB, static_cast<uint32_t>(2 * nRounds + 2));
  if (!quarnel::bench::InstallBenchDrive("store_startup_bench", strDir, nTracks * 128 + 1030) ||
      !quarnel::bench::FormatBenchDrive()) {
    fprintf(stderr, "store_startup_bench: cannot format %s as drive E:\n", strDir.c_str());
    return 1;
  }
  std::vector<uint8_t> vBlock(kBlockSlotSize, 0x5A);
  std::vector<uint8_t> vBuf;
  std::vector<double> vClean, vKill, vPowerCut, vIndex, vSlots;
  {
    CrashableBlockSys store;
    if (TimedStart(&store) < 0 || !WriteBlocks(&store, kBlocksPerTrack, &vBlock)) return 1;
    store.ShutDown();
  }
  for (int r = 0; r < 2 * nRounds; ++r) {
    const bool bKill = r % 2 == 0;
    CrashableBlockSys store;
    const double dClean = TimedStart(&store);
    const uint32_t dwTrack = store.Track();
    if (dClean < 0 || !WriteBlocks(&store, kTakenBack, &vBlock)) return 1;
    if (!bKill) store.SyncWrittenData();
    store.Crash();
    CrashableBlockSys after;
    const double dCrash = TimedStart(&after);
    // The last slot of the track: the next round starts on a fresh track.
    if (dCrash < 0 || !WriteBlocks(&after, 1, &vBlock)) return 1;
    after.ShutDown();
    vClean.push_back(dClean);
    (bKill ? vKill : vPowerCut).push_back(dCrash);
    vIndex.push_back(PlainIndexRead(&vBuf));
    vSlots.push_back(PlainSlotReads(dwTrack, &vBuf));
    printf("round %d: clean stop %.1f ms, %s %.1f ms; plain: index %.1f ms, %u slots %.1f ms\n",
           r / 2 + 1, dClean, bKill ? "kill" : "power cut after a sync", dCrash, vIndex.back(),
           kTakenBack, vSlots.back());
  }
  printf("volume of %u tracks (index %u bytes) in %s, page cache warm, medians:\n", nTracks,
         quarnel::IndexFileSize(nTracks), strDir.c_str());
  printf("start after a clean stop:                     %7.1f ms\n", Median(vClean));
  printf("start after a kill, %u blocks taken back:     %7.1f ms (their data made durable too)\n",
         kTakenBack, Median(vKill));
  printf("start after a power cut, %u blocks taken back: %6.1f ms\n", kTakenBack,
         Median(vPowerCut));
  printf("plain read of the index:                      %7.1f ms\n", Median(vIndex));
  printf("plain read of %u slots (head and payload):    %7.1f ms\n", kTakenBack, Median(vSlots));
  return 0;
}
