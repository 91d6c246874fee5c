// Playback speed of the read path against plain reads of the same files.
// A small volume (8 track files, made sparse) is formatted in a directory,
// written with full blocks of 16 channels, and then played back through
// read channels on 1, 4 and 16 host threads at once, each draining its
// channel as fast as it can (fnGetDataBlock, fnGetNextBlockID, fnAddTask,
// as the service does); the same bytes are then read from the track files
// with plain 2 MB reads. Both come mostly from the page cache of the blocks
// just written, so the ratio shows what the read path itself costs.
//
//   playback_bench [--dir DIR] [--blocks N] [--mb M] [--large]
//
// DIR (default: a fresh folder in the temporary directory, removed after)
// becomes drive E:. --blocks: blocks written (default 64). --mb: megabytes
// read per case (default 512). --large: 384 blocks and 4096 MB per case.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_drive.h"
#include "store/CJudger.h"
#include "api/COrvQuarnel.h"
#include "common/geometry.h"
#include "platform/env.h"
#include "read/CRTasks.h"
#include "read/CReadNode.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDisk = 2;  // E:
constexpr uint32_t kChannels = 16;
constexpr uint64_t kDriveMB = 1024 + 8 * 128 + 64;
constexpr double kMB = 1024.0 * 1024.0;

struct Options {
  std::string strDir;
  uint32_t nBlocks = 64;
  uint64_t nMBPerCase = 512;
};

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    const bool bHasValue = i + 1 < argc;
    if (strFlag == "--large") {
      pOptions->nBlocks = 384;
      pOptions->nMBPerCase = 4096;
    } else if (strFlag == "--dir" && bHasValue) {
      pOptions->strDir = argv[++i];
    } else if (strFlag == "--blocks" && bHasValue) {
      pOptions->nBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (strFlag == "--mb" && bHasValue) {
      pOptions->nMBPerCase = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  // The volume holds 512 slots; one is left so that nothing is overwritten.
  return pOptions->nBlocks >= kChannels && pOptions->nBlocks < 512 && pOptions->nMBPerCase > 0;
}

PACKED_TIME Stamp(uint32_t nSecond) {
  PACKED_TIME t = {};
  t.wYear = 2024;
  t.byMonth = 3;
  t.byDay = 9;
  t.byHour = static_cast<uint8_t>(10 + nSecond / 3600);
  t.byMinute = static_cast<uint8_t>(nSecond / 60 % 60);
  t.bySecond = static_cast<uint8_t>(nSecond % 60);
  return t;
}

// Full blocks, channel IDs 1..16 in turn, two seconds apart.
bool WriteBlocks(CBlockSys* pBlockSys, uint32_t nBlocks) {
  std::vector<uint8_t> vSlot(kBlockSlotSize);
  for (uint32_t i = 0; i < nBlocks; ++i) {
    BLOCK_HEAD head = {};
    head.byDataType = 1;
    head.tStart = Stamp(2 * i);
    head.tEnd = Stamp(2 * i + 1);
    head.dwID = 1 + i % kChannels;
    head.dwDataLength = kMaxBlockPayload;
    std::memcpy(vSlot.data(), &head, sizeof head);
    std::memset(vSlot.data() + kBlockHeadSize, static_cast<int>(i), kMaxBlockPayload);
    if (pBlockSys->WriteBlock(vSlot.data()) != 1) return false;
  }
  return true;
}

// One host thread: plays channel dwChannel from its start again and again
// until it has received nBytes.
uint64_t Play(CBlockSys* pBlockSys, CRTasks* pTasks, uint32_t dwChannel, uint64_t nBytes) {
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  uint64_t nGot = 0;
  const PACKED_TIME tFrom = Stamp(0);
  const PACKED_TIME tTo = Stamp(3 * 3600);
  const auto RequestNext = [pTasks](CReadNode* pNode) {
    uint32_t dwBlockID = 0;
    uint32_t dwTick = 0;
    if (!pNode->fnGetNextBlockID(&dwBlockID, &dwTick)) return;
    pTasks->fnAddTask(pNode->fnGetChannel(), dwBlockID, dwTick, pNode);
  };
  while (nGot < nBytes) {
    CReadNode node(pBlockSys, dwChannel, kMaxBlockPayload, tFrom, tTo);
    RequestNext(&node);
    for (;;) {
      DATA_BLOCK_INFO info = {};
      const int iResult = node.fnGetDataBlock(vBuf.data(), &info);
      if (iResult == RET_END) break;
      if (iResult == RET_WAIT) {
        std::this_thread::yield();
        continue;
      }
      if (info.dwReadError == 0) nGot += info.dwBuffLength;
      RequestNext(&node);
      if (nGot >= nBytes) break;
    }
    pTasks->fnClrTask2(&node);
  }
  return nGot;
}

double PlaybackMBs(CBlockSys* pBlockSys, CRTasks* pTasks, uint32_t nThreads, uint64_t nBytes) {
  std::atomic<uint64_t> nTotal{0};
  std::vector<std::thread> vThreads;
  const Clock::time_point tStart = Clock::now();
  for (uint32_t i = 0; i < nThreads; ++i) {
    vThreads.emplace_back([&, i] { nTotal += Play(pBlockSys, pTasks, 1 + i, nBytes / nThreads); });
  }
  for (std::thread& thread : vThreads) thread.join();
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  return static_cast<double>(nTotal.load()) / kMB / dSeconds;
}

// Plain 2 MB reads of the written slots, in order, over and over.
double PlainMBs(uint32_t nBlocks, uint64_t nBytes) {
  std::vector<uint8_t> vBuf(kBlockSlotSize);
  uint64_t nGot = 0;
  const Clock::time_point tStart = Clock::now();
  while (nGot < nBytes) {
    for (uint32_t nTrack = 0; nTrack * kBlocksPerTrack < nBlocks && nGot < nBytes; ++nTrack) {
      char szPath[64];
      std::snprintf(szPath, sizeof szPath, "E:\\DVRRec\\track%05u", nTrack);
      const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
      if (iFile <= 0) return 0;
      const uint32_t nSlots = std::min(kBlocksPerTrack, nBlocks - nTrack * kBlocksPerTrack);
      for (uint32_t i = 0; i < nSlots && nGot < nBytes; ++i) {
        const int32_t n = qplat::FileRead(iFile, vBuf.data(), kBlockSlotSize);
        if (n <= 0) break;
        nGot += static_cast<uint32_t>(n);
      }
      qplat::FileClose(iFile);
    }
  }
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  return static_cast<double>(nGot) / kMB / dSeconds;
}

int Run(const Options& options) {
  CBlockSys blockSys;
  const uint32_t uDisk = kDisk;
  if (!bench::FormatBenchDrive() || blockSys.StartUp(&uDisk, 1) != 1) {
    std::fprintf(stderr, "playback_bench: the volume could not be formatted and started\n");
    return 1;
  }
  if (!WriteBlocks(&blockSys, options.nBlocks)) {
    std::fprintf(stderr, "playback_bench: writing the blocks failed\n");
    blockSys.ShutDown();
    return 1;
  }
  CJudger judger(&blockSys);
  CRTasks tasks(&blockSys, kMaxBlockPayload, &judger);
  if (!tasks.fnStart()) {
    blockSys.ShutDown();
    return 1;
  }
  const uint64_t nBytes = options.nMBPerCase * 0x100000;
  std::printf("playback_bench: %u blocks of %u bytes on E:, %llu MB per case\n", options.nBlocks,
              kMaxBlockPayload, static_cast<unsigned long long>(options.nMBPerCase));
  const double dPlain = PlainMBs(options.nBlocks, nBytes);
  std::printf("%-24s %9.1f MB/s\n", "plain 2 MB reads", dPlain);
  for (const uint32_t nThreads : {1u, 4u, 16u}) {
    const double dPlay = PlaybackMBs(&blockSys, &tasks, nThreads, nBytes);
    char szCase[32];
    std::snprintf(szCase, sizeof szCase, "playback, %u channel%s", nThreads,
                  nThreads == 1 ? "" : "s");
    std::printf("%-24s %9.1f MB/s   ratio to plain %.2f\n", szCase, dPlay,
                dPlain > 0 ? dPlay / dPlain : 0.0);
  }
  tasks.fnStop();
  blockSys.ShutDown();
  return 0;
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  quarnel::Options options;
  if (!quarnel::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: playback_bench [--dir DIR] [--blocks N] [--mb M] [--large]\n");
    return 2;
  }
  bool bTemporary = false;
  if (options.strDir.empty()) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quarnel-read-bench-" + std::to_string(std::chrono::steady_clock::now()
                                                                 .time_since_epoch()
                                                                 .count()));
    options.strDir = dir.string();
    bTemporary = true;
  }
  if (!quarnel::bench::InstallBenchDrive("playback_bench", options.strDir, quarnel::kDriveMB)) return 1;
  const int iResult = quarnel::Run(options);
  if (bTemporary) {
    std::error_code ec;
    std::filesystem::remove_all(options.strDir, ec);
  }
  return iResult;
}
