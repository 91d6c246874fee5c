// Playback speed of the read path against plain reads of the same track
// files, through the exported interface as a host plays back: 16 cameras are
// recorded block by block (OpenWriteChannel, InputWirteChannel,
// CloseWriteChannel) and played back through 1, 4 and 16 read channels at
// once, and only the first of them through 1 and the first 4 through 4, as
// an operator plays one or a few cameras of a recorder; 4 cameras recorded
// after them are played through 4 read channels, and 1 camera recorded after
// those through 1. Each read channel
// (OpenReadChannel, GetDataBlock) runs on a host thread of its own that asks
// again 50 us after it hears RET_WAIT; the cached pages of the played tracks
// are dropped before every pass, the rest of the cache staying as on a
// running recorder; what each playback pass read from the disk is set against
// what it delivered, to show that it found none of its blocks in the
// filesystem's cache (with a loop device that reads its image buffered, the
// image file's own cache may still have served them). Each case runs in
// pairs: plain 2 MB reads straight through the slots, and of the same slots
// in the order its read channels ask for them (one reader), right before the
// playback they are set against, so that the disk's swings between runs land
// on both sides; the summary gives the median and range of the pairs. Last,
// cameras record at half the rate of plain writes with each track made
// durable when full (as the block store does) while 4 read channels play back
// all the time, and again while 16 do.
//
//   playback_bench [--dir DIR] [--image-gb N] [--gb N] [--queue N] [--quick]
//                  [--pairs N] [--mixed-seconds S] [--max-free-gb N]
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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_drive.h"
#include "bench_os.h"
#include "bench_service.h"
#include "bench_units.h"
#include "common/geometry.h"
#include "plain_io.h"
#include "recording.h"

namespace quarnel {
namespace bench {
namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kFirstChannel = 1;
// The recordings played, one after another from the start of the ring.
struct Recording {
  uint32_t dwFirstID;
  uint32_t nCameras;
};
constexpr Recording kRecordings[] = {{kFirstChannel, kChannels}, {101, 4}, {201, 1}};
constexpr uint32_t kRecordingCount = sizeof kRecordings / sizeof kRecordings[0];
constexpr uint32_t kImageGB = 20;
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
  uint32_t nPairs = 3;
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
    } else if (strFlag == "--pairs" && bHasValue) {
      pOptions->nPairs = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (strFlag == "--mixed-seconds" && bHasValue) {
      pOptions->dMixedSeconds = std::atof(argv[++i]);
    } else {
      return false;
    }
  }
  if (!bImageGiven) pOptions->volume.nImageGB = bQuick ? 6 : kImageGB;
  return pOptions->dDataGB > 0 && pOptions->dMixedSeconds > 0 && pOptions->nPairs > 0 &&
         pOptions->volume.nImageGB >= 4;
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
  // Plays the channels dwFirstID to dwFirstID + nCameras - 1.
  Playback(BenchService* pService, PACKED_TIME tFrom, PACKED_TIME tTo, uint32_t dwFirstID,
           uint32_t nCameras)
      : m_pService(pService), m_tFrom(tFrom), m_tTo(tTo), m_dwFirstID(dwFirstID),
        m_nCameras(nCameras) {}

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
          for (uint32_t c = r; c < m_nCameras && !pStop->load(); c += nReaders) {
            PlayChannel(m_dwFirstID + c, &vBuf, pStop, &vPlayed[r]);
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
  const uint32_t m_dwFirstID;
  const uint32_t m_nCameras;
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

// Full blocks of the channels dwFirstID to dwFirstID + nCameras - 1 in turn;
// each close waits for room in the write queue, so none is lost. Gives the
// blocks stored.
uint32_t RecordBlocks(BenchService* pService, uint32_t nBlocks, uint32_t dwFirstID,
                      uint32_t nCameras) {
  QUARNEL_ULONG uMaxBlock = 0;
  fnGetMaxBlockSize(&uMaxBlock);
  // Two inputs: a block's end time is stamped by the inputs after its
  // first, and appends leave the header's room free.
  const unsigned int uFirst = uMaxBlock / 2;
  const unsigned int uSecond = uMaxBlock - kBlockHeadSize - uFirst;
  std::vector<unsigned char> vBlock(uMaxBlock, 0x33);
  const uint32_t nLostBefore = pService->LostCount();
  for (uint32_t i = 0; i < nBlocks; ++i) {
    const HWCHANNEL hChannel = (*pService)->OpenWriteChannel(dwFirstID + i % nCameras, nullptr, 0);
    if (hChannel == nullptr) return i;
    (*pService)->InputWirteChannel(hChannel, vBlock.data(), uFirst, 1);
    (*pService)->InputWirteChannel(hChannel, vBlock.data(), uSecond, 1);
    (*pService)->CloseWriteChannel(hChannel);
  }
  return nBlocks - (pService->LostCount() - nLostBefore);
}

// "1 camera", "4 cameras".
std::string Counted(uint32_t n, const char* pszNoun) {
  return std::to_string(n) + " " + pszNoun + (n == 1 ? "" : "s");
}

const char* CacheState(bool bCold) {
  return bCold ? "cold" : "WARM (the cache could not be dropped)";
}

// What a playback reads from the disk under E:, to set against the bytes it
// delivers: about 1 for a cold pass that reads little it does not play.
class DiskReads {
 public:
  explicit DiskReads(const BenchVolume& volume)
      : m_volume(volume), m_bCounted(volume.DiskReadBytes(&m_nBefore)) {}

  // Bytes read since construction per byte of nPlayedBytes; negative when
  // they cannot be counted.
  double PerByte(uint64_t nPlayedBytes) const {
    uint64_t nNow = 0;
    if (!m_bCounted || nPlayedBytes == 0 || !m_volume.DiskReadBytes(&nNow) || nNow < m_nBefore) {
      return -1;
    }
    return (nNow - m_nBefore) / double(nPlayedBytes);
  }

 private:
  const BenchVolume& m_volume;
  uint64_t m_nBefore = 0;
  const bool m_bCounted;
};

// "1.00", or "-" when not counted.
std::string PerByteText(double dPerByte) {
  if (dPerByte < 0) return "-";
  char szText[16];
  std::snprintf(szText, sizeof szText, "%.2f", dPerByte);
  return szText;
}

// One way of playing back: nReaders read channels at once over one of the
// recordings, through all its cameras one after another or only through
// its first nPlayed.
struct PlayCase {
  uint32_t nReaders;
  uint32_t iRecording;  // in kRecordings
  uint32_t nPlayed;     // 0: every camera
  uint32_t PlayedCameras() const {
    return nPlayed != 0 ? nPlayed : kRecordings[iRecording].nCameras;
  }
};

std::string CaseName(const PlayCase& c) {
  const uint32_t nCameras = kRecordings[c.iRecording].nCameras;
  return Counted(c.nReaders, "read channel") + " of " +
         (c.nPlayed != 0 ? std::to_string(c.nPlayed) + " of " : std::string()) +
         Counted(nCameras, "camera");
}

// Each pair's figures of one case.
struct CaseFigures {
  std::vector<double> vOfStraight;   // playback / plain reads straight through
  std::vector<double> vOfSameOrder;  // playback / plain reads in its order
  std::vector<double> vSameOrderMBs;
  std::vector<double> vFromDisk;     // bytes read from the disk per byte played
  Played played;
};

double Median(std::vector<double> vValues) {
  std::sort(vValues.begin(), vValues.end());
  const size_t n = vValues.size();
  return n % 2 == 1 ? vValues[n / 2] : (vValues[n / 2 - 1] + vValues[n / 2]) / 2;
}

std::string Spread(const std::vector<double>& vValues) {
  char szText[64];
  std::snprintf(szText, sizeof szText, "%.3f (%.3f-%.3f)", Median(vValues),
                *std::min_element(vValues.begin(), vValues.end()),
                *std::max_element(vValues.begin(), vValues.end()));
  return szText;
}

// One mixed case: kMixedCameras cameras record dRecordBytes a second for
// dSeconds while nReaders read channels play the recorded cameras in turn
// all the time.
struct MixedFigures {
  uint32_t nReaders = 0;
  RecordingResult recording;
  Played played;
  double dPlayMBs = 0;
  double dSlowestMBs = 0;
  double dFromDisk = -1;
  bool bCold = false;
  double dSameOrderMBs = 0;  // plain reads in the readers' order, set by the caller
};

MixedFigures PlayWhileRecording(BenchService* pService, const BenchVolume& volume,
                                const Playback& playback, uint32_t nPlayedTracks,
                                uint32_t nReaders, double dRecordBytes, double dSeconds) {
  MixedFigures figures;
  figures.nReaders = nReaders;
  figures.bCold = volume.DropTrackCache(nPlayedTracks);
  std::atomic<bool> bStop{false};
  std::vector<Played> vPlayed;
  const DiskReads diskReads(volume);
  const Clock::time_point tStart = Clock::now();
  std::thread readers([&] { vPlayed = playback.Play(nReaders, true, &bStop); });
  figures.recording = Record(pService, MixedStreams(kMixedCameras, dRecordBytes, kSeed), dSeconds,
                             kMixedFirstID);
  bStop = true;
  readers.join();
  const double dWindow = SecondsSince(tStart);
  figures.played = Sum(vPlayed);
  figures.dFromDisk = diskReads.PerByte(figures.played.nBytes);
  figures.dPlayMBs = figures.played.nBytes / kMB / dWindow;
  for (const Played& p : vPlayed) {
    const double dMBs = p.nBytes / kMB / dWindow;
    figures.dSlowestMBs = figures.dSlowestMBs == 0 ? dMBs : std::min(figures.dSlowestMBs, dMBs);
  }
  return figures;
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
  if (options.nQueueBlocks != 0) SetWriteQueueBlocks(kQueueBlocksVariable, options.nQueueBlocks);
  std::printf("write queue: %s\n", WriteQueueDescription().c_str());
  BenchService service;
  if (!service.Start("playback_bench")) return 1;

  const uint32_t nRingBlocks = nTracks * kBlocksPerTrack;
  // The recordings and room for the mixed case.
  const uint32_t nBlocks = std::min(static_cast<uint32_t>(options.dDataGB * 512),
                                    nRingBlocks / (kRecordingCount + 2)) /
                           kChannels * kChannels;
  const std::time_t tFillStart = std::time(nullptr);
  const Clock::time_point tFill = Clock::now();
  std::string strRecorded;
  for (const Recording& recording : kRecordings) {
    if (!strRecorded.empty()) {
      strRecorded += &recording == std::end(kRecordings) - 1 ? " and " : ", ";
    }
    strRecorded += Counted(recording.nCameras, "camera");
    const uint32_t nStored =
        RecordBlocks(&service, nBlocks, recording.dwFirstID, recording.nCameras);
    if (nStored != nBlocks) {
      std::fprintf(stderr, "playback_bench: %u of %u blocks of %u cameras recorded\n", nStored,
                   nBlocks, recording.nCameras);
      return 1;
    }
  }
  std::printf("recorded %u full blocks (%.0f MB) each of %s in %.1f s\n", nBlocks,
              nBlocks * 2.0, strRecorded.c_str(), SecondsSince(tFill));
  std::fflush(stdout);
  // The tracks that hold the played blocks: their cache is dropped before
  // each pass. Dropping more would only free memory, which on a VM can make
  // the memory slower than the disk when it is taken again.
  const uint32_t nPlayedTracks =
      (kRecordingCount * nBlocks + kBlocksPerTrack - 1) / kBlocksPerTrack;
  const PACKED_TIME tFrom = LocalTime(tFillStart - 60);
  const PACKED_TIME tTo = LocalTime(std::time(nullptr) + 3600);
  const Playback playback(&service, tFrom, tTo, kFirstChannel, kChannels);
  const std::vector<PlayCase> vCases = {
      {1, 0, 0},         {1, 0, 1}, {kMixedReaders, 0, 0}, {kMixedReaders, 0, kMixedReaders},
      {kChannels, 0, 0}, {4, 1, 0}, {1, 2, 0}};
  const size_t iMixedOrderCase = 2;  // the order the mixed case's readers ask in
  const size_t iAllChannelsCase = 4;  // every camera's channel at once, straight through
  bool bAllCold = true;
  // Plain reads of one order, cold; nReaders == nCameras is straight through.
  const auto plainReads = [&](uint32_t nCameras, uint32_t nReaders, uint32_t iFirstSlot,
                              uint32_t nPlayed) {
    bAllCold = volume.DropTrackCache(nPlayedTracks) && bAllCold;
    return PlainReadInterleavedMBs(nBlocks, nCameras, nReaders, iFirstSlot, nPlayed);
  };

  std::printf("\n%-36s %4s %9s %9s %9s %8s %8s %6s %7s %8s\n", "case", "pair", "MB/s",
              "straight", "same", "of", "of same", "from", "errors", "open ms");
  std::printf("%-36s %4s %9s %9s %9s %8s %8s %6s %7s %8s\n", "", "", "", "MB/s", "order MB/s",
              "straight", "order", "disk", "", "longest");
  const std::atomic<bool> bNever{false};
  std::vector<CaseFigures> vFigures(vCases.size());
  std::vector<double> vStraightMBs;
  for (uint32_t iPair = 0; iPair < options.nPairs; ++iPair) {
    for (size_t i = 0; i < vCases.size(); ++i) {
      const PlayCase& c = vCases[i];
      const uint32_t nCameras = kRecordings[c.iRecording].nCameras;
      const uint32_t iFirstSlot = c.iRecording * nBlocks;
      const double dStraightMBs = plainReads(kChannels, kChannels, 0, 0);
      const bool bStraightIsSameOrder =
          c.nReaders == nCameras && c.PlayedCameras() == nCameras && iFirstSlot == 0;
      const double dSameOrderMBs =
          bStraightIsSameOrder ? dStraightMBs
                               : plainReads(nCameras, c.nReaders, iFirstSlot, c.nPlayed);
      if (dStraightMBs <= 0 || dSameOrderMBs <= 0) {
        std::fprintf(stderr, "playback_bench: plain reads of the track files failed\n");
        return 1;
      }
      bAllCold = volume.DropTrackCache(nPlayedTracks) && bAllCold;
      const DiskReads diskReads(volume);
      const Clock::time_point tStart = Clock::now();
      const Playback casePlayback(&service, tFrom, tTo, kRecordings[c.iRecording].dwFirstID,
                                  c.PlayedCameras());
      const Played played = Sum(casePlayback.Play(c.nReaders, false, &bNever));
      const double dPlayMBs = played.nBytes / kMB / SecondsSince(tStart);
      const double dFromDisk = diskReads.PerByte(played.nBytes);
      CaseFigures& figures = vFigures[i];
      if (dFromDisk >= 0) figures.vFromDisk.push_back(dFromDisk);
      vStraightMBs.push_back(dStraightMBs);
      figures.vOfStraight.push_back(dPlayMBs / dStraightMBs);
      figures.vOfSameOrder.push_back(dPlayMBs / dSameOrderMBs);
      figures.vSameOrderMBs.push_back(dSameOrderMBs);
      figures.played.nErrors += played.nErrors;
      figures.played.dLongestOpenMs =
          std::max(figures.played.dLongestOpenMs, played.dLongestOpenMs);
      std::printf("%-36s %4u %9.1f %9.1f %9.1f %8.3f %8.3f %6s %7llu %8.2f\n",
                  CaseName(c).c_str(), iPair + 1, dPlayMBs, dStraightMBs, dSameOrderMBs,
                  dPlayMBs / dStraightMBs, dPlayMBs / dSameOrderMBs, PerByteText(dFromDisk).c_str(),
                  static_cast<unsigned long long>(played.nErrors), played.dLongestOpenMs);
      std::fflush(stdout);
    }
  }
  std::printf("cache: %s\n", CacheState(bAllCold));
  const double dPlainMBs = Median(vStraightMBs);

  // The recording must not come round to the blocks being played; the
  // mixed cases share the room.
  // The cases whose readers the mixed cases have, and whose plain reads in
  // their order they are set against.
  const size_t aMixedCases[] = {iMixedOrderCase, iAllChannelsCase};
  const double dRecordBytes = kMixedFraction * dDurableWriteMBs * kMB;
  const double dRoom = (nRingBlocks - kRecordingCount * nBlocks) * 2.0 * kMB * kRingMargin;
  const double dMixedSeconds =
      std::min(options.dMixedSeconds, dRoom / dRecordBytes / std::size(aMixedCases));
  std::vector<MixedFigures> vMixed;
  for (const size_t iCase : aMixedCases) {
    const uint32_t nReaders = vCases[iCase].nReaders;
    std::printf("\nmixed: %u cameras recording %.1f MB/s (%.3f of durable plain writes, %.3f of "
                "plain writes without syncs;\nmixed rates and phases) for %.1f s while %u read "
                "channels play back all the time\n",
                kMixedCameras, dRecordBytes / kMB, kMixedFraction,
                dRecordBytes / kMB / dPlainWriteMBs, dMixedSeconds, nReaders);
    MixedFigures mixed = PlayWhileRecording(&service, volume, playback, nPlayedTracks, nReaders,
                                            dRecordBytes, dMixedSeconds);
    mixed.dSameOrderMBs = Median(vFigures[iCase].vSameOrderMBs);
    std::printf("  recording: %.1f MB/s offered, %u blocks lost, InputWirteChannel p99.9 %.2f ms, "
                "longest %.2f ms\n",
                mixed.recording.dOfferedMBs, mixed.recording.nLost, mixed.recording.calls.dP999Ms,
                mixed.recording.calls.dMaxMs);
    std::printf("  playback: %.1f MB/s in all (%.3f of plain reads straight through, %.3f of "
                "plain reads in the same order), slowest channel %.1f MB/s, %llu read errors, "
                "longest OpenReadChannel %.2f ms; cache %s at the start; read from the disk %s\n",
                mixed.dPlayMBs, mixed.dPlayMBs / dPlainMBs, mixed.dPlayMBs / mixed.dSameOrderMBs,
                mixed.dSlowestMBs, static_cast<unsigned long long>(mixed.played.nErrors),
                mixed.played.dLongestOpenMs, CacheState(mixed.bCold),
                mixed.dFromDisk < 0
                    ? "not counted"
                    : (PerByteText(mixed.dFromDisk) + " times the bytes played").c_str());
    std::fflush(stdout);
    vMixed.push_back(mixed);
  }
  const double dStopSeconds = service.Stop();

  std::printf("\nsummary (drive E: %s; %u pairs, median (lowest-highest))\n",
              volume.Description().c_str(), options.nPairs);
  std::printf("  plain 2 MB reads straight through: median %.1f MB/s\n", dPlainMBs);
  // Of every playback pass whose reads could be counted.
  std::vector<double> vFromDisk;
  for (const CaseFigures& figures : vFigures) {
    vFromDisk.insert(vFromDisk.end(), figures.vFromDisk.begin(), figures.vFromDisk.end());
  }
  std::printf("  playback: cache %s; read from the disk %s\n", CacheState(bAllCold),
              vFromDisk.empty() ? "not counted (E: is on no block device)"
                                : (Spread(vFromDisk) + " times the bytes played").c_str());
  for (size_t i = 0; i < vCases.size(); ++i) {
    const CaseFigures& figures = vFigures[i];
    std::printf("  playback, %-38s %s of plain reads straight through, %s of the same order "
                "(%.1f MB/s); %llu read errors, longest open %.2f ms; read from the disk %s\n",
                (CaseName(vCases[i]) + ":").c_str(), Spread(figures.vOfStraight).c_str(),
                Spread(figures.vOfSameOrder).c_str(), Median(figures.vSameOrderMBs),
                static_cast<unsigned long long>(figures.played.nErrors),
                figures.played.dLongestOpenMs,
                figures.vFromDisk.empty() ? "-" : Spread(figures.vFromDisk).c_str());
  }
  std::printf("  plain 2 MB writes %.1f MB/s, each track made durable when full %.1f MB/s\n",
              dPlainWriteMBs, dDurableWriteMBs);
  for (const MixedFigures& mixed : vMixed) {
    std::printf("  mixed: recording %.3f of durable plain writes (%.3f without syncs) lost %u "
                "blocks, InputWirteChannel p99.9 %.2f ms; %u read channels %.1f MB/s (%.3f of "
                "plain reads straight through, %.3f in the same order), longest open %.2f ms\n",
                kMixedFraction, dRecordBytes / kMB / dPlainWriteMBs, mixed.recording.nLost,
                mixed.recording.calls.dP999Ms, mixed.nReaders, mixed.dPlayMBs,
                mixed.dPlayMBs / dPlainMBs, mixed.dPlayMBs / mixed.dSameOrderMBs,
                mixed.played.dLongestOpenMs);
  }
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
                 "                      [--pairs N] [--mixed-seconds S] [--max-free-gb N]\n");
    return 2;
  }
  if (options.volume.strDir.empty()) quarnel::bench::ReenterInPrivateMountNamespace(argv);
  return quarnel::bench::Run(options);
}
