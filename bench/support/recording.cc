/*
 * Splits a total byte rate into camera streams, then runs them against the service and measures
 * the outcome. Record opens the channels, gives each opened one a paced feed, starts the feeds on
 * a common clock, and joins them before closing the channels. Lost blocks and dirty page cache are
 * read before feeding and again after closing, so the order of those steps decides what the
 * figures cover. Call times are gathered by the feeds and merged at the end.
 */
#include "recording.h"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "bench_units.h"
#include "common/geometry.h"
#include "paced_channel.h"

namespace quarnel {
namespace bench {

namespace {

constexpr uint32_t kMixParts[] = {1, 2, 4, 8};
// Long enough for a few hundred feeding threads to be made and waiting.
constexpr auto kStartDelay = std::chrono::milliseconds(300);
// What a camera sends ahead of its stream (codec parameters and the like);
// each block carries it.
constexpr unsigned int kHeadSize = 40;
// Room for the frame that ends the first block.
constexpr uint32_t kPhaseRoom = kMaxBlockPayload - kHeadSize - 1024 * 1024;
// Every byte the cameras send: a transport stream's sync byte.
constexpr unsigned char kStreamByte = 0x47;

Clock::duration FromSeconds(double dSeconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Pools the calls of all feeds before ranking them, so the percentile belongs to the whole run and
// is no average of per-camera figures. Without calls the times stay zero.
CallTimes Summarise(const std::vector<std::unique_ptr<PacedChannel>>& vFeeds) {
  std::vector<uint32_t> vAll;
  for (const auto& pFeed : vFeeds) {
    vAll.insert(vAll.end(), pFeed->CallNanos().begin(), pFeed->CallNanos().end());
  }
  CallTimes times;
  times.nCalls = vAll.size();
  if (vAll.empty()) return times;
  // With 5000 calls this is index 4995, which leaves four calls ranked above it. Up to 1000 calls
  // it is the last index, so the percentile equals the maximum.
  const size_t iP999 = std::min(vAll.size() - 1, vAll.size() * 999 / 1000);
  std::nth_element(vAll.begin(), vAll.begin() + static_cast<std::ptrdiff_t>(iP999), vAll.end());
  times.dP999Ms = vAll[iP999] / 1e6;
  times.dMaxMs = *std::max_element(vAll.begin(), vAll.end()) / 1e6;
  return times;
}

}  // namespace

std::vector<Stream> SameStartStreams(uint32_t nCameras, double dBytesPerSecond) {
  Stream stream;
  stream.uBitsPerSecond = static_cast<uint32_t>(dBytesPerSecond * 8 / nCameras);
  return std::vector<Stream>(nCameras, stream);
}

// Shares the total by weight: if four cameras draw 1, 2, 4 and 8, the sum is 15 and 150 MB/s
// splits into 10, 20, 40 and 80.
std::vector<Stream> MixedStreams(uint32_t nCameras, double dBytesPerSecond, uint32_t uSeed) {
  std::mt19937 random(uSeed);
  std::uniform_int_distribution<size_t> pickPart(0, std::size(kMixParts) - 1);
  std::vector<uint32_t> vParts(nCameras);
  uint64_t nParts = 0;
  for (uint32_t& uPart : vParts) nParts += uPart = kMixParts[pickPart(random)];
  std::uniform_int_distribution<uint32_t> phase(0, kPhaseRoom);
  std::vector<Stream> vStreams(nCameras);
  for (uint32_t c = 0; c < nCameras; ++c) {
    const double dRate = dBytesPerSecond * vParts[c] / static_cast<double>(nParts);
    vStreams[c].uBitsPerSecond = static_cast<uint32_t>(dRate * 8);
    vStreams[c].uPhaseBytes = phase(random);
  }
  return vStreams;
}

RecordingResult Record(BenchService* pService, const std::vector<Stream>& vStreams,
                       double dSeconds, uint32_t dwFirstID,
                       const std::function<void(double)>& fnProgress, double dProgressSeconds) {
  RecordingResult result;
  std::vector<HWCHANNEL> vChannels;
  std::vector<std::unique_ptr<PacedChannel>> vFeeds;
  unsigned char aHead[kHeadSize] = {};
  for (uint32_t c = 0; c < vStreams.size(); ++c) {
    const HWCHANNEL hChannel = (*pService)->OpenWriteChannel(dwFirstID + c, aHead, kHeadSize);
    // A failed open is skipped but still uses up its ID. vChannels and vFeeds stay in step with
    // each other, not with vStreams.
    if (hChannel == nullptr) continue;
    vChannels.push_back(hChannel);
    vFeeds.push_back(std::make_unique<PacedChannel>(pService->Get(), hChannel,
                                                    vStreams[c].uBitsPerSecond,
                                                    vStreams[c].uPhaseBytes));
  }
  result.nOpened = static_cast<uint32_t>(vChannels.size());
  result.memoryOpen = GetResidentMemory();
  result.nDirtyStart = DirtyBytes();
  const uint32_t nLostBefore = pService->LostCount();

  uint32_t uLargestInput = 0;
  for (const auto& pFeed : vFeeds) uLargestInput = std::max(uLargestInput, pFeed->LargestInput());
  // One buffer, as large as the largest input of any feed, serves them all. It has to outlive the
  // feeding threads, hence the joins before returning.
  std::vector<unsigned char> vSource(uLargestInput, kStreamByte);
  const Clock::time_point tStart = Clock::now() + kStartDelay;
  const Clock::time_point tEnd = tStart + FromSeconds(dSeconds);
  for (auto& pFeed : vFeeds) pFeed->Start(tStart, tEnd, vSource.data());
  if (fnProgress && dProgressSeconds > 0) {
    // Reports fall on multiples of the interval strictly before the end: 180 s at 15 s gives 11
    // calls, the last at 165 s.
    for (Clock::time_point tNext = tStart + FromSeconds(dProgressSeconds); tNext < tEnd;
         tNext += FromSeconds(dProgressSeconds)) {
      std::this_thread::sleep_until(tNext);
      fnProgress(Seconds(tNext - tStart));
    }
  }
  // No channel may be closed while its thread still feeds it, and the feeds' totals are final only
  // from here.
  for (auto& pFeed : vFeeds) pFeed->Join();

  const Clock::time_point tClose = Clock::now();
  for (HWCHANNEL hChannel : vChannels) (*pService)->CloseWriteChannel(hChannel);
  result.dCloseSeconds = Seconds(Clock::now() - tClose);
  // The service's count runs on across recordings, so only the difference belongs to this one,
  // including blocks lost during the closes.
  result.nLost = pService->LostCount() - nLostBefore;
  result.nDirtyEnd = DirtyBytes();

  uint64_t nOffered = 0;
  for (const auto& pFeed : vFeeds) {
    nOffered += pFeed->BytesTaken() + pFeed->BytesRefused();
    result.nRefusedBytes += pFeed->BytesRefused();
    result.nLateFrames += pFeed->LateFrames();
  }
  // Refused bytes count as offered, and the divisor is the planned time, without the start delay
  // or the closes.
  result.dOfferedMBs = nOffered / kMB / dSeconds;
  result.calls = Summarise(vFeeds);
  return result;
}

}  // namespace bench
}  // namespace quarnel
