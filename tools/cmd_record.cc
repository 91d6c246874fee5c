// quarnel record: one write channel per source, each fed by its own thread,
// until the sources end, the time is up or Ctrl-C.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/geometry.h"
#include "common/packed_time.h"
#include "platform/env.h"
#include "store/volume_layout.h"
#include "tools/commands.h"
#include "tools/data_source.h"
#include "tools/json_output.h"
#include "tools/tool_common.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// One channel's state, shared between its feeder thread and RunRecord. The counters and bDone are
// atomic because the main thread reads them while the feeder writes them. Atomics cannot be moved
// and the thread keeps a raw pointer, so each run lives in its own unique_ptr and must outlast its
// thread.
struct ChannelRun {
  RecordChannel channel;
  std::unique_ptr<DataSource> pSource;
  std::vector<uint8_t> vHead;
  HWCHANNEL hChannel = nullptr;
  std::atomic<uint64_t> nBytes{0};
  // Counts refused attempts, not blocks or bytes: one input that is refused five times adds 5.
  std::atomic<uint64_t> nRefused{0};
  std::atomic<bool> bDone{false};
};

// Appends the file to *pHead in pieces of up to 4096 bytes. A file of no bytes is accepted and
// leaves the head empty, which RunRecord then treats as no head at all.
bool ReadHeadFile(const std::string& strPath, std::vector<uint8_t>* pHead, std::string* pError) {
  std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
  if (pFile == nullptr) {
    *pError = "cannot open head file '" + strPath + "'";
    return false;
  }
  uint8_t aBuf[4096];
  size_t nRead;
  while ((nRead = std::fread(aBuf, 1, sizeof aBuf, pFile)) > 0) pHead->insert(pHead->end(), aBuf, aBuf + nRead);
  std::fclose(pFile);
  // Keeps the head below half a block. FeedChannel subtracts the head size from kMaxBlockPayload
  // to size its input, so this limit keeps that result above zero and leaves at least half of each
  // block for data.
  if (pHead->size() >= kMaxBlockPayload / 2) {
    *pError = "head file '" + strPath + "' is too large for a block";
    return false;
  }
  return true;
}

// A limit of zero or less means no limit. The steady clock is used so that a change of the wall
// clock cannot end a recording early or late.
bool TimeUp(Clock::time_point tStart, double dSeconds) {
  return dSeconds > 0 &&
         std::chrono::duration<double>(Clock::now() - tStart).count() >= dSeconds;
}

// Feeds one channel; paces to the source's bit rate when asked.
void FeedChannel(COrvQuarnel* pService, ChannelRun* pRun, const RecordOptions& options,
                 Clock::time_point tStart) {
  // The head shares the block with the input, so one call may bring at most what the head leaves
  // free.
  const uint32_t nMaxInput = kMaxBlockPayload - static_cast<uint32_t>(pRun->vHead.size());
  std::vector<uint8_t> vBuf(nMaxInput);
  // A rate of 0 switches pacing off, either because it was not asked for or because the source
  // names no rate.
  const uint64_t nRate = options.bRealtime ? pRun->pSource->BitRate() : 0;
  while (!Interrupted() && !TimeUp(tStart, options.dSeconds)) {
    const uint32_t nInput = pRun->pSource->Next(vBuf.data(), nMaxInput);
    if (nInput == 0) break;
    while (!pService->InputWirteChannel(pRun->hChannel, vBuf.data(), nInput, pRun->channel.dwType)) {
      // The disks do not take data just now: keep the input and try again.
      ++pRun->nRefused;
      // Looked at inside the retry loop as well, or a feeder whose input keeps being refused would
      // never see Ctrl-C or the time limit.
      if (Interrupted() || TimeUp(tStart, options.dSeconds)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uint64_t nTotal = pRun->nBytes += nInput;
    if (nRate > 0) {
      // The due time is worked out from the total and the common start, not from the previous
      // input, so small delays do not add up. At 8000000 bits a second, 3000000 bytes are due 3
      // seconds after tStart. A feeder that has fallen behind gets a time already past and does
      // not sleep.
      const auto tDue = tStart + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(nTotal * 8.0 / nRate));
      std::this_thread::sleep_until(tDue);
    }
  }
  // Set last, since the main loop stops showing figures once each run has it set.
  pRun->bDone = true;
}

// Blocks of the channel that the index lists as begun at or after tSince.
uint32_t CountBlocks(const std::vector<uint32_t>& vDisks, uint32_t dwID, const PACKED_TIME& tSince) {
  uint32_t nBlocks = 0;
  std::vector<uint32_t> vSeen;
  for (uint32_t nDisk : vDisks) {
    bool bSeen = false;
    // A disk named twice on the command line is counted once, or its blocks would be added twice.
    for (uint32_t n : vSeen) bSeen = bSeen || n == nDisk;
    if (bSeen) continue;
    vSeen.push_back(nDisk);
    std::vector<uint8_t> vIndex;
    std::string strError;
    // A disk whose index cannot be read adds nothing; the count is then that of the remaining
    // disks.
    if (!ReadIndex(nDisk, &vIndex, &strError)) continue;
    const uint32_t nEntries = IndexHead(vIndex.data())->dwTrackCount * kBlocksPerTrack;
    for (uint32_t n = 0; n < nEntries; ++n) {
      const BLOCK_HEAD* pEntry = IndexEntry(vIndex.data(), n);
      if (pEntry->byUsed && pEntry->dwID == dwID && !IsEarlier(pEntry->tStart, tSince)) ++nBlocks;
    }
  }
  return nBlocks;
}

}  // namespace

// Prepares each source and head file first, so that a wrong argument ends the command before the
// service starts. Then it opens the channels, runs one feeder per channel while printing figures,
// and shuts down in order: join, close channels, stop service, count blocks.
int RunRecord(const RecordOptions& options) {
  std::vector<std::unique_ptr<ChannelRun>> vRuns;
  std::string strError;
  for (const RecordChannel& wanted : options.vChannels) {
    auto pRun = std::make_unique<ChannelRun>();
    pRun->channel = wanted;
    pRun->pSource = OpenSource(wanted.strSource, wanted.dwID, options.nChunk, options.nFileRate, &strError);
    if (pRun->pSource == nullptr) return Fail(kExitUsage, strError);
    if (!wanted.strHeadFile.empty() && !ReadHeadFile(wanted.strHeadFile, &pRun->vHead, &strError)) {
      return Fail(kExitUsage, strError);
    }
    vRuns.push_back(std::move(pRun));
  }

  InstallInterruptHandler();
  Service service;
  if (!service.Start(options.vDisks, &strError)) return Fail(kExitFailed, strError);
  for (auto& pRun : vRuns) {
    pRun->hChannel = service->OpenWriteChannel(
        pRun->channel.dwID, pRun->vHead.empty() ? nullptr : pRun->vHead.data(),
        static_cast<unsigned int>(pRun->vHead.size()));
    if (pRun->hChannel == nullptr) return Fail(kExitFailed, "a write channel could not be opened");
  }

  // Two clocks are read before the first feeder starts. The wall-clock time is compared with block
  // start times in CountBlocks; the steady one drives the time limit, the pacing and the rates.
  const PACKED_TIME tBegin = LocalTimeNow();
  const Clock::time_point tStart = Clock::now();
  std::vector<std::thread> vThreads;
  for (auto& pRun : vRuns) {
    // The threads get pointers into vRuns and a reference to options. Both stay in place until the
    // join below.
    vThreads.emplace_back(FeedChannel, service.Get(), pRun.get(), std::cref(options), tStart);
  }

  // A JSON summary keeps standard output to itself.
  std::FILE* pFigures = options.bJson ? stderr : stdout;
  const bool bTerminal = !options.bJson && qplat::StdoutIsTerminal();
  uint64_t nLastBytes = 0;
  Clock::time_point tLast = tStart;
  for (;;) {
    bool bAllDone = true;
    for (auto& pRun : vRuns) bAllDone = bAllDone && pRun->bDone;
    if (bAllDone) break;
    // On a terminal the loop wakes four times a second, so the end of the feeders is noticed
    // sooner; the test below still keeps the figures at least a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(bTerminal ? 250 : 1000));
    const Clock::time_point tNow = Clock::now();
    if (tNow - tLast < std::chrono::seconds(1)) continue;
    uint64_t nBytes = 0;
    for (auto& pRun : vRuns) nBytes += pRun->nBytes;
    unsigned int nLost = 0;
    unsigned int nDisk = 0;
    service->GetLostDataCount(&nLost);
    service->GetCurrentDisk(&nDisk);
    // The rate of the last interval, not the average: 52428800 more bytes in 1 second show as
    // 50.00 MB/s.
    const double dRate = (nBytes - nLastBytes) / 1048576.0 /
                         std::chrono::duration<double>(tNow - tLast).count();
    // On a terminal the carriage return redraws one line, and the trailing blanks cover leftovers
    // of a longer one. Elsewhere each figure gets its own line. The disk number is printed as a
    // character code, so 68 shows as D, and 0 as a dash.
    fprintf(pFigures,
            bTerminal ? "\rrecording: %8.1f MB  %7.2f MB/s  disk %c:  lost %u   "
                      : "recording: %8.1f MB  %7.2f MB/s  disk %c:  lost %u\n",
            nBytes / 1048576.0, dRate, nDisk != 0 ? static_cast<char>(nDisk) : '-', nLost);
    fflush(pFigures);
    nLastBytes = nBytes;
    tLast = tNow;
  }
  // The feeders use the channel handles, so they must have ended before the channels are closed.
  for (std::thread& thread : vThreads) thread.join();
  if (bTerminal) printf("\n");

  for (auto& pRun : vRuns) service->CloseWriteChannel(pRun->hChannel);
  unsigned int nLost = 0;
  service->GetLostDataCount(&nLost);
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  // The lost count is asked for while the service still runs. CountBlocks below reads the stored
  // indexes, which is done after this stop.
  service.Stop();

  uint64_t nTotal = 0;
  nlohmann::json channels = nlohmann::json::array();
  if (!options.bJson) printf("%-10s %14s %8s %10s\n", "channel", "bytes", "blocks", "refused");
  for (auto& pRun : vRuns) {
    nTotal += pRun->nBytes;
    const uint32_t nBlocks = CountBlocks(options.vDisks, pRun->channel.dwID, tBegin);
    channels.push_back({{"channel", pRun->channel.dwID},
                        {"bytes", pRun->nBytes.load()},
                        {"blocks", nBlocks},
                        {"refused", pRun->nRefused.load()}});
    if (options.bJson) continue;
    printf("%-10u %14llu %8u %10llu\n", pRun->channel.dwID,
           static_cast<unsigned long long>(pRun->nBytes.load()), nBlocks,
           static_cast<unsigned long long>(pRun->nRefused.load()));
  }
  const double dRate = dSeconds > 0 ? nTotal / 1048576.0 / dSeconds : 0.0;
  if (options.bJson) {
    PrintJson({{"channels", channels},
               {"bytes", nTotal},
               {"seconds", dSeconds},
               {"mb_per_s", dRate},
               {"lost_blocks", nLost},
               {"start", IsoTime(tBegin)},
               {"interrupted", Interrupted()}});
    // Lost blocks and a stop by Ctrl-C appear in the figures but do not make the command fail.
    return kExitOk;
  }
  printf("recorded %llu bytes in %.1f s (%.2f MB/s), %u blocks lost%s\n",
         static_cast<unsigned long long>(nTotal), dSeconds, dRate, nLost,
         Interrupted() ? ", stopped by Ctrl-C" : "");
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
