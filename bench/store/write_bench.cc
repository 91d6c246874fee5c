// Blocks written through CBlockSys::WriteBlock against plain sequential 2 MB
// writes into the same pre-allocated track files, on the same drive, in the
// same run.
//
//   store_write_bench                 1 GiB volume (8 tracks) under $TMPDIR or /tmp
//   store_write_bench --gib N         N GiB volume
//   store_write_bench --dir PATH      the drive's folder is made under PATH
//   store_write_bench --rounds N      rounds of both runs (best of each is taken)
//
// Both runs end with their data durable: the engine run ends with an index
// write-back (which syncs the track files first) and syncs while it records
// as QUARNEL_SYNC_SECONDS says; the plain run syncs
// each track file once, after its last write. A third run shows the engine
// with QUARNEL_SYNC_SECONDS=0 (a sync after every block). The page cache
// takes part in all of them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "maintenance/index_writer.h"
#include "platform/env.h"
#include "store/volume_paths.h"
#include "store/CBlockSys.h"
#include "test_drives.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  uint32_t nTracks = 8;
  int nRounds = 3;
  std::string strDir;
};

Options ParseArgs(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--gib") == 0) opt.nTracks = 8 * static_cast<uint32_t>(atoi(argv[++i]));
    else if (strcmp(argv[i], "--dir") == 0) opt.strDir = argv[++i];
    else if (strcmp(argv[i], "--rounds") == 0) opt.nRounds = atoi(argv[++i]);
  }
  if (opt.nTracks < 8) opt.nTracks = 8;
  if (opt.nRounds < 1) opt.nRounds = 1;
  return opt;
}

// A volume as the formatter leaves it, with really allocated tracks but
// without the formatter's rule of filling the whole free space.
bool MakeVolume(char cLetter, uint32_t nTracks) {
  quarnel::PathBuf szPath;
  snprintf(szPath, sizeof(szPath), "%c:\\DVRRec", cLetter);
  if (!qplat::MakeDirectory(szPath)) return false;
  for (uint32_t t = 0; t < nTracks; ++t) {
    quarnel::TrackPath(cLetter, t, szPath);
    if (!qplat::CreateFileOfSize(szPath, quarnel::kTrackFileSize, true)) return false;
  }
  quarnel::IndexPath(cLetter, szPath);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite | qplat::kOpenCreate);
  if (iFile <= 0) return false;
  const bool bOK = quarnel::WriteFreshIndex(iFile, szPath, nTracks);
  qplat::FileClose(iFile);
  return bOK;
}

void FillHeader(uint8_t* pBlock, uint32_t n) {
  quarnel::BLOCK_HEAD head = {};
  head.byDataType = 1;
  head.tStart = {2024, 3, 10, 12, static_cast<uint8_t>(n / 60 % 60), static_cast<uint8_t>(n % 60), 0};
  head.tEnd = head.tStart;
  head.dwID = 1;
  head.dwDataLength = quarnel::kMaxBlockPayload;
  memcpy(pBlock, &head, sizeof(head));
}

// Seconds for nBlocks blocks through the engine and a write-back of their
// entries, or a negative value. pszSyncSeconds: QUARNEL_SYNC_SECONDS for this run, null
// for the environment's own.
double RunWriteBlock(uint32_t nDisk, uint32_t nBlocks, uint8_t* pBlock,
                     const char* pszSyncSeconds) {
  const std::string strOwn = qplat::EnvironmentValue("QUARNEL_SYNC_SECONDS");
  if (pszSyncSeconds != nullptr) setenv("QUARNEL_SYNC_SECONDS", pszSyncSeconds, 1);
  quarnel::CBlockSys store;
  if (pszSyncSeconds != nullptr) {
    if (strOwn.empty()) unsetenv("QUARNEL_SYNC_SECONDS");
    else setenv("QUARNEL_SYNC_SECONDS", strOwn.c_str(), 1);
  }
  const Clock::time_point tStart = Clock::now();
  if (!store.StartUp(&nDisk, 1)) return -1;
  for (uint32_t n = 0; n < nBlocks; ++n) {
    FillHeader(pBlock, n);
    if (!store.WriteBlock(pBlock)) {
      store.ShutDown();
      return -1;
    }
  }
  // The write-back that names the blocks makes them durable first.
  const int bStored = store.UpdateIndex(0);
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  store.ShutDown();
  return bStored ? dSeconds : -1;
}

// Seconds for the same bytes written in 2 MB pieces, track after track,
// each track file synced after its last write.
double RunPlain(char cLetter, uint32_t nBlocks, const uint8_t* pBlock) {
  const Clock::time_point tStart = Clock::now();
  quarnel::PathBuf szPath;
  for (uint32_t t = 0; t * quarnel::kBlocksPerTrack < nBlocks; ++t) {
    quarnel::TrackPath(cLetter, t, szPath);
    const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
    if (iFile <= 0) return -1;
    for (uint32_t s = 0; s < quarnel::kBlocksPerTrack && t * quarnel::kBlocksPerTrack + s < nBlocks;
         ++s) {
      if (qplat::FileWrite(iFile, pBlock, quarnel::kBlockSlotSize) !=
          static_cast<int32_t>(quarnel::kBlockSlotSize)) {
        qplat::FileClose(iFile);
        return -1;
      }
    }
    const bool bSynced = qplat::FileSync(iFile);
    qplat::FileClose(iFile);
    if (!bSynced) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - tStart).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = ParseArgs(argc, argv);
  // TestDrives makes its folders under $TMPDIR.
  if (!opt.strDir.empty()) setenv("TMPDIR", opt.strDir.c_str(), 1);
  quarnel::testing::TestDrives drives({quarnel::testing::DriveSpec{0}});
  const char cLetter = drives.Letter(0);
  const uint32_t nDisk = drives.DiskNumber(0);
  printf("volume: %u tracks (%.1f GiB, allocated) in %s\n", opt.nTracks, opt.nTracks / 8.0,
         drives.HostDir(0).c_str());
  if (!MakeVolume(cLetter, opt.nTracks)) {
    printf("could not make the volume\n");
    return 1;
  }

  // One block less than the volume holds: the run never leaves the disk.
  const uint32_t nBlocks = opt.nTracks * quarnel::kBlocksPerTrack - 1;
  const double dMB = nBlocks * 2.0;
  std::vector<uint8_t> vBlock(quarnel::kBlockSlotSize, 0x5A);
  // The first write into allocated but never written extents costs more,
  // whoever does it; one untimed pass takes it for both runs.
  if (RunPlain(cLetter, nBlocks, vBlock.data()) <= 0) {
    printf("the warm-up pass failed\n");
    return 1;
  }
  double dBestEngine = 0;
  double dBestEveryBlock = 0;
  double dBestPlain = 0;
  // Per round, against that round's plain run: robust to a busy machine.
  std::vector<double> vRatios;
  std::vector<double> vEveryBlockRatios;
  for (int r = 0; r < opt.nRounds; ++r) {
    const double dEngine = RunWriteBlock(nDisk, nBlocks, vBlock.data(), nullptr);
    const double dEveryBlock = RunWriteBlock(nDisk, nBlocks, vBlock.data(), "0");
    const double dPlain = RunPlain(cLetter, nBlocks, vBlock.data());
    if (dEngine <= 0 || dEveryBlock <= 0 || dPlain <= 0) {
      printf("a run failed\n");
      return 1;
    }
    printf("round %d: WriteBlock %.0f MB/s, sync after every block %.0f MB/s, plain writes %.0f MB/s\n",
           r + 1, dMB / dEngine, dMB / dEveryBlock, dMB / dPlain);
    vRatios.push_back(dPlain / dEngine);
    vEveryBlockRatios.push_back(dPlain / dEveryBlock);
    if (dMB / dEngine > dBestEngine) dBestEngine = dMB / dEngine;
    if (dMB / dEveryBlock > dBestEveryBlock) dBestEveryBlock = dMB / dEveryBlock;
    if (dMB / dPlain > dBestPlain) dBestPlain = dMB / dPlain;
  }
  const std::string strPeriod = qplat::EnvironmentValue("QUARNEL_SYNC_SECONDS");
  printf("%u blocks of 2 MB, after one warm-up pass, best of %d rounds, each until durable\n",
         nBlocks, opt.nRounds);
  printf("WriteBlock (QUARNEL_SYNC_SECONDS=%s): %.0f MB/s\n",
         strPeriod.empty() ? "default" : strPeriod.c_str(), dBestEngine);
  printf("WriteBlock, sync after every block:  %.0f MB/s\n", dBestEveryBlock);
  printf("plain writes, one sync per track:     %.0f MB/s\n", dBestPlain);
  printf("ratio of the best runs:        %.3f (goal >= 0.9), every block %.3f\n",
         dBestEngine / dBestPlain, dBestEveryBlock / dBestPlain);
  printf("median ratio within a round:   %.3f, every block %.3f\n", Median(vRatios),
         Median(vEveryBlockRatios));
  return 0;
}
