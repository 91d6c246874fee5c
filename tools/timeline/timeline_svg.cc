/*
 * Draws a catalog of recordings as one SVG document, appended piece by piece to a string stream.
 * ViewOfCatalog settles the time range and width; TimelineSvg derives the vertical layout from the
 * numbers of disks and channels, and one Scale built from the view turns times into x positions,
 * so that bars, disk periods, ticks and markers line up. SVG paints in document order: the disk
 * shades must be written before the channel bars, and the tick lines and markers come after both.
 */
#include "tools/timeline/timeline_svg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "common/geometry.h"
#include "common/packed_time.h"
#include "tools/json_output.h"
#include "tools/timeline/time_axis.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

constexpr int kLeft = 150;         // channel labels
constexpr int kRight = 30;
constexpr int kTitleHeight = 44;
constexpr int kDiskRowHeight = 22;
constexpr int kMarkerLaneHeight = 20;  // a marker's label, above the rows
constexpr int kChannelRowHeight = 34;
constexpr int kBarHeight = 20;
constexpr int kAxisHeight = 56;
constexpr int kLegendHeight = 30;
constexpr int kPixelsPerTick = 110;
const char* const kDiskColours[] = {"#f6ad55", "#68d391", "#b794f4", "#f687b3", "#63b3ed", "#fc8181"};

// A time the calendar does not take counts as 0, the start of 1970, so callers never see a
// negative value.
int64_t Seconds(const PACKED_TIME& t) {
  const int64_t iMs = TimeToEpochMs(t);
  return iMs < 0 ? 0 : iMs / 1000;
}

// Goes through the input once, so the ampersands it writes are not escaped again. Single quotes
// pass unchanged, which is why attributes here are written in double quotes.
std::string Escape(const std::string& strText) {
  std::string strOut;
  for (char c : strText) {
    switch (c) {
      case '&': strOut += "&amp;"; break;
      case '<': strOut += "&lt;"; break;
      case '>': strOut += "&gt;"; break;
      case '"': strOut += "&quot;"; break;
      default: strOut += c;
    }
  }
  return strOut;
}

std::string Number(double d) {
  char szText[32];
  snprintf(szText, sizeof szText, "%.1f", d);
  return szText;
}

std::string MegaBytes(uint64_t nBytes) {
  char szText[32];
  snprintf(szText, sizeof szText, "%.1f MB", nBytes / 1048576.0);
  return szText;
}

// Maps seconds to pixels between the label column and the right margin. A width of 1600 leaves
// 1420 pixels, so over one day a pixel stands for about 61 seconds. The span is taken as at least
// 1 to avoid dividing by zero.
class Scale {
 public:
  Scale(const TimelineView& view)
      : m_iFrom(view.iFrom),
        m_dPerSecond(static_cast<double>(view.nWidth - kLeft - kRight) /
                     static_cast<double>(std::max<int64_t>(1, view.iTo - view.iFrom))),
        m_dRight(view.nWidth - kRight) {}
  double X(int64_t iSeconds) const {
    const double dX = kLeft + static_cast<double>(iSeconds - m_iFrom) * m_dPerSecond;
    // Times outside the view land on its nearer edge, so a period that began earlier is drawn from
    // the left border. A caller that wants such a time left out has to test for it first.
    return std::min(std::max(dX, static_cast<double>(kLeft)), m_dRight);
  }

 private:
  int64_t m_iFrom;
  double m_dPerSecond;
  double m_dRight;
};

// One drawn rectangle, which may stand for several segments: the pixels serve the drawing, the
// exact times and the byte total serve the tooltip and data attributes.
struct Bar {
  double dX0, dX1;
  PACKED_TIME tStart, tEnd;
  uint64_t nBytes;
  int nSegments;
};

// Segments in time order, joined where less than a pixel lies between them.
std::vector<Bar> BarsOf(const ChannelTimeline& channel, const Scale& scale) {
  std::vector<Bar> vBars;
  for (const Segment& segment : channel.vSegments) {
    const double dX0 = scale.X(Seconds(segment.tStart));
    // Even a segment of a second gets a full pixel, otherwise it would vanish at a wide range.
    const double dX1 = std::max(dX0 + 1.0, scale.X(Seconds(segment.tEnd)));
    // Only the last bar is looked at, so this relies on the segments being in time order. A
    // segment from 200.0 to 200.2 is widened to end at 201.0; one starting at 201.7 joins it, one
    // starting at 202.3 opens a new bar.
    if (!vBars.empty() && dX0 - vBars.back().dX1 < 1.0) {
      Bar& bar = vBars.back();
      // The joined segment may end before the bar does, so both the pixel end and the time end
      // only ever grow.
      bar.dX1 = std::max(bar.dX1, dX1);
      if (IsLater(segment.tEnd, bar.tEnd)) bar.tEnd = segment.tEnd;
      bar.nBytes += segment.nBytes;
      ++bar.nSegments;
      continue;
    }
    vBars.push_back({dX0, dX1, segment.tStart, segment.tEnd, segment.nBytes, 1});
  }
  return vBars;
}

// A dashed line down to the axis, its label in its lane above the rows,
// on the side where there is room.
void Marker(std::ostringstream& svg, double dX, int iLaneTop, int iBottom, int nWidth,
            const char* pszClass, const char* pszColour, const std::string& strLabel) {
  // Past the middle the label is anchored by its end and runs leftwards, so that a marker near the
  // right border keeps its text inside the picture.
  const bool bLabelLeft = dX > nWidth / 2;
  svg << "<line class=\"" << pszClass << "\" x1=\"" << Number(dX) << "\" y1=\"" << iLaneTop
      << "\" x2=\"" << Number(dX) << "\" y2=\"" << iBottom << "\" stroke=\"" << pszColour
      << "\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>\n";
  svg << "<text x=\"" << Number(bLabelLeft ? dX - 6 : dX + 6) << "\" y=\"" << iLaneTop + 15
      << "\" fill=\"" << pszColour << "\" font-size=\"14\" font-weight=\"bold\" text-anchor=\""
      << (bLabelLeft ? "end" : "start") << "\">" << Escape(strLabel) << "</text>\n";
}

}  // namespace

// Each end that was not given comes from the recorded data if there is any, else from the
// catalog's own range.
TimelineView ViewOfCatalog(const Catalog& catalog, bool bFromGiven, bool bToGiven, int nWidth) {
  TimelineView view;
  view.nWidth = nWidth;
  view.iFrom = bFromGiven || !catalog.bAnyData ? Seconds(catalog.tFrom) : Seconds(catalog.tOldest);
  // The extra second keeps the newest recorded second inside the axis.
  view.iTo = bToGiven || !catalog.bAnyData ? Seconds(catalog.tTo) : Seconds(catalog.tNewest) + 1;
  // The margin is added only when both ends were free, since a given end must stay exact. It is a
  // fiftieth of the span on each side, 72 seconds for an hour, and at least one second.
  if (!bFromGiven && !bToGiven) {
    const int64_t iMargin = std::max<int64_t>(1, (view.iTo - view.iFrom) / 50);
    view.iFrom -= iMargin;
    view.iTo += iMargin;
  }
  // An empty or reversed range becomes one minute, so the axis has a positive length.
  if (view.iTo <= view.iFrom) view.iTo = view.iFrom + 60;
  return view;
}

std::string TimelineSvg(const Catalog& catalog, const TimelineView& view) {
  const Scale scale(view);
  const int nDisks = static_cast<int>(catalog.vDisks.size());
  const int nChannels = static_cast<int>(catalog.vChannels.size());
  const int iDisksTop = kTitleHeight;
  // The sections stack downwards, each top following from the one above. With 2 disks and 4
  // channels the markers start at 92, the rows at 132 and end at 268, and the picture is 354 high.
  const int iMarkersTop = iDisksTop + nDisks * kDiskRowHeight + 4;
  const int iRowsTop = iMarkersTop + 2 * kMarkerLaneHeight;
  // Without channels one row's height is still kept, to hold the "nothing recorded" text.
  const int iRowsBottom = iRowsTop + std::max(1, nChannels) * kChannelRowHeight;
  const int nHeight = iRowsBottom + kAxisHeight + kLegendHeight;
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << view.nWidth << "\" height=\""
      << nHeight << "\" viewBox=\"0 0 " << view.nWidth << " " << nHeight
      << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  std::string strDrives;
  // The std::string around the separator is needed: adding a character to a plain literal would
  // move a pointer instead of joining text.
  for (const DiskPeriod& disk : catalog.vDisks) strDrives += std::string(strDrives.empty() ? "" : " ") + disk.cLetter + ":";
  svg << "<text x=\"" << kLeft << "\" y=\"28\" font-size=\"18\" font-weight=\"bold\" fill=\"#1a202c\">"
      << Escape("Recordings on " + strDrives + ", " + FormatTime(EpochMsToTime(view.iFrom * 1000)) +
                " to " + FormatTime(EpochMsToTime(view.iTo * 1000)))
      << "</text>\n";

  // Each disk's period: a labelled strip on top and a shade behind the rows.
  for (int i = 0; i < nDisks; ++i) {
    const DiskPeriod& disk = catalog.vDisks[static_cast<size_t>(i)];
    const int iY = iDisksTop + i * kDiskRowHeight;
    // The colours repeat after the sixth disk.
    const char* pszColour = kDiskColours[static_cast<size_t>(i) % (sizeof kDiskColours / sizeof kDiskColours[0])];
    svg << "<text x=\"" << kLeft - 10 << "\" y=\"" << iY + 15
        << "\" font-size=\"14\" text-anchor=\"end\" fill=\"#2d3748\">disk " << disk.cLetter << ":</text>\n";
    // Leaves before the first and last times are read, so an empty disk gets its label but no
    // strip or shade.
    if (!disk.bHasData) {
      svg << "<text x=\"" << kLeft + 4 << "\" y=\"" << iY + 15
          << "\" font-size=\"13\" fill=\"#718096\">nothing recorded yet</text>\n";
      continue;
    }
    const double dX0 = scale.X(Seconds(disk.tFirst));
    const double dX1 = std::max(dX0 + 1.0, scale.X(Seconds(disk.tLast)));
    // The strip carries the exact times as data attributes, because its pixel positions are
    // rounded and clamped. The second rectangle covers the height of all rows and is mostly
    // transparent, so overlapping periods of several disks stay visible.
    svg << "<rect class=\"disk\" data-drive=\"" << disk.cLetter << "\" data-first=\""
        << IsoTimeText(disk.tFirst) << "\" data-last=\"" << IsoTimeText(disk.tLast)
        << "\" x=\"" << Number(dX0) << "\" y=\"" << iY + 2 << "\" width=\"" << Number(dX1 - dX0)
        << "\" height=\"" << kDiskRowHeight - 4 << "\" fill=\"" << pszColour << "\"/>\n"
        << "<rect x=\"" << Number(dX0) << "\" y=\"" << iRowsTop << "\" width=\"" << Number(dX1 - dX0)
        << "\" height=\"" << iRowsBottom - iRowsTop << "\" fill=\"" << pszColour << "\" fill-opacity=\"0.18\"/>\n"
        << "<text x=\"" << Number(dX0 + 4) << "\" y=\"" << iY + 15 << "\" font-size=\"13\" fill=\"#1a202c\">"
        << Escape(FormatTime(disk.tFirst) + " to " + FormatTime(disk.tLast)) << "</text>\n";
  }

  // Rows and their bars.
  for (int i = 0; i < nChannels; ++i) {
    const ChannelTimeline& channel = catalog.vChannels[static_cast<size_t>(i)];
    const int iY = iRowsTop + i * kChannelRowHeight;
    // Every second row is tinted, half transparent so that the disk shades beneath still show.
    if (i % 2 == 1) {
      svg << "<rect x=\"" << kLeft << "\" y=\"" << iY << "\" width=\"" << view.nWidth - kLeft - kRight
          << "\" height=\"" << kChannelRowHeight << "\" fill=\"#edf2f7\" fill-opacity=\"0.5\"/>\n";
    }
    svg << "<text x=\"" << kLeft - 10 << "\" y=\"" << iY + kChannelRowHeight / 2 + 5
        << "\" font-size=\"15\" text-anchor=\"end\" fill=\"#1a202c\">channel " << channel.dwID << "</text>\n";
    for (const Bar& bar : BarsOf(channel, scale)) {
      const std::string strStart = IsoTimeText(bar.tStart);
      const std::string strEnd = IsoTimeText(bar.tEnd);
      svg << "<rect class=\"segment\" data-channel=\"" << channel.dwID << "\" data-start=\"" << strStart
          << "\" data-end=\"" << strEnd << "\" data-segments=\"" << bar.nSegments << "\" x=\""
          << Number(bar.dX0) << "\" y=\"" << iY + (kChannelRowHeight - kBarHeight) / 2 << "\" width=\""
          << Number(bar.dX1 - bar.dX0) << "\" height=\"" << kBarHeight << "\" fill=\"#2b6cb0\">"
          << "<title>" << Escape("channel " + std::to_string(channel.dwID) + ": " + FormatTime(bar.tStart) +
                                 " to " + FormatTime(bar.tEnd) + ", " + MegaBytes(bar.nBytes))
          << "</title></rect>\n";
    }
  }
  if (nChannels == 0) {
    svg << "<text x=\"" << kLeft + 10 << "\" y=\"" << iRowsTop + 22
        << "\" font-size=\"15\" fill=\"#4a5568\">nothing recorded</text>\n";
  }

  // The axis.
  svg << "<line x1=\"" << kLeft << "\" y1=\"" << iRowsBottom << "\" x2=\"" << view.nWidth - kRight
      << "\" y2=\"" << iRowsBottom << "\" stroke=\"#4a5568\"/>\n";
  // One tick per 110 pixels leaves room for the labels: 1420 pixels allow 12. A narrow picture
  // still asks for 2.
  const int nMaxTicks = std::max(2, (view.nWidth - kLeft - kRight) / kPixelsPerTick);
  for (const AxisTick& tick : TimeTicks(view.iFrom, view.iTo, nMaxTicks)) {
    const double dX = scale.X(tick.iSeconds);
    svg << "<line class=\"tick\" x1=\"" << Number(dX) << "\" y1=\"" << iRowsTop << "\" x2=\"" << Number(dX)
        << "\" y2=\"" << iRowsBottom + 5 << "\" stroke=\"#a0aec0\" stroke-width=\"0.6\"/>\n"
        << "<text x=\"" << Number(dX) << "\" y=\"" << iRowsBottom + 22
        << "\" font-size=\"14\" text-anchor=\"middle\" fill=\"#1a202c\">" << tick.strLabel << "</text>\n";
    if (!tick.strDate.empty()) {
      svg << "<text x=\"" << Number(dX) << "\" y=\"" << iRowsBottom + 40
          << "\" font-size=\"13\" text-anchor=\"middle\" fill=\"#4a5568\">" << tick.strDate << "</text>\n";
    }
  }

  // The oldest moment, and what the ring overwrites next.
  const bool bSame =
      catalog.bOverwriteNext && ComparePackedTime(catalog.tOverwriteNext, catalog.tOldest) == 0;
  // Scale would pull a moment outside the view to the border, where a marker would claim a wrong
  // time; this test keeps such markers out.
  const auto inView = [&view](const PACKED_TIME& t) {
    return Seconds(t) >= view.iFrom && Seconds(t) <= view.iTo;
  };
  if (catalog.bAnyData && inView(catalog.tOldest)) {
    Marker(svg, scale.X(Seconds(catalog.tOldest)), iMarkersTop, iRowsBottom, view.nWidth, "oldest",
           "#c05621", "oldest " + FormatTime(catalog.tOldest) + (bSame ? ", overwritten next" : ""));
  }
  std::string strLegend;
  if (catalog.bOverwriteNext) {
    // When both moments are equal the first marker already says so, and a second would lie on top
    // of it. Otherwise this one uses the lower lane, so that labels of close moments do not
    // overlap.
    if (!bSame && inView(catalog.tOverwriteNext)) {
      Marker(svg, scale.X(Seconds(catalog.tOverwriteNext)), iMarkersTop + kMarkerLaneHeight,
             iRowsBottom, view.nWidth, "overwrite", "#c53030",
             "overwritten next: " + FormatTime(catalog.tOverwriteNext));
    }
    // Written even when the moment lies outside the view and has no marker.
    strLegend = "The ring is full: the next block written replaces channel " +
                std::to_string(catalog.dwOverwriteChannel) + "'s block of " +
                FormatTime(catalog.tOverwriteNext) + (bSame ? " (the oldest)." : ".");
  } else {
    // The shift turns the slot size into whole megabytes before it is multiplied by the number of
    // slots.
    strLegend = std::to_string(catalog.nFreeSlots) + " free slots (" +
                std::to_string(catalog.nFreeSlots * (kBlockSlotSize >> 20)) + " MB) are written before anything is overwritten.";
  }
  svg << "<text x=\"" << kLeft << "\" y=\"" << nHeight - 10 << "\" font-size=\"14\" fill=\"#2d3748\">"
      << Escape(strLegend) << "</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace tool
}  // namespace quarnel
