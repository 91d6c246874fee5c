/*
 * Gives frames their times when the recording only has whole seconds per block. SpanOfBlock turns
 * a block's seconds into a span, SlotClock spreads evenly spaced, rising slots over it, and
 * PresentationOrder hands those slots out by picture order while frames leave in decode order.
 * Both classes carry state from call to call, so blocks and frames must arrive in stream order.
 */
#include "tools/export/frame_timing.h"

#include <algorithm>

namespace quarnel {
namespace tool {

BlockSpan SpanOfBlock(int64_t iStartSeconds, int64_t iEndSeconds, int64_t iNextStartSeconds) {
  // A block that received a single input carries no end of its own.
  const int64_t iEnd = std::max(iStartSeconds, iEndSeconds);
  BlockSpan span;
  // Start 10, end 12, next 13 is continued and ends at 13.5 s; with next 15 it ends at 12.5 s. The
  // half second puts each time in the middle of its whole second.
  span.bContinued = iNextStartSeconds >= iEnd && iNextStartSeconds - iEnd <= 1;
  span.iStartUs = iStartSeconds * kUsPerSecond + kUsPerSecond / 2;
  span.iEndUs = (span.bContinued ? iNextStartSeconds : iEnd) * kUsPerSecond + kUsPerSecond / 2;
  return span;
}

int64_t SlotClock::Assign(const BlockSpan& span, size_t nFrames, int64_t iNominalUs,
                          std::vector<int64_t>* pSlots) {
  const bool bRunGoesOn = m_bAny && m_bLastContinued;
  m_bLastContinued = span.bContinued;
  if (!bRunGoesOn) {
    m_iNext = span.iStartUs;
  } else if (m_iNext < span.iStartUs - kMaxDriftUs) {
    // Frames are missing from the stream: its clock catches up with the blocks.
    m_iNext = span.iStartUs;
  } else if (m_iNext > span.iStartUs + kMaxDriftUs) {
    // The clock runs ahead of the blocks, so the stream's spacing is too long. Assign does not
    // clear this again: later blocks are spread over their spans too.
    m_bNominalFails = true;
  }
  if (nFrames == 0) return 0;
  // More frames than the block's span holds at the stream's spacing.
  if (m_iNext + static_cast<int64_t>(nFrames) * iNominalUs > span.iEndUs + kMaxDriftUs) {
    m_bNominalFails = true;
  }
  int64_t iSpacing = iNominalUs;
  if (iSpacing <= 0 || m_bNominalFails) {
    const int64_t iFrom = std::max(m_iNext, span.iStartUs);
    // 50 frames over 10.5 s to 12.5 s get 2000000 / 50 = 40000 us each. The lower limit also
    // covers a span that is already used up.
    iSpacing = std::max<int64_t>(kMinStepUs, (span.iEndUs - iFrom) / static_cast<int64_t>(nFrames));
    m_iNext = iFrom;
  }
  for (size_t i = 0; i < nFrames; ++i) {
    int64_t iSlot = m_iNext + static_cast<int64_t>(i) * iSpacing;
    // Slots must keep rising, even where a new run starts before the last one ended.
    if (m_bAny && iSlot < m_iLast + kMinStepUs) iSlot = m_iLast + kMinStepUs;
    m_bAny = true;
    m_iLast = iSlot;
    pSlots->push_back(iSlot);
  }
  m_iNext = m_iLast + iSpacing;
  return iSpacing;
}

void PresentationOrder::Push(uint64_t nSequence, uint64_t nOrderKey, int64_t iSlotUs,
                             int64_t iSpacingUs, std::vector<TimedFrame>* pOut) {
  if (m_nPushed == 0) {
    m_iFirstSlot = iSlotUs;
    m_iFirstSpacing = iSpacingUs;
  }
  Held held;
  held.frame.nSequence = nSequence;
  held.nOrderKey = nOrderKey;
  // A frame's decode time is the slot kDepth frames back. The first kDepth frames have none, so
  // theirs are counted back from the first slot: at 40000 us spacing the last of them gets the
  // first slot minus 40000. With rising slots, no decode time passes its presentation time.
  if (m_qDecodeSlots.size() == kDepth) {
    held.frame.iDtsUs = m_qDecodeSlots.front();
    m_qDecodeSlots.pop_front();
  } else {
    held.frame.iDtsUs =
        m_iFirstSlot - static_cast<int64_t>(kDepth - m_nPushed) * std::max<int64_t>(kMinStepUs, m_iFirstSpacing);
  }
  m_qDecodeSlots.push_back(iSlotUs);
  m_qSlots.push_back(iSlotUs);
  m_qSpacings.push_back(iSpacingUs);
  m_qHeld.push_back(held);
  ++m_nWaiting;
  ++m_nPushed;
  while (m_nWaiting > kDepth) PresentOne();
  HandOut(pOut);
}

void PresentationOrder::Flush(std::vector<TimedFrame>* pOut) {
  while (m_nWaiting > 0) PresentOne();
  HandOut(pOut);
}

// The lowest order key takes the oldest slot; equal keys go in decode order. Keys 0, 3, 1, 2 with
// slots 0, 40, 80, 120 ms are shown at 0, 120, 40, 80 if kDepth is at least 2. At least one frame
// must be waiting.
void PresentationOrder::PresentOne() {
  Held* pFirst = nullptr;
  for (Held& held : m_qHeld) {
    if (!held.bPresented && (pFirst == nullptr || held.nOrderKey < pFirst->nOrderKey)) pFirst = &held;
  }
  pFirst->frame.iPtsUs = m_qSlots.front();
  pFirst->frame.iDurationUs = m_qSpacings.front();
  pFirst->bPresented = true;
  m_qSlots.pop_front();
  m_qSpacings.pop_front();
  --m_nWaiting;
}

void PresentationOrder::HandOut(std::vector<TimedFrame>* pOut) {
  // A frame that already has its time still waits behind an earlier one that has none, which keeps
  // the output in decode order.
  while (!m_qHeld.empty() && m_qHeld.front().bPresented) {
    pOut->push_back(m_qHeld.front().frame);
    m_qHeld.pop_front();
  }
}

}  // namespace tool
}  // namespace quarnel
