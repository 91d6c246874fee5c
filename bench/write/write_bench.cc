// What a recorder cares about most: how many camera streams the write path
// takes to the disk without losing a block. Cameras fed by their own threads
// at paced bit rates go through the exported interface (OpenWriteChannel,
// InputWirteChannel, GetLostDataCount) to one real drive with allocated
// track files. Every figure is set against plain sequential 2 MB writes to
// the same track files with each 128 MB track made durable when full, as
// the block store does (the library cannot store faster than the disk makes
// data durable), and shown beside the same writes without syncs; both are
// measured in the same run once the page cache holds as much unwritten data
// as the kernel lets it, so that they meet the disk's pace and not memory's.
// Each step of the searches for the highest loss-free rate offers a fraction
// of durable plain writes made for as long right before it, so that the
// disk's swings during the run land on both sides.
//
//   write_bench [--dir DIR] [--image-gb N] [--queue N] [--queue-max N]
//               [--quick] [--long] [--step-seconds S] [--steps N]
//               [--max-free-gb N]
//
// As root without --dir it makes its own ext4 image on a loop device in a
// private mount namespace; --dir DIR uses DIR (formatting reserves all its
// filesystem's free space less 1 GB). See the README for what it prints.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_drive.h"
#include "bench_os.h"
#include "bench_service.h"
#include "bench_units.h"
#include "plain_io.h"
#include "recording.h"
#include "write/CWTasks.h"

namespace quarnel {
namespace bench {
namespace {

constexpr uint32_t kCameras = 64;
constexpr uint32_t kCameraBits = 8000000;
constexpr uint32_t kManyChannels = 256;
constexpr double kLongFraction = 0.8;
constexpr double kSettleSeconds = 1;  // for the queue to drain between steps
constexpr uint32_t kSeed = 12;
constexpr uint32_t kQuickImageGB = 6;

struct Options {
  BenchVolume::Choice volume;
  uint32_t nQueueBlocks = 0;  // 0: leave the variable as it is
  uint32_t nQueueMaxBlocks = 0;
  bool bLong = false;
  double dStepSeconds = 4;
  uint32_t nSteps = 6;
  double dPlainSeconds = 8;
  double dCameraSeconds = 60;
  double dLongSeconds = 180;
};

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  bool bQuick = false;
  bool bImageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    const bool bHasValue = i + 1 < argc;
    if (strFlag == "--quick") {
      bQuick = true;
      pOptions->dStepSeconds = 1;
      pOptions->nSteps = 4;
      pOptions->dPlainSeconds = 3;
      pOptions->dCameraSeconds = 8;
      pOptions->dLongSeconds = 20;
    } else if (strFlag == "--long") {
      pOptions->bLong = true;
    } else if (strFlag == "--dir" && bHasValue) {
      pOptions->volume.strDir = argv[++i];
    } else if (strFlag == "--image-gb" && bHasValue) {
      pOptions->volume.nImageGB = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      bImageGiven = true;
    } else if (strFlag == "--max-free-gb" && bHasValue) {
      pOptions->volume.nMaxFreeGB = std::strtoull(argv[++i], nullptr, 10);
    } else if (strFlag == "--queue" && bHasValue) {
      pOptions->nQueueBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (pOptions->nQueueBlocks == 0) return false;
    } else if (strFlag == "--queue-max" && bHasValue) {
      pOptions->nQueueMaxBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (pOptions->nQueueMaxBlocks == 0) return false;
    } else if (strFlag == "--step-seconds" && bHasValue) {
      pOptions->dStepSeconds = std::atof(argv[++i]);
    } else if (strFlag == "--steps" && bHasValue) {
      pOptions->nSteps = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return false;
    }
  }
  if (bQuick && !bImageGiven) pOptions->volume.nImageGB = kQuickImageGB;
  return pOptions->dStepSeconds > 0 && pOptions->nSteps > 0 && pOptions->volume.nImageGB >= 4;
}

// The two plain-write figures of the run: the one the rates are chosen
// from, and the one without syncs beside it.
struct PlainRates {
  double dDurableMBs = 0;
  double dUnsyncedMBs = 0;
};

const char* Verdict(const RecordingResult& r) {
  return r.nLost == 0 && r.nRefusedBytes == 0 ? "ok" : "LOST";
}

// The offered rate as fractions of plain writes: durable (the rate beside
// it), and without syncs.
void PrintHeading() {
  std::printf("  %8s %7s %7s %9s %6s %8s %6s %9s %9s %7s %7s\n", "durable", "durable", "no sync",
              "offered", "lost", "refused", "late", "call p99.9", "call max", "dirty", "dirty");
  std::printf("  %8s %7s %7s %9s %6s %8s %6s %9s %9s %7s %7s\n", "MB/s", "plain", "plain", "MB/s",
              "blocks", "MB", "frames", "ms", "ms", "MB start", "MB end");
}

void PrintStep(const PlainRates& plain, const RecordingResult& r) {
  std::printf("  %8.1f %7.3f %7.3f %9.1f %6u %8.1f %6llu %9.2f %9.2f %7.0f %7.0f  %s\n",
              plain.dDurableMBs, r.dOfferedMBs / plain.dDurableMBs,
              r.dOfferedMBs / plain.dUnsyncedMBs, r.dOfferedMBs, r.nLost, r.nRefusedBytes / kMB,
              static_cast<unsigned long long>(r.nLateFrames), r.calls.dP999Ms, r.calls.dMaxMs,
              r.nDirtyStart / kMB, r.nDirtyEnd / kMB, Verdict(r));
  std::fflush(stdout);
}

struct LongRun {
  double dSustainedMBs = 0;  // durable plain writes over the run's length
  RecordingResult r;
};

struct Search {
  const char* pszCase;
  uint32_t nChannels;
  bool bSameStart;
  // The best loss-free step: its offered rate against the durable plain
  // writes right before it.
  double dBestFraction = 0;
  double dBestMBs = 0;  // and its offered rate
  std::vector<double> vReferenceMBs;  // of every step
  ResidentMemory memoryOpen;
};

class Bench {
 public:
  Bench(const Options& options, BenchService* pService, PlainWriter* pPlain,
        const PlainRates& plainRates)
      : m_options(options), m_pService(pService), m_pPlain(pPlain), m_plainRates(plainRates) {}

  // Each step begins with the queue drained and the page cache as full of
  // unwritten data as the kernel allows.
  RecordingResult Step(const std::vector<Stream>& vStreams, double dSeconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    m_pPlain->FillDirtyCache();
    const RecordingResult r = Record(m_pService, vStreams, dSeconds, m_dwNextID);
    m_dwNextID += static_cast<uint32_t>(vStreams.size());
    return r;
  }

  // Streams offering dFraction of dReferenceMBs in all.
  std::vector<Stream> Streams(uint32_t nChannels, bool bSameStart, double dFraction,
                              double dReferenceMBs) {
    const double dBytes = dFraction * dReferenceMBs * kMB;
    return bSameStart ? SameStartStreams(nChannels, dBytes)
                      : MixedStreams(nChannels, dBytes, kSeed + m_dwNextID);
  }

  // Bisection over the fraction of durable plain writes, from one half.
  // Each step is set against durable plain writes for as long, right before
  // it, so that the disk's swings during the run land on both sides.
  // False when the plain writes failed.
  bool FindLossFree(Search* pSearch) {
    std::printf("\n%s, %u channels: bisection over the fraction of durable plain writes right "
                "before each step, %.0f s a step\n",
                pSearch->pszCase, pSearch->nChannels, m_options.dStepSeconds);
    PrintHeading();
    double dLow = 0;
    double dHigh = 1;
    for (uint32_t i = 0; i < m_options.nSteps; ++i) {
      const double dFraction = (dLow + dHigh) / 2;
      PlainRates stepRates = m_plainRates;
      stepRates.dDurableMBs = m_pPlain->SteadyMBs(m_options.dStepSeconds, true);
      if (stepRates.dDurableMBs <= 0) return false;
      pSearch->vReferenceMBs.push_back(stepRates.dDurableMBs);
      const RecordingResult r =
          Step(Streams(pSearch->nChannels, pSearch->bSameStart, dFraction,
                       stepRates.dDurableMBs),
               m_options.dStepSeconds);
      PrintStep(stepRates, r);
      pSearch->memoryOpen.nRssKB = std::max(pSearch->memoryOpen.nRssKB, r.memoryOpen.nRssKB);
      UpdateCalls(r.calls);
      if (r.nLost == 0 && r.nRefusedBytes == 0) {
        dLow = dFraction;
        const double dOfferedFraction = r.dOfferedMBs / stepRates.dDurableMBs;
        if (dOfferedFraction > pSearch->dBestFraction) {
          pSearch->dBestFraction = dOfferedFraction;
          pSearch->dBestMBs = r.dOfferedMBs;
        }
      } else {
        dHigh = dFraction;
      }
    }
    return true;
  }

  RecordingResult Cameras() {
    std::printf("\n%u cameras x %u Mbit/s, started together, %.0f s\n", kCameras,
                kCameraBits / 1000000, m_options.dCameraSeconds);
    PrintHeading();
    Stream camera;
    camera.uBitsPerSecond = kCameraBits;
    const RecordingResult r =
        Step(std::vector<Stream>(kCameras, camera), m_options.dCameraSeconds);
    PrintStep(m_plainRates, r);
    UpdateCalls(r.calls);
    return r;
  }

  // The disk's own pace: durable plain writes for as long as the run, so
  // that they too go past every cache on the way, then the cameras at
  // kLongFraction of that.
  LongRun Long() {
    LongRun run;
    m_pPlain->FillDirtyCache();
    run.dSustainedMBs = m_pPlain->WriteFor(m_options.dLongSeconds, true);
    std::printf("\nplain sequential 2 MB writes, each track made durable when full, for %.0f s: "
                "%.1f MB/s (the long run's reference)\n",
                m_options.dLongSeconds, run.dSustainedMBs);
    std::printf("long run: %u cameras, mixed rates and phases, %.3f of that, %.0f s\n", kCameras,
                kLongFraction, m_options.dLongSeconds);
    std::fflush(stdout);
    const uint32_t nLostBefore = m_pService->LostCount();
    m_pPlain->FillDirtyCache();
    const auto fnProgress = [&](double dElapsed) {
      std::printf("  %5.0f s: %u blocks lost, %.0f MB dirty\n", dElapsed,
                  m_pService->LostCount() - nLostBefore, DirtyBytes() / kMB);
      std::fflush(stdout);
    };
    run.r = Record(m_pService, Streams(kCameras, false, kLongFraction, run.dSustainedMBs),
                   m_options.dLongSeconds, m_dwNextID, fnProgress, 15);
    m_dwNextID += kCameras;
    PrintHeading();
    PrintStep(m_plainRates, run.r);
    UpdateCalls(run.r.calls);
    return run;
  }

  const CallTimes& WorstCalls() const { return m_worstCalls; }

 private:
  void UpdateCalls(const CallTimes& calls) {
    m_worstCalls.nCalls += calls.nCalls;
    m_worstCalls.dP999Ms = std::max(m_worstCalls.dP999Ms, calls.dP999Ms);
    m_worstCalls.dMaxMs = std::max(m_worstCalls.dMaxMs, calls.dMaxMs);
  }

  const Options& m_options;
  BenchService* const m_pService;
  PlainWriter* const m_pPlain;
  const PlainRates m_plainRates;
  uint32_t m_dwNextID = 1000;
  CallTimes m_worstCalls;
};

int Run(const Options& options) {
  BenchVolume volume;
  if (!volume.Open("write_bench", options.volume)) return 1;
  const uint32_t nTracks = CountTracks();
  PlainWriter plain(nTracks);
  const DirtyLimits limits = GetDirtyLimits();
  std::printf("tracks: %u (%.1f GB); page cache: writers throttled from %.0f MB dirty, stopped at "
              "%.0f MB\n",
              nTracks, nTracks / 8.0, limits.nThrottleStart / kMB, limits.nLimit / kMB);
  const double dFirstPassMBs = plain.WriteRing();
  std::printf("plain 2 MB writes, first pass over the fresh ring (untimed for the ratios): "
              "%.1f MB/s\n", dFirstPassMBs);
  PlainRates plainRates;
  plainRates.dUnsyncedMBs = dFirstPassMBs > 0 ? plain.SteadyMBs(options.dPlainSeconds) : 0;
  std::printf("plain sequential 2 MB writes, ring written before and cache full of unwritten "
              "data: %.1f MB/s\n", plainRates.dUnsyncedMBs);
  plainRates.dDurableMBs =
      plainRates.dUnsyncedMBs > 0 ? plain.WriteFor(options.dPlainSeconds, true) : 0;
  std::printf("the same, each 128 MB track made durable when full, as the block store does: "
              "%.1f MB/s (the reference)\n", plainRates.dDurableMBs);
  std::fflush(stdout);
  if (plainRates.dDurableMBs <= 0) {
    std::fprintf(stderr, "write_bench: plain writes into the track files failed\n");
    return 1;
  }
  if (options.nQueueBlocks != 0) SetWriteQueueBlocks(kQueueBlocksVariable, options.nQueueBlocks);
  if (options.nQueueMaxBlocks != 0) {
    SetWriteQueueBlocks(kQueueMaxBlocksVariable, options.nQueueMaxBlocks);
  }
  std::printf("write queue: %s\n", WriteQueueDescription().c_str());
  BenchService service;
  if (!service.Start("write_bench")) return 1;
  const ResidentMemory memoryStarted = GetResidentMemory();

  Bench bench(options, &service, &plain, plainRates);
  const RecordingResult cameras = bench.Cameras();
  Search aSearches[] = {{"started together, one rate", kCameras, true, 0, 0, {}, {}},
                        {"random phases, mixed rates", kCameras, false, 0, 0, {}, {}},
                        {"started together, one rate", kManyChannels, true, 0, 0, {}, {}},
                        {"random phases, mixed rates", kManyChannels, false, 0, 0, {}, {}}};
  for (Search& search : aSearches) {
    if (!bench.FindLossFree(&search)) {
      std::fprintf(stderr, "write_bench: plain writes into the track files failed\n");
      return 1;
    }
  }
  LongRun longRun;
  if (options.bLong) longRun = bench.Long();
  // The queue drains (after a long run that takes longer than between
  // steps), and gives back what it borrowed once it has stayed empty for as
  // long as it keeps that.
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * kSettleSeconds) +
                              std::chrono::milliseconds(kKeepBorrowedMs));
  const ResidentMemory memoryEnd = GetResidentMemory();
  const double dStopSeconds = service.Stop();

  std::printf("\nsummary (drive E: %s)\n", volume.Description().c_str());
  std::printf("  reference: plain sequential 2 MB writes, each 128 MB track made durable when "
              "full, as the block store does: %.1f MB/s\n", plainRates.dDurableMBs);
  std::printf("  the same without syncs:                   %8.1f MB/s\n", plainRates.dUnsyncedMBs);
  std::printf("  write queue:                              %s\n", WriteQueueDescription().c_str());
  std::printf("  %u x %u Mbit/s cameras, %3.0f s:            %8u blocks lost\n", kCameras,
              kCameraBits / 1000000, options.dCameraSeconds, cameras.nLost);
  for (const Search& search : aSearches) {
    const auto minmax = std::minmax_element(search.vReferenceMBs.begin(),
                                            search.vReferenceMBs.end());
    std::printf("  highest loss-free rate, %3u ch, %-27s %5.3f of durable plain right before "
                "(%.0f-%.0f MB/s), %5.3f of the reference without syncs\n",
                search.nChannels, (std::string(search.pszCase) + ":").c_str(),
                search.dBestFraction, *minmax.first, *minmax.second,
                search.dBestMBs / plainRates.dUnsyncedMBs);
  }
  std::printf("  InputWirteChannel: %llu calls, 99.9th percentile %.2f ms (worst case), longest "
              "%.2f ms\n",
              static_cast<unsigned long long>(bench.WorstCalls().nCalls),
              bench.WorstCalls().dP999Ms, bench.WorstCalls().dMaxMs);
  if (options.bLong) {
    std::printf("  long run, %.0f s: durable plain writes for as long %.1f MB/s; %.1f MB/s offered "
                "(%.3f of that, %.3f of the reference, %.3f without syncs): %u blocks lost\n",
                options.dLongSeconds, longRun.dSustainedMBs, longRun.r.dOfferedMBs,
                longRun.r.dOfferedMBs / longRun.dSustainedMBs,
                longRun.r.dOfferedMBs / plainRates.dDurableMBs,
                longRun.r.dOfferedMBs / plainRates.dUnsyncedMBs, longRun.r.nLost);
  }
  std::printf("  resident memory: %.0f MB started, %.0f MB with %u channels open, peak %.0f MB, "
              "%.0f MB once every channel was closed\n",
              memoryStarted.nRssKB / 1024.0, aSearches[2].memoryOpen.nRssKB / 1024.0,
              kManyChannels, memoryEnd.nPeakKB / 1024.0, memoryEnd.nRssKB / 1024.0);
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
                 "usage: write_bench [--dir DIR] [--image-gb N] [--queue N] [--quick] [--long]\n"
                 "                   [--step-seconds S] [--steps N] [--max-free-gb N]\n");
    return 2;
  }
  if (options.volume.strDir.empty()) quarnel::bench::ReenterInPrivateMountNamespace(argv);
  return quarnel::bench::Run(options);
}
