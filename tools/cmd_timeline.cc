// quarnel timeline: the picture of what a disk array holds, as SVG.
#include <cstdio>

#include "tools/catalog.h"
#include "tools/commands.h"
#include "tools/timeline/timeline_svg.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

// Reads the catalog, closes the service, and draws from the catalog in memory. The output file is
// opened last, since opening it for writing empties it: a failure while reading the disks leaves
// an older picture as it was.
int RunTimeline(const TimelineOptions& options) {
  if (options.nWidth < 400 || options.nWidth > 20000) {
    return Fail(kExitUsage, "bad --width (400 to 20000 pixels)");
  }
  std::string strError;
  Service service;
  if (!service.Start(options.vDisks, &strError, Service::Access::kReadOnly)) {
    return Fail(kExitFailed, strError);
  }
  Catalog catalog;
  if (!BuildCatalog(service.Get(), options.vDisks, options.tFrom, options.tTo, &catalog, &strError)) {
    return Fail(kExitFailed, strError);
  }
  service.Stop();
  const TimelineView view = ViewOfCatalog(catalog, options.bFromGiven, options.bToGiven, options.nWidth);
  const std::string strSvg = TimelineSvg(catalog, view);
  std::FILE* pOut = std::fopen(options.strOutput.c_str(), "wb");
  if (pOut == nullptr) return Fail(kExitUsage, "cannot write '" + options.strOutput + "'");
  const bool bWritten = std::fwrite(strSvg.data(), 1, strSvg.size(), pOut) == strSvg.size();
  // fclose stands first in the test so that the file is closed even after a short write, and so
  // that an error in writing the last buffered bytes is noticed too.
  if (std::fclose(pOut) != 0 || !bWritten) return Fail(kExitFailed, "writing '" + options.strOutput + "' failed");
  // The times are those of the view that was drawn, held in seconds and turned into milliseconds:
  // 86400 becomes 86400000.
  printf("timeline of %zu channels, %s to %s, written to %s\n", catalog.vChannels.size(),
         FormatTime(EpochMsToTime(view.iFrom * 1000)).c_str(),
         FormatTime(EpochMsToTime(view.iTo * 1000)).c_str(), options.strOutput.c_str());
  return kExitOk;
}

}  // namespace tool
}  // namespace quarnel
