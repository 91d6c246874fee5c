// quarnel export: a channel's range as an MP4, Matroska or MPEG-TS clip,
// remuxed without re-encoding.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "tools/channel_reader.h"
#include "tools/commands.h"
#include "tools/export/channel_export.h"
#include "tools/export/clip_muxer.h"
#include "tools/json_output.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string SecondsText(int64_t iUs) {
  char szText[32];
  snprintf(szText, sizeof szText, "%.2f", iUs / 1e6);
  return szText;
}

}  // namespace

int RunExport(const ExportOptions& options) {
  std::string strError;
  std::string strFormat;
  // The output name and codec are checked before the service starts, so a usage error ends the
  // command without starting it.
  if (!ClipMuxer::FormatOfPath(options.strOutput, &strFormat)) {
    return Fail(kExitUsage, "'" + options.strOutput + "': the name must end in .mp4, .mkv or .ts");
  }
  // Stays kUnknown when no codec is given; from Begin on, the code asks job.Codec() instead.
  VideoCodec eCodec = VideoCodec::kUnknown;
  if (!options.strCodec.empty() && !ParseCodecName(options.strCodec, &eCodec)) {
    return Fail(kExitUsage, "bad --codec '" + options.strCodec + "' (h264 or h265)");
  }

  InstallInterruptHandler();
  Service service;
  if (!service.Start(options.vDisks, &strError, Service::Access::kReadOnly)) {
    return Fail(kExitFailed, strError);
  }
  // Declared after the service and so destroyed before it: the reader's destructor still needs the
  // service to close its channel.
  ChannelReader reader(service.Get());
  if (!reader.Open(options.dwID, options.tFrom, options.tTo)) {
    return Fail(kExitFailed, "the read channel could not be opened");
  }
  // Serves only as the base of the percentage shown below.
  const uint64_t nTotal = reader.TotalBytes();
  const Clock::time_point tStart = Clock::now();
  // A clip from a given time starts at the key frame that shows it.
  RemuxOptions cut;
  // Milliseconds become microseconds here. A bound the user did not give is passed as 0, while the
  // reader itself is still opened over tFrom to tTo.
  cut.iStartUs = options.bFromGiven ? TimeToEpochMs(options.tFrom) * 1000 : 0;
  cut.iEndUs = options.bToGiven ? TimeToEpochMs(options.tTo) * 1000 : 0;
  ChannelExport job(&reader, eCodec, cut);
  // Begin has to come before the muxer opens its file, which needs the codec from job.Codec(). If
  // Begin fails, no output file has been opened.
  if (!job.Begin(Interrupted, &strError)) return Fail(kExitFailed, strError);
  ClipMuxer muxer;
  if (!muxer.OpenFile(options.strOutput, job.Codec(), &strError)) return Fail(kExitUsage, strError);

  ProgressDisplay display("export", options.bJson);
  // 50 MB of a 200 MB range shows 25. A total of 0 shows 100 rather than dividing by zero.
  const bool bDone = job.Run(&muxer, Interrupted, [&display, nTotal](uint64_t nBytes) {
    display.Show(nTotal > 0 ? static_cast<uint32_t>(nBytes * 100 / nTotal) : 100);
  }, &strError);
  // Ends the display before the error or the result is printed, whichever follows.
  display.Finish();
  const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
  if (!bDone) return Fail(kExitFailed, strError);

  const ExportFigures& figures = job.Figures();
  const RemuxFigures& remux = figures.remux;
  // The clip's length on the recording's time line, not the time the export took, which is
  // dSeconds.
  const int64_t iDurationUs = remux.iEndUs - remux.iFirstPtsUs;
  // Counts the bytes read in units of 1048576: 52428800 bytes in 2 seconds give 25 MB/s. A
  // measured time of 0 gives a rate of 0.
  const double dRate = dSeconds > 0 ? figures.nBytes / 1048576.0 / dSeconds : 0.0;
  if (options.bJson) {
    PrintJson({{"channel", options.dwID},
               {"output", options.strOutput},
               {"format", strFormat},
               {"codec", CodecName(job.Codec())},
               {"width", remux.iWidth},
               {"height", remux.iHeight},
               {"frames", remux.nFrames},
               {"skipped_frames", remux.nSkippedFrames},
               {"blocks", figures.nBlocks},
               {"bytes", figures.nBytes},
               {"read_errors", figures.nReadErrors},
               {"start", IsoTime(EpochMsToTime(remux.iFirstPtsUs / 1000))},
               {"end", IsoTime(EpochMsToTime(remux.iEndUs / 1000))},
               {"duration_seconds", iDurationUs / 1e6},
               {"seconds", dSeconds},
               {"mb_per_s", dRate},
               {"interrupted", figures.bStopped}});
  } else {
    printf("exported %llu frames (%s, %dx%d) from %llu blocks, %s s of recording from %s, to %s"
           " in %.2f s (%.2f MB/s), %llu read errors%s\n",
           static_cast<unsigned long long>(remux.nFrames), CodecName(job.Codec()), remux.iWidth,
           remux.iHeight, static_cast<unsigned long long>(figures.nBlocks),
           SecondsText(iDurationUs).c_str(), FormatTime(EpochMsToTime(remux.iFirstPtsUs / 1000)).c_str(),
           options.strOutput.c_str(), dSeconds, dRate,
           static_cast<unsigned long long>(figures.nReadErrors),
           figures.bStopped ? ", stopped by Ctrl-C" : "");
  }
  // Read errors make the command fail even though the clip was written and its figures printed. A
  // stop by the user is reported but does not change the exit code by itself.
  return figures.nReadErrors == 0 ? kExitOk : kExitFailed;
}

}  // namespace tool
}  // namespace quarnel
