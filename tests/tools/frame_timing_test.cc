// Frame times of streams that carry none: block spans, the run clock and
// the return to presentation order.
#include "tools/export/frame_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quarnel {
namespace tool {
namespace {

constexpr int64_t kSecond = kUsPerSecond;

TEST(SpanOfBlockTest, ContinuedBlocksMeetAndGapsStayOpen) {
  struct Case {
    int64_t iStart, iEnd, iNext;
    int64_t iWantStart, iWantEnd;
    bool bWantContinued;
  };
  const Case aCases[] = {
      {100, 108, 108, 100 * kSecond + kSecond / 2, 108 * kSecond + kSecond / 2, true},
      {100, 108, 109, 100 * kSecond + kSecond / 2, 109 * kSecond + kSecond / 2, true},
      // Two seconds on: a gap; the block ends at its own end.
      {100, 108, 110, 100 * kSecond + kSecond / 2, 108 * kSecond + kSecond / 2, false},
      {100, 108, -1, 100 * kSecond + kSecond / 2, 108 * kSecond + kSecond / 2, false},
      // A single input leaves no end time: the block ends where it starts.
      {100, 0, -1, 100 * kSecond + kSecond / 2, 100 * kSecond + kSecond / 2, false},
  };
  for (const Case& c : aCases) {
    const BlockSpan span = SpanOfBlock(c.iStart, c.iEnd, c.iNext);
    EXPECT_EQ(span.iStartUs, c.iWantStart) << c.iStart << " " << c.iEnd << " " << c.iNext;
    EXPECT_EQ(span.iEndUs, c.iWantEnd) << c.iStart << " " << c.iEnd << " " << c.iNext;
    EXPECT_EQ(span.bContinued, c.bWantContinued) << c.iStart << " " << c.iEnd << " " << c.iNext;
  }
}

TEST(SlotClockTest, RunKeepsTheStreamsFrameSpacingAndGapsRestartIt) {
  SlotClock clock;
  std::vector<int64_t> vSlots;
  constexpr int64_t kFrame = 40000;
  // 8 s and then 4 s of 25 fps, the blocks' seconds a little off.
  EXPECT_EQ(clock.Assign(SpanOfBlock(100, 107, 108), 200, kFrame, &vSlots), kFrame);
  clock.Assign(SpanOfBlock(108, 112, 120), 100, kFrame, &vSlots);
  // After the gap, a new run at its own block's time.
  clock.Assign(SpanOfBlock(120, 122, -1), 50, kFrame, &vSlots);
  ASSERT_EQ(vSlots.size(), 350u);
  for (size_t i = 1; i < 300; ++i) ASSERT_EQ(vSlots[i] - vSlots[i - 1], kFrame) << i;
  EXPECT_EQ(vSlots[0], 100 * kSecond + kSecond / 2);
  EXPECT_EQ(vSlots[300], 120 * kSecond + kSecond / 2);
  for (size_t i = 301; i < 350; ++i) ASSERT_EQ(vSlots[i] - vSlots[i - 1], kFrame) << i;
}

TEST(SlotClockTest, BlocksTimesWinWhenTheStreamsClockDrifts) {
  constexpr int64_t kFrame = 40000;
  {
    // Half the frames are missing: the run catches up with the next block.
    SlotClock clock;
    std::vector<int64_t> vSlots;
    clock.Assign(SpanOfBlock(100, 109, 110), 125, kFrame, &vSlots);
    clock.Assign(SpanOfBlock(110, 119, -1), 125, kFrame, &vSlots);
    EXPECT_EQ(vSlots[125], 110 * kSecond + kSecond / 2);
  }
  {
    // The stream claims 25 fps but delivers 50: its spacing is dropped and
    // each block's frames fill its span.
    SlotClock clock;
    std::vector<int64_t> vSlots;
    clock.Assign(SpanOfBlock(100, 109, 110), 500, kFrame, &vSlots);
    const int64_t iSpacing = clock.Assign(SpanOfBlock(110, 119, -1), 500, kFrame, &vSlots);
    EXPECT_LT(iSpacing, kFrame);
    EXPECT_LE(vSlots.back(), 119 * kSecond + kSecond / 2);
  }
}

TEST(SlotClockTest, WithoutTheStreamsSpacingFramesFillTheBlocksSpan) {
  SlotClock clock;
  std::vector<int64_t> vSlots;
  EXPECT_EQ(clock.Assign(SpanOfBlock(100, 103, 104), 100, 0, &vSlots), 40000);
  EXPECT_EQ(vSlots.front(), 100 * kSecond + kSecond / 2);
  EXPECT_EQ(vSlots.back(), 104 * kSecond + kSecond / 2 - 40000);
  // A block that spans no time still gets rising slots.
  clock.Assign(SpanOfBlock(104, 104, 104), 10, 0, &vSlots);
  for (size_t i = 1; i < vSlots.size(); ++i) ASSERT_GE(vSlots[i] - vSlots[i - 1], kMinStepUs) << i;
}

// Decoding order of a stream with B-frames and their picture order counts
// (x264's pyramid of three B-frames), two GOPs, the second starting afresh.
struct CodedFrame {
  uint64_t nEpoch;
  int iOrder;
};
const CodedFrame kStream[] = {{1, 0},  {1, 8},  {1, 4},  {1, 2},  {1, 6},  {1, 16}, {1, 12},
                              {1, 10}, {1, 14}, {1, 24}, {1, 20}, {1, 18}, {1, 22}, {2, 0},
                              {2, 6},  {2, 2},  {2, 4},  {2, 12}, {2, 8},  {2, 10}};

TEST(PresentationOrderTest, FramesComeOutInDecodingOrderWithPresentationTimes) {
  PresentationOrder order;
  std::vector<TimedFrame> vOut;
  const size_t nFrames = sizeof kStream / sizeof kStream[0];
  for (size_t i = 0; i < nFrames; ++i) {
    const uint64_t nKey = (kStream[i].nEpoch << 32) + static_cast<uint64_t>(kStream[i].iOrder);
    order.Push(i, nKey, 1000000 + static_cast<int64_t>(i) * 40000, 40000, &vOut);
  }
  EXPECT_LE(vOut.size(), nFrames - PresentationOrder::kDepth);
  order.Flush(&vOut);
  ASSERT_EQ(vOut.size(), nFrames);
  std::vector<std::pair<uint64_t, int64_t>> vByOrder;  // order key, pts
  for (size_t i = 0; i < nFrames; ++i) {
    EXPECT_EQ(vOut[i].nSequence, i);
    EXPECT_GE(vOut[i].iPtsUs, vOut[i].iDtsUs) << i;
    if (i > 0) {
      EXPECT_GT(vOut[i].iDtsUs, vOut[i - 1].iDtsUs) << i;
    }
    vByOrder.emplace_back((kStream[i].nEpoch << 32) + static_cast<uint64_t>(kStream[i].iOrder),
                          vOut[i].iPtsUs);
  }
  // In presentation order the times are the slots, one after the other.
  std::sort(vByOrder.begin(), vByOrder.end());
  for (size_t i = 0; i < nFrames; ++i) {
    EXPECT_EQ(vByOrder[i].second, 1000000 + static_cast<int64_t>(i) * 40000) << i;
  }
}

}  // namespace
}  // namespace tool
}  // namespace quarnel
