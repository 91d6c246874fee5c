// Export speed: a channel of real H.264 remuxed into an MP4 file by the
// tool's export code (quarnel export), against plain reads of the same
// track files and against playback through a read channel, on the same
// drive in the same run. The page cache is dropped before each case when
// root (cold), else it is warm and the output says so.
//
//   export_bench --video FILE.h264 [--dir DIR] [--mb N]
//
// FILE is an Annex B H.264 stream (ffmpeg ... -f h264 FILE); it is recorded
// again and again as fast as the disk takes it until N MB (default 512) are
// stored. As root without --dir the drive is an ext4 image of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/geometry.h"

#include "bench_drive.h"
#include "bench_os.h"
#include "bench_units.h"
#include "plain_io.h"
#include "tools/channel_reader.h"
#include "tools/export/channel_export.h"
#include "tools/export/clip_muxer.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace bench {
namespace {

using tool::ChannelReader;
using tool::Service;

constexpr uint32_t kChannel = 1;
constexpr uint32_t kInput = 64 * 1024;

struct Options {
  BenchVolume::Choice volume;
  std::string strVideo;
  uint64_t nMB = 512;
};

bool ParseOptions(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string strFlag(argv[i]);
    if (i + 1 >= argc) return false;
    if (strFlag == "--video") {
      pOptions->strVideo = argv[++i];
    } else if (strFlag == "--dir") {
      pOptions->volume.strDir = argv[++i];
    } else if (strFlag == "--mb") {
      pOptions->nMB = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  pOptions->volume.nImageGB = static_cast<uint32_t>(pOptions->nMB / 1024 + 4);
  return !pOptions->strVideo.empty() && pOptions->nMB > 0;
}

bool ReadVideo(const std::string& strPath, std::vector<uint8_t>* pVideo) {
  std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
  if (pFile == nullptr) return false;
  uint8_t aBuf[65536];
  size_t nRead;
  while ((nRead = std::fread(aBuf, 1, sizeof aBuf, pFile)) > 0) pVideo->insert(pVideo->end(), aBuf, aBuf + nRead);
  std::fclose(pFile);
  return !pVideo->empty();
}

// The video again and again into one channel until nBytes are recorded, a
// block per write channel: its close waits for room in the write queue, so
// no block is lost however fast the disk is.
bool Record(const std::vector<uint8_t>& vVideo, uint64_t nBytes) {
  Service service;
  std::string strError;
  if (!service.Start({kBenchDisk}, &strError)) {
    fprintf(stderr, "export_bench: %s\n", strError.c_str());
    return false;
  }
  constexpr uint32_t kInputsPerBlock = kMaxBlockPayload / kInput;
  size_t iAt = 0;
  for (uint64_t nDone = 0; nDone < nBytes;) {
    HWCHANNEL hChannel = service->OpenWriteChannel(kChannel, nullptr, 0);
    if (hChannel == nullptr) return false;
    for (uint32_t i = 0; i < kInputsPerBlock; ++i) {
      const uint32_t nInput = static_cast<uint32_t>(std::min<size_t>(kInput, vVideo.size() - iAt));
      if (!service->InputWirteChannel(hChannel, const_cast<uint8_t*>(vVideo.data() + iAt), nInput, 0)) {
        fprintf(stderr, "export_bench: an input was refused\n");
        return false;
      }
      nDone += nInput;
      iAt = (iAt + nInput) % vVideo.size();
    }
    if (service->CloseWriteChannel(hChannel) != 1) return false;
  }
  return true;
}

struct Pass {
  double dSeconds = 0;
  uint64_t nBytes = 0;
  uint64_t nFrames = 0;
  uint64_t nBlocks = 0;
};

bool Play(Pass* pPass) {
  Service service;
  std::string strError;
  if (!service.Start({kBenchDisk}, &strError, Service::Access::kReadOnly)) return false;
  ChannelReader reader(service.Get());
  if (!reader.Open(kChannel, tool::EarliestTime(), tool::LatestTime())) return false;
  const Clock::time_point tStart = Clock::now();
  while (reader.Next(nullptr) == ChannelReader::Result::kBlock) {
    pPass->nBytes += reader.Info().dwBuffLength;
    ++pPass->nBlocks;
  }
  pPass->dSeconds = SecondsSince(tStart);
  return true;
}

bool Export(const std::string& strOutput, Pass* pPass) {
  Service service;
  std::string strError;
  if (!service.Start({kBenchDisk}, &strError, Service::Access::kReadOnly)) return false;
  ChannelReader reader(service.Get());
  if (!reader.Open(kChannel, tool::EarliestTime(), tool::LatestTime())) return false;
  const Clock::time_point tStart = Clock::now();
  tool::ChannelExport job(&reader, tool::VideoCodec::kUnknown, tool::RemuxOptions());
  tool::ClipMuxer muxer;
  if (!job.Begin(nullptr, &strError) || !muxer.OpenFile(strOutput, job.Codec(), &strError) ||
      !job.Run(&muxer, nullptr, nullptr, &strError)) {
    fprintf(stderr, "export_bench: export failed: %s\n", strError.c_str());
    return false;
  }
  pPass->dSeconds = SecondsSince(tStart);
  pPass->nBytes = job.Figures().nBytes;
  pPass->nBlocks = job.Figures().nBlocks;
  pPass->nFrames = job.Figures().remux.nFrames;
  return true;
}

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr, "usage: export_bench --video FILE.h264 [--dir DIR] [--mb N]\n");
    return 2;
  }
  std::vector<uint8_t> vVideo;
  if (!ReadVideo(options.strVideo, &vVideo)) {
    fprintf(stderr, "export_bench: cannot read %s\n", options.strVideo.c_str());
    return 2;
  }
  ReenterInPrivateMountNamespace(argv);
  BenchVolume volume;
  if (!volume.Open("export_bench", options.volume)) return 1;
  if (!Record(vVideo, options.nMB << 20)) return 1;

  const bool bCold = DropPageCache();
  const double dPlain = PlainReadMBs(static_cast<uint32_t>(options.nMB / 2));
  Pass play;
  if (DropPageCache() != bCold || !Play(&play)) return 1;
  Pass clip;
  const std::string strOutput = MakeTempDir("export_bench") + "/clip.mp4";
  if (DropPageCache() != bCold || !Export(strOutput, &clip)) return 1;
  std::remove(strOutput.c_str());

  const double dPlay = play.nBytes / kMB / play.dSeconds;
  const double dClip = clip.nBytes / kMB / clip.dSeconds;
  printf("export_bench: %llu MB of H.264 in %llu blocks on %s, page cache %s\n",
         static_cast<unsigned long long>(clip.nBytes >> 20), static_cast<unsigned long long>(clip.nBlocks),
         volume.Description().c_str(), bCold ? "cold (dropped before each case)" : "warm");
  printf("  plain reads of the track files   %8.1f MB/s\n", dPlain);
  printf("  playback through a read channel  %8.1f MB/s  %.2f of plain\n", dPlay, dPlay / dPlain);
  printf("  export to MP4 (remux, written)   %8.1f MB/s  %.2f of plain, %.0f frames/s\n", dClip,
         dClip / dPlain, clip.nFrames / clip.dSeconds);
  return 0;
}

}  // namespace
}  // namespace bench
}  // namespace quarnel

int main(int argc, char** argv) { return quarnel::bench::Main(argc, argv); }
