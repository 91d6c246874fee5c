// Playback speed of the read path against plain reads of the same track
// files, through the exported interface as a host plays back: 16 cameras
// are recorded block by block (OpenWriteChannel, InputWirteChannel,
// CloseWriteChannel), then played back through 1, 4 and 16 read channels
// at once (OpenReadChannel, GetDataBlock), each on a host thread of its own
// that asks again 50 us after it hears RET_WAIT; the cached pages of the
// played tracks are dropped before every case, the rest of the cache
// staying as on a running recorder. Each case is set against plain 2 MB reads
// straight through the slots and against plain reads of the same slots in
// the order its read channels ask for them, one reader. Last, cameras
// record at half the rate of plain writes with each track made durable
// when full (as the block store does) while 4 read channels play back all
// the time.
//
//   playback_bench [--dir DIR] [--image-gb N] [--gb N] [--queue N] [--quick]
//                  [--mixed-seconds S] [--max-free-gb N]
//
// As root without --dir it makes its own ext4 image on a loop device in a
// private mount namespace; --dir DIR uses DIR (formatting reserves all its
// filesystem's free space less 1 GB).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_drive.h"
#include "bench_os.h"
#include "bench_service.h"
#include "common/geometry.h"
#include "plain_io.h"
#include "recording.h"

namespace quarnel {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMB = 1024.0 * 1024.0;
constexpr uint32_t kChannels = 16;
constexpr uint32_t kFirstChannel = 1;
constexpr uint32_t kMixedReaders = 4;
constexpr uint32_t kMixedCameras = 64;
constexpr double kMixedFraction = 0.5;
constexpr uint32_t kMixedFirstID = 5000;
constexpr uint32_t kSeed = 12;
constexpr auto kPollPause = std::chrono::microseconds(50);
// Room left between the recording's head and the played data, so that
// nothing played is overwritten while it is read.
constexpr double kRingMargin = 0.9;

struct Options {
  BenchVolume::Choice volume;
  uint32_t nQueueBlocks = 0;
  double dDataGB = 2;
  double dPlainSeconds = 4;
  double dMixedSeconds = 20;
};

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  bool bQuick = false;
  bool bImageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    const bool bHasValue = i + 1 < argc;
    if (strFlag == "--quick") {
      bQuick = true;
      pOptions->dDataGB = 0.5;
      pOptions->dPlainSeconds = 2;
      pOptions->dMixedSeconds = 5;
    } else if (strFlag == "--dir" && bHasValue) {
      pOptions->volume.strDir = argv[++i];
    } else if (strFlag == "--image-gb" && bHasValue) {
      pOptions->volume.nImageGB = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      bImageGiven = true;
    } else if (strFlag == "--max-free-gb" && bHasValue) {
      pOptions->volume.nMaxFreeGB = std::strtoull(argv[++i], nullptr, 10);
    } else if (strFlag == "--gb" && bHasValue) {
      pOptions->dDataGB = std::atof(argv[++i]);
    } else if (strFlag == "--queue" && bHasValue) {
      pOptions->nQueueBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (pOptions->nQueueBlocks == 0) return false;
    } else if (strFlag == "--mixed-seconds" && bHasValue) {
      pOptions->dMixedSeconds = std::atof(argv[++i]);
    } else {
      return false;
    }
  }
  if (bQuick && !bImageGiven) pOptions->volume.nImageGB = 6;
  return pOptions->dDataGB > 0 && pOptions->dMixedSeconds > 0 && pOptions->volume.nImageGB >= 4;
}

double SecondsSince(Clock::time_point tStart) {
  return std::chrono::duration<double>(Clock::now() - tStart).count();
}

PACKED_TIME LocalTime(std::time_t tWhen) {
  const std::tm* pTm = std::localtime(&tWhen);
  PACKED_TIME t = {};
  t.wYear = static_cast<unsigned short>(pTm->tm_year + 1900);
  t.byMonth = static_cast<unsigned char>(pTm->tm_mon + 1);
  t.byDay = static_cast<unsigned char>(pTm->tm_mday);
  t.byHour = static_cast<unsigned char>(pTm->tm_hour);
  t.byMinute = static_cast<unsigned char>(pTm->tm_min);
  t.bySecond = static_cast<unsigned char>(pTm->tm_sec);
  return t;
}

struct Played {
  uint64_t nBytes = 0;
  uint64_t nErrors = 0;  // blocks delivered with dwReadError
  double dLongestOpenMs = 0;  // of OpenReadChannel
};

class Playback {
 public:
  Playback(BenchService* pService, PACKED_TIME tFrom, PACKED_TIME tTo)
      : m_pService(pService), m_tFrom(tFrom), m_tTo(tTo) {}

  // Plays one channel from its first block to RET_END, or until *pStop.
  void PlayChannel(uint32_t dwID, std::vector<unsigned char>* pBuf, const std::atomic<bool>* pStop,
                   Played* pPlayed) const {
    const Clock::time_point tOpen = Clock::now();
    const HRCHANNEL hChannel = (*m_pService)->OpenReadChannel(dwID, m_tFrom, m_tTo);
    pPlayed->dLongestOpenMs = std::max(pPlayed->dLongestOpenMs, SecondsSince(tOpen) * 1000);
    if (hChannel == nullptr) return;
    for (;;) {
      DATA_BLOCK_INFO info = {};
      const int iResult = (*m_pService)->GetDataBlock(hChannel, pBuf->data(), &info);
      if (iResult == RET_END || pStop->load()) break;
      if (iResult == RET_WAIT) {
        std::this_thread::sleep_for(kPollPause);
        continue;
      }
      if (info.dwReadError != 0) {
        ++pPlayed->nErrors;
      } else {
        pPlayed->nBytes += info.dwBuffLength;
      }
    }
    (*m_pService)->CloseReadChannel(hChannel);
  }

  // nReaders host threads; reader r plays channels r, r + nReaders, ... in
  // turn, going round again when bRepeat, until *pStop.
  std::vector<Played> Play(uint32_t nReaders, bool bRepeat, const std::atomic<bool>* pStop) const {
    std::vector<Played> vPlayed(nReaders);
    std::vector<std::thread> vThreads;
    for (uint32_t r = 0; r < nReaders; ++r) {
      vThreads.emplace_back([this, r, nReaders, bRepeat, pStop, &vPlayed] {
        QUARNEL_ULONG uMaxBlock = 0;
        fnGetMaxBlockSize(&uMaxBlock);
        std::vector<unsigned char> vBuf(uMaxBlock);
        do {
          for (uint32_t c = r; c < kChannels && !pStop->load(); c += nReaders) {
            PlayChannel(kFirstChannel + c, &vBuf, pStop, &vPlayed[r]);
          }
        } while (bRepeat && !pStop->load());
      });
    }
    for (std::thread& thread : vThreads) thread.join();
    return vPlayed;
  }

 private:
  BenchService* const m_pService;
  const PACKED_TIME m_tFrom;
  const PACKED_TIME m_tTo;
};

Played Sum(const std::vector<Played>& vPlayed) {
  Played total;
  for (const Played& p : vPlayed) {
    total.nBytes += p.nBytes;
    total.nErrors += p.nErrors;
    total.dLongestOpenMs = std::max(total.dLongestOpenMs, p.dLongestOpenMs);
  }
  return total;
}

// Full blocks of the 16 channels in turn; each close waits for room in the
// write queue, so none is lost. Gives the blocks stored.
uint32_t RecordBlocks(BenchService* pService, uint32_t nBlocks) {
  QUARNEL_ULONG uMaxBlock = 0;
  fnGetMaxBlockSize(&uMaxBlock);
  // Two inputs: a block's end time is stamped by the inputs after its
  // first, and appends leave the header's room free.
  const unsigned int uFirst = uMaxBlock / 2;
  const unsigned int uSecond = uMaxBlock - kBlockHeadSize - uFirst;
  std::vector<unsigned char> vBlock(uMaxBlock, 0x33);
  const uint32_t nLostBefore = pService->LostCount();
  for (uint32_t i = 0; i < nBlocks; ++i) {
    const HWCHANNEL hChannel = (*pService)->OpenWriteChannel(kFirstChannel + i % kChannels,
                                                             nullptr, 0);
    if (hChannel == nullptr) return i;
    (*pService)->InputWirteChannel(hChannel, vBlock.data(), uFirst, 1);
    (*pService)->InputWirteChannel(hChannel, vBlock.data(), uSecond, 1);
    (*pService)->CloseWriteChannel(hChannel);
  }
  return nBlocks - (pService->LostCount() - nLostBefore);
}

std::string ReadChannels(uint32_t nChannels) {
  return std::to_string(nChannels) + (nChannels == 1 ? " read channel" : " read channels");
}

const char* CacheState(bool bCold) {
  return bCold ? "cold" : "WARM (the cache could not be dropped)";
}

int Run(const Options& options) {
  BenchVolume volume;
  if (!volume.Open("playback_bench", options.volume)) return 1;
  const uint32_t nTracks = CountTracks();
  PlainWriter plain(nTracks);
  const double dFirstPassMBs = plain.WriteRing();
  const double dPlainWriteMBs = dFirstPassMBs > 0 ? plain.SteadyMBs(options.dPlainSeconds) : 0;
  const double dDurableWriteMBs =
      dPlainWriteMBs > 0 ? plain.WriteFor(options.dPlainSeconds, true) : 0;
  std::printf("tracks: %u (%.1f GB); plain 2 MB writes: first pass %.1f MB/s, then %.1f MB/s,\n"
              "each 128 MB track made durable when full, as the block store does: %.1f MB/s\n",
              nTracks, nTracks / 8.0, dFirstPassMBs, dPlainWriteMBs, dDurableWriteMBs);
  std::fflush(stdout);
  if (dDurableWriteMBs <= 0) {
    std::fprintf(stderr, "playback_bench: plain writes into the track files failed\n");
    return 1;
  }
  if (options.nQueueBlocks != 0) SetWriteQueueBlocks(options.nQueueBlocks);
  std::printf("write queue: %s\n", WriteQueueDescription().c_str());
  BenchService service;
  if (!service.Start("playback_bench")) return 1;

  const uint32_t nRingBlocks = nTracks * kBlocksPerTrack;
  const uint32_t nBlocks =
      std::min(static_cast<uint32_t>(options.dDataGB * 512), nRingBlocks / 2) / kChannels *
      kChannels;
  const std::time_t tFillStart = std::time(nullptr);
  const Clock::time_point tFill = Clock::now();
  const uint32_t nStored = RecordBlocks(&service, nBlocks);
  std::printf("recorded %u of %u full blocks of %u channels (%.0f MB) in %.1f s\n", nStored,
              nBlocks, kChannels, nStored * 2.0, SecondsSince(tFill));
  std::fflush(stdout);
  // The tracks that hold the played blocks: their cache is dropped before
  // each case. Dropping more would only free memory, which on a VM can make
  // the memory slower than the disk when it is taken again.
  const uint32_t nPlayedTracks = (nBlocks + kBlocksPerTrack - 1) / kBlocksPerTrack;
  const Playback playback(&service, LocalTime(tFillStart - 60),
                          LocalTime(std::time(nullptr) + 3600));

  std::printf("\n%-52s %9s %8s %8s %7s %8s %s\n", "case", "MB/s", "of plain", "of same",
              "errors", "open ms", "cache");
  std::printf("%-52s %9s %8s %8s %7s %8s\n", "", "", "in order", "order", "", "longest");
  // Plain reads in each case's order, before and after the playback cases;
  // the faster of the two is the reference, so that a slow moment of the
  // disk flatters nothing. Sixteen channels ask for the slots straight
  // through: that order is also every case's plain reads in order.
  const auto plainReads = [nBlocks, nPlayedTracks, &volume](const std::string& strCase,
                                                            uint32_t nOpenAtOnce) {
    const bool bColdRead = volume.DropTrackCache(nPlayedTracks);
    const double dMBs = PlainReadInterleavedMBs(nBlocks, kChannels, nOpenAtOnce);
    std::printf("%-52s %9.1f %8s %8s %7s %8s %s\n", strCase.c_str(), dMBs, "", "", "", "",
                CacheState(bColdRead));
    return dMBs;
  };
  const uint32_t aReaders[] = {1, kMixedReaders, kChannels};
  double aSameOrderMBs[3] = {};
  const auto sameOrderReads = [&](const char* pszWhen) {
    for (int i = 0; i < 3; ++i) {
      aSameOrderMBs[i] = std::max(
          aSameOrderMBs[i],
          plainReads("plain 2 MB reads, order of " + ReadChannels(aReaders[i]) + pszWhen,
                     aReaders[i]));
    }
  };
  sameOrderReads("");
  const std::atomic<bool> bNever{false};
  double aPlayMBs[3] = {};
  Played aPlayed[3];
  bool abCold[3] = {};
  for (int i = 0; i < 3; ++i) {
    abCold[i] = volume.DropTrackCache(nPlayedTracks);
    const Clock::time_point tStart = Clock::now();
    aPlayed[i] = Sum(playback.Play(aReaders[i], false, &bNever));
    aPlayMBs[i] = aPlayed[i].nBytes / kMB / SecondsSince(tStart);
  }
  sameOrderReads(", again");
  const double dPlainMBs = aSameOrderMBs[2];
  for (int i = 0; i < 3; ++i) {
    const std::string strCase = "playback, " + ReadChannels(aReaders[i]);
    std::printf("%-52s %9.1f %8.3f %8.3f %7llu %8.2f %s\n", strCase.c_str(), aPlayMBs[i],
                aPlayMBs[i] / dPlainMBs, aPlayMBs[i] / aSameOrderMBs[i],
                static_cast<unsigned long long>(aPlayed[i].nErrors), aPlayed[i].dLongestOpenMs,
                CacheState(abCold[i]));
  }
  std::fflush(stdout);

  // The recording must not come round to the blocks being played.
  const double dRecordBytes = kMixedFraction * dDurableWriteMBs * kMB;
  const double dRoom = (nRingBlocks - nBlocks) * 2.0 * kMB * kRingMargin;
  const double dMixedSeconds = std::min(options.dMixedSeconds, dRoom / dRecordBytes);
  std::printf("\nmixed: %u cameras recording %.1f MB/s (%.3f of durable plain writes, %.3f of "
              "plain writes without syncs;\nmixed rates and phases) for %.1f s while %u read "
              "channels play back all the time\n",
              kMixedCameras, dRecordBytes / kMB, kMixedFraction,
              dRecordBytes / kMB / dPlainWriteMBs, dMixedSeconds, kMixedReaders);
  const bool bCold = volume.DropTrackCache(nPlayedTracks);
  std::atomic<bool> bStop{false};
  std::vector<Played> vPlayed;
  const Clock::time_point tMixed = Clock::now();
  std::thread readers([&] { vPlayed = playback.Play(kMixedReaders, true, &bStop); });
  const RecordingResult recording =
      Record(&service, MixedStreams(kMixedCameras, dRecordBytes, kSeed), dMixedSeconds,
             kMixedFirstID);
  bStop = true;
  readers.join();
  const double dWindow = SecondsSince(tMixed);
  const Played mixed = Sum(vPlayed);
  double dSlowest = 0;
  for (const Played& p : vPlayed) {
    const double dMBs = p.nBytes / kMB / dWindow;
    dSlowest = dSlowest == 0 ? dMBs : std::min(dSlowest, dMBs);
  }
  std::printf("  recording: %.1f MB/s offered, %u blocks lost, InputWirteChannel p99.9 %.2f ms, "
              "longest %.2f ms\n",
              recording.dOfferedMBs, recording.nLost, recording.calls.dP999Ms,
              recording.calls.dMaxMs);
  const double dMixedPlayMBs = mixed.nBytes / kMB / dWindow;
  const double dMixedSameOrderMBs = aSameOrderMBs[1];  // the order of kMixedReaders channels
  std::printf("  playback: %.1f MB/s in all (%.3f of plain reads in order, %.3f of plain reads in "
              "the same order), slowest channel %.1f MB/s, %llu read errors, longest "
              "OpenReadChannel %.2f ms; cache %s at the start\n",
              dMixedPlayMBs, dMixedPlayMBs / dPlainMBs, dMixedPlayMBs / dMixedSameOrderMBs,
              dSlowest, static_cast<unsigned long long>(mixed.nErrors), mixed.dLongestOpenMs,
              CacheState(bCold));
  const double dStopSeconds = service.Stop();

  std::printf("\nsummary (drive E: %s)\n", volume.Description().c_str());
  std::printf("  plain 2 MB reads in order (that of 16 channels) %.1f MB/s; in the order of 1 / "
              "4 channels %.1f / %.1f MB/s\n",
              dPlainMBs, aSameOrderMBs[0], aSameOrderMBs[1]);
  std::printf("  playback 1 / 4 / 16 channels: %.3f / %.3f / %.3f of plain reads in order, "
              "%.3f / %.3f / %.3f of plain reads in the same order\n",
              aPlayMBs[0] / dPlainMBs, aPlayMBs[1] / dPlainMBs, aPlayMBs[2] / dPlainMBs,
              aPlayMBs[0] / aSameOrderMBs[0], aPlayMBs[1] / aSameOrderMBs[1],
              aPlayMBs[2] / aSameOrderMBs[2]);
  std::printf("  plain 2 MB writes %.1f MB/s, each track made durable when full %.1f MB/s\n",
              dPlainWriteMBs, dDurableWriteMBs);
  std::printf("  mixed: recording %.3f of durable plain writes (%.3f without syncs) lost %u "
              "blocks; 4 read channels %.1f MB/s (%.3f of plain reads in order, %.3f in the same "
              "order)\n",
              kMixedFraction, dRecordBytes / kMB / dPlainWriteMBs, recording.nLost, dMixedPlayMBs,
              dMixedPlayMBs / dPlainMBs, dMixedPlayMBs / dMixedSameOrderMBs);
  std::printf("  longest OpenReadChannel: 1 / 4 / 16 channels %.2f / %.2f / %.2f ms, mixed "
              "%.2f ms\n",
              aPlayed[0].dLongestOpenMs, aPlayed[1].dLongestOpenMs, aPlayed[2].dLongestOpenMs,
              mixed.dLongestOpenMs);
  std::printf("  ServiceStop: %.3f s\n", dStopSeconds);
  return 0;
}

}  // namespace
}  // namespace bench
}  // namespace quarnel

int main(int argc, char** argv) {
  quarnel::bench::Options options;
  if (!quarnel::bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: playback_bench [--dir DIR] [--image-gb N] [--gb N] [--queue N] [--quick]\n"
                 "                      [--mixed-seconds S] [--max-free-gb N]\n");
    return 2;
  }
  if (options.volume.strDir.empty()) quarnel::bench::ReenterInPrivateMountNamespace(argv);
  return quarnel::bench::Run(options);
}
