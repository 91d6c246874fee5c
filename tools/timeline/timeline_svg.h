// The timeline picture: one row per channel with its recorded segments as
// bars on a local-time axis, the period each disk holds shaded behind, and
// the oldest recorded moment and the block overwritten next marked.
#pragma once

#include <cstdint>
#include <string>

#include "tools/catalog.h"

namespace quarnel {
namespace tool {

struct TimelineView {
  int64_t iFrom = 0;  // seconds since 1970: the axis
  int64_t iTo = 0;
  int nWidth = 1600;  // pixels
};

// The axis a catalog is drawn on: the range it was built for where that was
// given, else its recorded extent, with a margin.
TimelineView ViewOfCatalog(const Catalog& catalog, bool bFromGiven, bool bToGiven, int nWidth);

// Segments closer than a pixel are drawn as one bar, so the picture's size
// follows its width, not the number of segments.
std::string TimelineSvg(const Catalog& catalog, const TimelineView& view);

}  // namespace tool
}  // namespace quarnel
