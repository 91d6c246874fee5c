// Presentation and decoding times for a stream that carries none: the
// frames of each block share the block's recorded span, and frames are put
// back into presentation order by their picture order. Times are
// microseconds on the local clock's epoch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quarnel {
namespace tool {

constexpr int64_t kUsPerSecond = 1000000;
// The least step between two frames' times.
constexpr int64_t kMinStepUs = 1000;

// The span one block's frames are spread over. Block times are whole
// seconds, so each stands for the middle of its second; a block that the
// next one continues (it starts in the same or the next second) ends where
// that one starts, any other ends at its own end time, leaving the gap.
struct BlockSpan {
  int64_t iStartUs = 0;
  int64_t iEndUs = 0;
  bool bContinued = false;  // the next block follows without a gap
};
// iNextStart < 0: no next block (the end, or the next could not be read).
BlockSpan SpanOfBlock(int64_t iStartSeconds, int64_t iEndSeconds, int64_t iNextStartSeconds);

// Hands out one time slot per frame, in decoding order. A run of blocks
// without a gap is one steady clock that starts at the run's first block:
// it steps by the stream's own frame spacing when the stream gives one and
// keeps to the blocks' times with it, else by the spacing each block's span
// gives. Slots always rise, by kMinStepUs at least.
class SlotClock {
 public:
  // How far the stream's frame clock may run from the blocks' times before
  // the blocks are believed: twice their resolution.
  static constexpr int64_t kMaxDriftUs = 2 * kUsPerSecond;

  // iNominalUs: the stream's frame spacing, 0 when it gives none. Appends
  // nFrames slots to pSlots; returns the spacing used.
  int64_t Assign(const BlockSpan& span, size_t nFrames, int64_t iNominalUs,
                 std::vector<int64_t>* pSlots);

 private:
  bool m_bAny = false;
  bool m_bLastContinued = false;
  bool m_bNominalFails = false;  // the stream's spacing ran ahead of the blocks
  int64_t m_iNext = 0;           // where the run's clock stands
  int64_t m_iLast = 0;
};

// A frame's times, handed out in decoding order.
struct TimedFrame {
  uint64_t nSequence = 0;  // decoding order, as pushed
  int64_t iPtsUs = 0;
  int64_t iDtsUs = 0;
  int64_t iDurationUs = 0;
};

// Reorders like a decoder's picture buffer of kDepth frames: once more than
// kDepth frames wait, the one of the lowest order key is presented, at the
// oldest slot not yet presented. Decoding times run kDepth slots behind the
// slots, so that no frame is presented before it is decoded.
class PresentationOrder {
 public:
  // The most frames a picture buffer may hold back (H.264 and H.265).
  static constexpr size_t kDepth = 16;

  // nOrderKey rises in presentation order (epoch, then picture order count).
  // Frames whose times are known are appended to pOut in decoding order.
  void Push(uint64_t nSequence, uint64_t nOrderKey, int64_t iSlotUs, int64_t iSpacingUs,
            std::vector<TimedFrame>* pOut);
  // Hands out every frame still held.
  void Flush(std::vector<TimedFrame>* pOut);

 private:
  struct Held {
    TimedFrame frame;
    uint64_t nOrderKey = 0;
    bool bPresented = false;
  };
  void PresentOne();
  void HandOut(std::vector<TimedFrame>* pOut);

  std::deque<Held> m_qHeld;          // decoding order, not yet handed out
  size_t m_nWaiting = 0;             // held frames not yet presented
  std::deque<int64_t> m_qSlots;      // slots not yet presented, oldest first
  std::deque<int64_t> m_qSpacings;   // each of those slots' spacing
  std::deque<int64_t> m_qDecodeSlots;  // the last kDepth slots pushed
  uint64_t m_nPushed = 0;
  int64_t m_iFirstSlot = 0;
  int64_t m_iFirstSpacing = 0;
};

}  // namespace tool
}  // namespace quarnel
