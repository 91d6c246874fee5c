// What a recorder cares about most: how many camera streams the write path
// takes to the disk without losing a block. Channels fed by their own threads
// at a paced bit rate go through fnInputWirteChannel to one real drive with
// pre-allocated track files; the result is set against plain sequential 2 MB
// writes to the same drive, measured in the same run.
//
//   write_bench --dir DIR [--seconds S] [--long] [--channels 16,64,128]
//               [--rates 2,4,8] [--max-free-gb N]
//
// DIR becomes drive E: and is formatted, which reserves all of its
// filesystem's free space less 1 GB: give it a filesystem of a few GB (for
// instance a loop-mounted ext4 image).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_drive.h"
#include "store/CJudger.h"
#include "common/geometry.h"
#include "paced_channel.h"
#include "platform/env.h"
#include "store/CBlockSys.h"
#include "write/CWTasks.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDisk = 2;  // E:
constexpr double kMB = 1024.0 * 1024.0;

struct Options {
  std::string strDir;
  double dSeconds = 2;
  std::vector<uint32_t> vChannels = {16, 64, 128};
  std::vector<uint32_t> vMbits = {2, 4, 8};
  uint64_t nMaxFreeGB = 32;
};

struct CaseResult {
  uint32_t nChannels;
  uint32_t uMbits;
  double dOfferedMBs;
  double dStoredMBs;
  uint32_t nLost;
  uint64_t nRefused;
  uint64_t nLate;
  double dDrainSeconds;  // from the end of feeding until the last block was written
};

struct RampStep {
  uint32_t nChannels;
  uint32_t uMbits;
};
constexpr RampStep kRamp[] = {{128, 16}, {128, 32}, {256, 32}, {512, 32}};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool ParseList(const char* pszArg, std::vector<uint32_t>* pList) {
  pList->clear();
  std::string strArg(pszArg);
  size_t iPos = 0;
  while (iPos <= strArg.size()) {
    const size_t iComma = strArg.find(',', iPos);
    const std::string strPart = strArg.substr(iPos, iComma - iPos);
    const unsigned long uValue = std::strtoul(strPart.c_str(), nullptr, 10);
    if (uValue == 0) return false;
    pList->push_back(static_cast<uint32_t>(uValue));
    if (iComma == std::string::npos) break;
    iPos = iComma + 1;
  }
  return !pList->empty();
}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    const bool bHasValue = i + 1 < argc;
    if (strFlag == "--long") {
      pOptions->dSeconds = 15;
    } else if (strFlag == "--dir" && bHasValue) {
      pOptions->strDir = argv[++i];
    } else if (strFlag == "--seconds" && bHasValue) {
      pOptions->dSeconds = std::atof(argv[++i]);
    } else if (strFlag == "--channels" && bHasValue) {
      if (!ParseList(argv[++i], &pOptions->vChannels)) return false;
    } else if (strFlag == "--rates" && bHasValue) {
      if (!ParseList(argv[++i], &pOptions->vMbits)) return false;
    } else if (strFlag == "--max-free-gb" && bHasValue) {
      pOptions->nMaxFreeGB = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  return !pOptions->strDir.empty() && pOptions->dSeconds > 0;
}

uint32_t TrackCount() {
  uint32_t nTracks = 0;
  char szPath[64];
  for (;;) {
    std::snprintf(szPath, sizeof szPath, "E:\\DVRRec\\track%05u", nTracks);
    if (qplat::GetFileKind(szPath) != qplat::FileKind::kFile) return nTracks;
    ++nTracks;
  }
}

// Writes every slot of one track file in order; false on a failed write.
bool WriteTrack(uint32_t iTrack, const std::vector<uint8_t>& vBlock) {
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "E:\\DVRRec\\track%05u", iTrack);
  const int iFile = qplat::FileOpen(szPath, qplat::kOpenWrite);
  if (iFile <= 0) return false;
  bool bWritten = true;
  for (uint32_t iSlot = 0; iSlot < kBlocksPerTrack && bWritten; ++iSlot) {
    bWritten = qplat::FileWrite(iFile, vBlock.data(), kBlockSlotSize) ==
               static_cast<int32_t>(kBlockSlotSize);
  }
  qplat::FileClose(iFile);
  return bWritten;
}

// Whole 2 MB slots, one after another through the track files, the way the
// block store writes them: the figure the write path is measured against.
// Every slot is written once untimed first, so that both this and the
// engine meet the steady state of a recorder that goes round its ring.
double SequentialMBs(double dSeconds) {
  const uint32_t nTracks = TrackCount();
  if (nTracks == 0) return 0;
  const std::vector<uint8_t> vBlock(kBlockSlotSize, 0x5A);
  for (uint32_t iTrack = 0; iTrack < nTracks; ++iTrack) {
    if (!WriteTrack(iTrack, vBlock)) return 0;
  }
  uint64_t nBytes = 0;
  const Clock::time_point tStart = Clock::now();
  for (uint32_t iTrack = 0; Seconds(Clock::now() - tStart) < dSeconds;
       iTrack = (iTrack + 1) % nTracks) {
    if (!WriteTrack(iTrack, vBlock)) return 0;
    nBytes += static_cast<uint64_t>(kBlocksPerTrack) * kBlockSlotSize;
  }
  return nBytes / kMB / Seconds(Clock::now() - tStart);
}

uint64_t StoredBytes(CBlockSys* pBlockSys, uint32_t dwID) {
  const PACKED_TIME tFrom = {1990, 1, 1, 0, 0, 0, 0};
  const PACKED_TIME tTo = {2100, 12, 31, 23, 59, 59, 0};
  BLOCK_NODE* pList = nullptr;
  if (pBlockSys->QueryBlocks(dwID, tFrom, tTo, &pList) != 0) return 0;
  uint64_t nBytes = 0;
  for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) nBytes += p->dwDataLength;
  FreeBlockList(pList);
  return nBytes;
}

CaseResult RunCase(CBlockSys* pBlockSys, CWTasks* pTasks, uint32_t nChannels, uint32_t uMbits,
                   double dSeconds, uint32_t dwFirstID) {
  std::mt19937 random(dwFirstID);
  std::uniform_int_distribution<int> phase(0, 39);
  std::vector<CWriteNode*> vNodes;
  std::vector<std::unique_ptr<PacedChannel>> vFeeds;
  for (uint32_t c = 0; c < nChannels; ++c) {
    CWriteNode* pNode = pTasks->fnOpenChannel(dwFirstID + c, nullptr, 0);
    if (pNode == nullptr) break;
    vNodes.push_back(pNode);
    vFeeds.push_back(std::make_unique<PacedChannel>(pTasks, pNode, uMbits * 1000000u,
                                                    std::chrono::milliseconds(phase(random))));
  }
  const uint32_t nLostBefore = pTasks->fnGetLostCount();
  const Clock::time_point tStart = Clock::now() + std::chrono::milliseconds(50);
  const Clock::time_point tEnd =
      tStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
  for (auto& pFeed : vFeeds) pFeed->Start(tStart, tEnd);
  for (auto& pFeed : vFeeds) pFeed->Join();
  for (CWriteNode* pNode : vNodes) pTasks->fnCloseChannel(pNode);
  while (!pTasks->QueueEmpty()) qplat::Sleep(1);
  const double dElapsed = Seconds(Clock::now() - tStart);

  CaseResult result{nChannels, uMbits, 0, 0, pTasks->fnGetLostCount() - nLostBefore, 0, 0, 0};
  uint64_t nOffered = 0;
  uint64_t nStored = 0;
  for (uint32_t c = 0; c < vFeeds.size(); ++c) {
    nOffered += vFeeds[c]->BytesTaken() + vFeeds[c]->BytesRefused();
    result.nRefused += vFeeds[c]->BytesRefused();
    result.nLate += vFeeds[c]->LateFrames();
    nStored += StoredBytes(pBlockSys, dwFirstID + c);
  }
  result.dOfferedMBs = nOffered / kMB / dSeconds;
  // Over the feeding time: what the channels handed in and the disk kept.
  result.dStoredMBs = nStored / kMB / dSeconds;
  result.dDrainSeconds = dElapsed - dSeconds;
  return result;
}

int Run(const Options& options) {
  uint64_t nFree = 0;
  if (!qplat::GetDiskFreeBytes("E:\\", &nFree)) {
    std::fprintf(stderr, "write_bench: drive E: (%s) is not usable\n", options.strDir.c_str());
    return 1;
  }
  if (nFree > options.nMaxFreeGB << 30) {
    std::fprintf(stderr,
                 "write_bench: %s has %.1f GB free; formatting would reserve all but 1 GB of it.\n"
                 "Give it a filesystem of a few GB, or raise --max-free-gb.\n",
                 options.strDir.c_str(), nFree / kMB / 1024);
    return 1;
  }
  std::printf("formatting E: (%s, %.1f GB free) ...\n", options.strDir.c_str(), nFree / kMB / 1024);
  std::fflush(stdout);
  if (!bench::FormatBenchDrive()) {
    std::fprintf(stderr, "write_bench: formatting E: failed\n");
    return 1;
  }
  const uint32_t nTracks = TrackCount();
  const double dSequential = SequentialMBs(options.dSeconds);
  std::printf("tracks: %u (%.0f MB); plain sequential 2 MB writes: %.1f MB/s\n", nTracks,
              nTracks * 128.0, dSequential);

  CBlockSys blockSys;
  if (!blockSys.StartUp(&kDisk, 1)) {
    std::fprintf(stderr, "write_bench: the block store did not start on E:\n");
    return 1;
  }
  CJudger judger(&blockSys);
  CWTasks tasks(&blockSys, kMaxBlockPayload, &judger);
  if (!tasks.fnStart()) {
    std::fprintf(stderr, "write_bench: the write engine did not start\n");
    blockSys.ShutDown();
    return 1;
  }

  std::printf("\n%8s %6s %11s %11s %6s %10s %6s %6s\n", "channels", "Mbit/s", "offered", "stored",
              "lost", "refused", "late", "drain");
  std::printf("%8s %6s %11s %11s %6s %10s %6s %6s\n", "", "each", "MB/s", "MB/s", "blocks", "MB",
              "frames", "s");
  std::vector<CaseResult> vResults;
  uint32_t dwNextID = 1000;
  auto runAndPrint = [&](uint32_t nChannels, uint32_t uMbits) {
    const CaseResult r = RunCase(&blockSys, &tasks, nChannels, uMbits, options.dSeconds, dwNextID);
    dwNextID += nChannels;
    vResults.push_back(r);
    std::printf("%8u %6u %11.1f %11.1f %6u %10.1f %6llu %6.2f\n", r.nChannels, r.uMbits,
                r.dOfferedMBs, r.dStoredMBs, r.nLost, r.nRefused / kMB,
                static_cast<unsigned long long>(r.nLate), r.dDrainSeconds);
    std::fflush(stdout);
    return r.nLost == 0;
  };
  for (uint32_t nChannels : options.vChannels) {
    for (uint32_t uMbits : options.vMbits) runAndPrint(nChannels, uMbits);
  }
  // Beyond the usual streams, up to the first lost block, to find where the
  // write path stops keeping up. 32 Mbit/s keeps an I-frame within a block.
  std::printf("-- more load, until a block is lost\n");
  for (const RampStep& step : kRamp) {
    if (!runAndPrint(step.nChannels, step.uMbits)) break;
  }
  tasks.fnStop();
  blockSys.ShutDown();

  const CaseResult* pBest = nullptr;
  for (const CaseResult& r : vResults) {
    if (r.nLost == 0 && r.nRefused == 0 && (pBest == nullptr || r.dStoredMBs > pBest->dStoredMBs)) {
      pBest = &r;
    }
  }
  if (pBest == nullptr) {
    std::printf("\nno case ran without a lost block\n");
  } else {
    std::printf("\nhighest rate without a lost block: %.1f MB/s (%u channels at %u Mbit/s)"
                " = %.3f of plain sequential writes\n",
                pBest->dStoredMBs, pBest->nChannels, pBest->uMbits,
                dSequential > 0 ? pBest->dStoredMBs / dSequential : 0.0);
  }
  return 0;
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  quarnel::Options options;
  if (!quarnel::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: write_bench --dir DIR [--seconds S] [--long] [--channels 16,64,128]\n"
                 "                   [--rates 2,4,8] [--max-free-gb N]\n"
                 "DIR becomes drive E: and is formatted (all its filesystem's free space\n"
                 "less 1 GB is reserved): give it a filesystem of a few GB.\n");
    return 2;
  }
  if (!quarnel::bench::InstallBenchDrive("write_bench", options.strDir, 0)) return 1;
  return quarnel::Run(options);
}
