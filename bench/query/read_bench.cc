// ReadBlock throughput on a small real volume against plain 2 MB reads of
// the same slots of the same track files.
//
//   read_bench [--dir DIR] [--blocks N]
//
// DIR (default /tmp/quarnel_read_bench) becomes drive E: with a capacity of
// 3 GB; N blocks (default 192, three track files) are written, then read
// back twice each way. The folder is emptied at the end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_drive.h"
#include "indexed_engine.h"
#include "platform/env.h"

using quarnel::BLOCK_HEAD;
using quarnel::BLOCK_NODE;
using quarnel::kBlockSlotSize;
using quarnel::kMaxBlockPayload;
using quarnel::testing::At;

namespace {

constexpr uint32_t kDisk = 2;  // E:
constexpr uint32_t kChannel = 1;

double Seconds(std::chrono::steady_clock::time_point tStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// Adds up the lengths ReadBlock reports and divides by the wall time of the whole pass, in units
// of 1e6 bytes. One failed read gives up the pass and returns 0, so a partial pass never shows as
// a speed.
double ReadBlocksMBs(quarnel::CBlockSys* pEngine, const std::vector<BLOCK_NODE>& vNodes,
                     uint8_t* pBuf) {
  const auto tStart = std::chrono::steady_clock::now();
  double dBytes = 0;
  for (const BLOCK_NODE& node : vNodes) {
    uint32_t dwLen = 0;
    if (pEngine->ReadBlock(node.dwBlockID, node.dwTick, pBuf, &dwLen) != 0) return 0;
    dBytes += dwLen;
  }
  return dBytes / 1e6 / Seconds(tStart);
}

// The same slots, each one 2 MB read on a descriptor per track file.
double PlainReadsMBs(uint32_t nBlocks, uint8_t* pBuf) {
  const auto tStart = std::chrono::steady_clock::now();
  double dBytes = 0;
  // Stops at the first track whose first slot is past the data: with 64 slots a track, 192 blocks
  // use tracks 0 to 2, and 100 blocks end at slot 35 of track 1. Opening and closing each file
  // counts in the time.
  for (uint32_t nTrack = 0; nTrack * quarnel::kBlocksPerTrack < nBlocks; ++nTrack) {
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "E:\\DVRRec\\track%05u", nTrack);
    const int iFile = qplat::FileOpen(szPath, qplat::kOpenRead);
    if (iFile <= 0) return 0;
    for (uint32_t s = 0; s < quarnel::kBlocksPerTrack && nTrack * 64 + s < nBlocks; ++s) {
      qplat::FileSeek(iFile, static_cast<int64_t>(s) << quarnel::kSlotShift, qplat::kSeekSet);
      dBytes += qplat::FileRead(iFile, pBuf, kBlockSlotSize);
    }
    qplat::FileClose(iFile);
  }
  return dBytes / 1e6 / Seconds(tStart);
}

}  // namespace

int main(int argc, char** argv) {
  std::string strDir = "/tmp/quarnel_read_bench";
  uint32_t nBlocks = 192;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      strDir = argv[++i];
    } else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
      nBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      // An unknown flag and a known flag without its value both end up here.
      std::fprintf(stderr, "usage: read_bench [--dir DIR] [--blocks N]\n");
      return 2;
    }
  }
  // The drive has to be installed before it can be formatted, and formatted before the engine
  // starts on it.
  if (!quarnel::bench::InstallBenchDrive("read_bench", strDir, 3 * 1024) ||
      !quarnel::bench::FormatBenchDrive()) {
    std::fprintf(stderr, "read_bench: cannot format %s as drive E:\n", strDir.c_str());
    return 1;
  }
  quarnel::CBlockSys engine;
  const uint32_t uDisk = kDisk;
  if (engine.StartUp(&uDisk, 1) != 1) return 1;
  // One buffer serves all the writes; only the head at its front changes from block to block.
  std::vector<uint8_t> vBlock(kBlockSlotSize, 0x5A);
  for (uint32_t k = 0; k < nBlocks; ++k) {
    BLOCK_HEAD head = {};
    // Block k covers seconds 4k to 4k + 4, so each block starts where the last one ended, and 192
    // blocks span 0 to 768, the range queried below.
    head.tStart = At(4 * k);
    head.tEnd = At(4 * k + 4);
    head.dwID = kChannel;
    head.dwDataLength = kMaxBlockPayload;
    std::memcpy(vBlock.data(), &head, sizeof(head));
    if (engine.WriteBlock(vBlock.data()) != 1) return 1;
  }
  BLOCK_NODE* pList = nullptr;
  engine.QueryBlocks(kChannel, At(0), At(4 * nBlocks), &pList);
  std::vector<BLOCK_NODE> vNodes;
  // The nodes are copied so that the list can be freed before timing starts. Each copy's pNext
  // dangles after that and must not be followed; the reads use just dwBlockID and dwTick.
  for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) vNodes.push_back(*p);
  quarnel::FreeBlockList(pList);

  std::vector<uint8_t> vBuf(kBlockSlotSize);
  std::printf("%zu blocks of %u bytes in %s\n", vNodes.size(), kMaxBlockPayload, strDir.c_str());
  for (int nRound = 1; nRound <= 2; ++nRound) {
    const double dBlocks = ReadBlocksMBs(&engine, vNodes, vBuf.data());
    const double dPlain = PlainReadsMBs(nBlocks, vBuf.data());
    std::printf("round %d: ReadBlock %8.0f MB/s, plain 2 MB reads %8.0f MB/s, ratio %.2f\n", nRound,
                dBlocks, dPlain, dPlain > 0 ? dBlocks / dPlain : 0);
  }
  qplat::test::SetSleepHook([](uint32_t) {});  // ShutDown's settling pause
  engine.ShutDown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, and the result is ignored;
  // strDir itself stays.
  std::filesystem::remove_all(std::filesystem::path(strDir) / "DVRRec", ec);
  return 0;
}
