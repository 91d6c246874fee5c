// The timeline picture drawn from a catalog made up here: round ticks,
// bars joined below a pixel, markers where they belong.
#include "tools/timeline/timeline_svg.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/timeline/time_axis.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {
namespace {

// Seconds since the epoch for a time in March 2026. The axis is checked in whole seconds, while
// the conversion gives milliseconds, hence the division.
int64_t At(int nDay, int nHour, int nMinute, int nSecond) {
  PACKED_TIME t = {2026, 3, static_cast<unsigned char>(nDay), static_cast<unsigned char>(nHour),
                   static_cast<unsigned char>(nMinute), static_cast<unsigned char>(nSecond), 0};
  return TimeToEpochMs(t) / 1000;
}

PACKED_TIME TimeAt(int64_t iSeconds) { return EpochMsToTime(iSeconds * 1000); }

// Moves on one character after a match, so overlapping matches count separately: "aa" is found
// twice in "aaa".
size_t Count(const std::string& strText, const std::string& strPart) {
  size_t nCount = 0;
  for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1)) {
    ++nCount;
  }
  return nCount;
}

TEST(TimeTicksTest, StepsAreRoundAndTheDateShowsWhereItChanges) {
  // An hour across midnight: five-minute ticks, the new day written under 00:00.
  std::vector<AxisTick> vTicks = TimeTicks(At(10, 23, 31, 10), At(11, 0, 29, 0), 13);
  // The ticks run from 23:35 to 00:25, five before midnight and six from it on, which puts 00:00
  // at index 5.
  ASSERT_EQ(vTicks.size(), 11u);
  EXPECT_EQ(vTicks[0].strLabel, "23:35");
  EXPECT_EQ(vTicks[0].strDate, "2026-03-10");
  EXPECT_EQ(vTicks[5].strLabel, "00:00");
  EXPECT_EQ(vTicks[5].strDate, "2026-03-11");
  // 00:05 is on the same day as the tick before it, so it carries no date.
  EXPECT_TRUE(vTicks[6].strDate.empty());
  for (size_t i = 1; i < vTicks.size(); ++i) EXPECT_EQ(vTicks[i].iSeconds - vTicks[i - 1].iSeconds, 300);

  // A span of 37 seconds needs labels with seconds; the first multiple of five after 08:00:03 is
  // 08:00:05.
  vTicks = TimeTicks(At(10, 8, 0, 3), At(10, 8, 0, 40), 13);
  ASSERT_FALSE(vTicks.empty());
  EXPECT_EQ(vTicks[0].strLabel, "08:00:05");

  // The span holds nineteen midnights, more than the 13 ticks allowed, so the step has to grow to
  // two days.
  vTicks = TimeTicks(At(1, 12, 0, 0), At(20, 12, 0, 0), 13);
  ASSERT_FALSE(vTicks.empty());
  EXPECT_EQ(vTicks[0].strLabel, "03-03");  // every second midnight
  EXPECT_LE(vTicks.size(), 13u);
}

// Builds one disk and one channel with nSegments segments of one second each, their starts
// nSecondsApart apart. The disk's last time lies one whole spacing after the last start: 20
// segments 60 seconds apart from 06:00:00 end at 06:20:00.
Catalog CatalogOf(int64_t iFirst, int nSegments, int nSecondsApart) {
  Catalog catalog;
  catalog.vDisks.push_back({'E', true, TimeAt(iFirst), TimeAt(iFirst + nSegments * nSecondsApart), 10, 20, true});
  ChannelTimeline channel;
  channel.dwID = 7;
  for (int i = 0; i < nSegments; ++i) {
    Segment segment;
    segment.tStart = TimeAt(iFirst + static_cast<int64_t>(i) * nSecondsApart);
    segment.tEnd = TimeAt(iFirst + static_cast<int64_t>(i) * nSecondsApart + 1);
    segment.nBytes = 1000;
    channel.vSegments.push_back(segment);
  }
  catalog.vChannels.push_back(channel);
  catalog.bAnyData = true;
  catalog.tOldest = catalog.vDisks[0].tFirst;
  catalog.tNewest = catalog.vDisks[0].tLast;
  return catalog;
}

TEST(TimelineSvgTest, SegmentsCloserThanAPixelBecomeOneBar) {
  // Two seconds apart for a hundred thousand segments: some 55 hours.
  const Catalog catalog = CatalogOf(At(2, 6, 0, 0), 100000, 2);
  const TimelineView view = ViewOfCatalog(catalog, false, false, 1600);
  const std::string strSvg = TimelineSvg(catalog, view);
  const size_t nBars = Count(strSvg, "class=\"segment\"");
  // The lower bound keeps an empty drawing from passing.
  EXPECT_GE(nBars, 1u);
  EXPECT_LE(nBars, 1600u);
  // Allows fewer than four characters a segment, so the picture cannot hold an element for each of
  // them.
  EXPECT_LT(strSvg.size(), 400000u);
  EXPECT_NE(strSvg.find("data-start=\"2026-03-02T06:00:00\""), std::string::npos);
}

TEST(TimelineSvgTest, SegmentsApartAreBarsOfTheirOwnWithTheirTimes) {
  Catalog catalog = CatalogOf(At(2, 6, 0, 0), 20, 60);
  const std::string strSvg = TimelineSvg(catalog, ViewOfCatalog(catalog, false, false, 1600));
  EXPECT_EQ(Count(strSvg, "class=\"segment\""), 20u);
  // The last segment, number 19, starts 19 * 60 seconds after 06:00:00 and lasts one second.
  EXPECT_NE(strSvg.find("data-start=\"2026-03-02T06:19:00\" data-end=\"2026-03-02T06:19:01\""),
            std::string::npos);
  EXPECT_EQ(Count(strSvg, "class=\"disk\""), 1u);
  EXPECT_EQ(Count(strSvg, "class=\"oldest\""), 1u);
  EXPECT_EQ(Count(strSvg, "class=\"overwrite\""), 0u);
  EXPECT_NE(strSvg.find("free slots"), std::string::npos);

  // A full ring: the slot written next holds a block that is not the oldest.
  catalog.bOverwriteNext = true;
  // 06:05:00 is the start of segment 5, so this marker has a time of its own, apart from the
  // oldest at 06:00:00.
  catalog.tOverwriteNext = TimeAt(At(2, 6, 5, 0));
  const std::string strFull = TimelineSvg(catalog, ViewOfCatalog(catalog, false, false, 1600));
  EXPECT_EQ(Count(strFull, "class=\"overwrite\""), 1u);
  EXPECT_NE(strFull.find("replaces channel"), std::string::npos);
  // Outside the view nothing is marked.
  TimelineView late = ViewOfCatalog(catalog, false, false, 1600);
  // Only the left edge moves: 06:00:00 and 06:05:00 now both lie before it, though the catalog
  // still holds both times.
  late.iFrom = At(2, 6, 10, 0);
  const std::string strLate = TimelineSvg(catalog, late);
  EXPECT_EQ(Count(strLate, "class=\"oldest\""), 0u);
  EXPECT_EQ(Count(strLate, "class=\"overwrite\""), 0u);
}

}  // namespace
}  // namespace tool
}  // namespace quarnel
