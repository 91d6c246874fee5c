/*
 * Each block waits in m_qBlocks until the parser has handed out a frame of a later block; then all
 * its frames are timed together, using its follower's start. Frames that pass the key frame tests
 * enter m_qOrdered and m_order in step, and WriteTimed pairs them again by position alone.
 * WriteTimed also trims the clip to the wanted range, holding the group before the start in
 * m_vLead. Finish must be the last call: it empties the parser, the blocks, the picture order and
 * the lead, in that order.
 */
#include "tools/export/remuxer.h"

#include <algorithm>

#include "platform/env.h"

namespace quarnel {
namespace tool {

namespace {

// Epoch first, then the picture order count as offset binary.
uint64_t OrderKey(uint64_t nEpoch, int iPictureOrder) {
  // The offset makes negative picture orders sort below 0 within their epoch: in epoch 1, order -2
  // gives 0x17FFFFFFE and order 0 gives 0x180000000.
  return (nEpoch << 32) + (static_cast<uint64_t>(static_cast<int64_t>(iPictureOrder) + 0x80000000LL) &
                           0xFFFFFFFFull);
}

int64_t EpochSeconds(const PACKED_TIME& t) {
  return qplat::LocalToEpoch(t.wYear, t.byMonth, t.byDay, t.byHour, t.byMinute, t.bySecond);
}

}  // namespace

Remuxer::Remuxer(ClipMuxer* pMuxer, VideoCodec eCodec, const RemuxOptions& options)
    : m_pMuxer(pMuxer), m_options(options) {
  m_frames.Open(eCodec);
}

bool Remuxer::AddBlock(const uint8_t* pPayload, const DATA_BLOCK_INFO& info, std::string* pError) {
  PendingBlock block;
  block.nBlock = m_nNextBlock++;
  block.iStartSeconds = EpochSeconds(info.tStart);
  block.iEndSeconds = EpochSeconds(info.tEnd);
  if (block.iStartSeconds < 0) {
    // A time the calendar does not take: the block follows its predecessor.
    block.iStartSeconds = m_qBlocks.empty() ? 0 : m_qBlocks.back().iEndSeconds;
  }
  // Queued before the parser is fed, as TakeFrames looks up a frame's block in the queue and drops
  // a frame whose block is not there.
  m_qBlocks.push_back(block);
  // The channel's head data opens every block; the stream carries it once.
  const uint32_t nHead = m_bFeedHead ? 0 : std::min(info.dwHeadSize, info.dwBuffLength);
  m_bFeedHead = false;
  std::vector<ParsedFrame> vFrames;
  m_frames.Feed(pPayload + nHead, info.dwBuffLength - nHead, block.nBlock, &vFrames);
  TakeFrames(&vFrames);
  return TimeCompleteBlocks(false, pError);
}

bool Remuxer::AddHole(std::string* pError) {
  std::vector<ParsedFrame> vFrames;
  m_frames.Flush(&vFrames);
  TakeFrames(&vFrames);
  m_bFeedHead = true;
  // The blocks before the hole are timed first, so that the key frame wait set below does not
  // catch their frames.
  if (!TimeCompleteBlocks(true, pError)) return false;
  // What follows cannot be decoded before its next key frame.
  m_bWaitForKey = true;
  return true;
}

bool Remuxer::Finish(std::string* pError) {
  std::vector<ParsedFrame> vFrames;
  m_frames.Flush(&vFrames);
  TakeFrames(&vFrames);
  if (!TimeCompleteBlocks(true, pError)) return false;
  std::vector<TimedFrame> vTimed;
  m_order.Flush(&vTimed);
  // A range with no key frame after its start begins with the last one.
  return WriteTimed(vTimed, pError) && WriteLead(pError) && m_pMuxer->Finish(pError);
}

void Remuxer::TakeFrames(std::vector<ParsedFrame>* pFrames) {
  for (ParsedFrame& frame : *pFrames) {
    m_nNewestTagged = std::max(m_nNewestTagged, frame.nBlock);
    for (PendingBlock& block : m_qBlocks) {
      if (block.nBlock == frame.nBlock) {
        block.vFrames.push_back(std::move(frame));
        break;
      }
    }
  }
}

bool Remuxer::TimeCompleteBlocks(bool bAll, std::string* pError) {
  // With blocks 4 and 5 queued and a frame of block 5 seen, block 4 is complete and is timed
  // against 5's start; block 5 stays until a frame of a later one appears.
  while (m_qBlocks.size() >= 2 && m_qBlocks.front().nBlock < m_nNewestTagged) {
    const int64_t iNextStart = m_qBlocks[1].iStartSeconds;
    if (!TimeBlock(&m_qBlocks.front(), iNextStart, pError)) return false;
    m_qBlocks.pop_front();
  }
  if (!bAll) return true;
  while (!m_qBlocks.empty()) {
    const int64_t iNextStart = m_qBlocks.size() >= 2 ? m_qBlocks[1].iStartSeconds : -1;
    if (!TimeBlock(&m_qBlocks.front(), iNextStart, pError)) return false;
    m_qBlocks.pop_front();
  }
  return true;
}

bool Remuxer::TimeBlock(PendingBlock* pBlock, int64_t iNextStartSeconds, std::string* pError) {
  const BlockSpan span = SpanOfBlock(pBlock->iStartSeconds, pBlock->iEndSeconds, iNextStartSeconds);
  int64_t iNominalUs = 0;
  for (const ParsedFrame& frame : pBlock->vFrames) iNominalUs = std::max(iNominalUs, frame.iNominalSpacingUs);
  std::vector<int64_t> vSlots;
  // Frames that are skipped below get slots too, so that those after them keep their own times.
  const int64_t iSpacing = m_clock.Assign(span, pBlock->vFrames.size(), iNominalUs, &vSlots);
  std::vector<TimedFrame> vTimed;
  for (size_t i = 0; i < pBlock->vFrames.size(); ++i) {
    ParsedFrame& frame = pBlock->vFrames[i];
    if (m_bWaitForKey) {
      if (!frame.bKey) {
        ++m_figures.nSkippedFrames;
        continue;
      }
      m_bWaitForKey = false;
      ++m_nEpoch;
      m_iHighestOrder = frame.iPictureOrder;
      m_nLowestKey = OrderKey(m_nEpoch, frame.iPictureOrder);
    } else if (frame.bKey && frame.iPictureOrder <= m_iHighestOrder) {
      // A key frame that starts the picture order anew (an IDR frame).
      ++m_nEpoch;
      // The highest order restarts with the epoch: after order 30, a key frame of order 0 sorts
      // last, and the next key frame is compared with the orders since that 0.
      m_iHighestOrder = frame.iPictureOrder;
    }
    m_iHighestOrder = std::max(m_iHighestOrder, frame.iPictureOrder);
    const uint64_t nKey = OrderKey(m_nEpoch, frame.iPictureOrder);
    // If the key frame waited for has order 8, a following frame of order 6 gets a lower key and
    // is dropped. Later epochs lie above this limit whatever their orders.
    if (nKey < m_nLowestKey) {
      ++m_figures.nSkippedFrames;
      continue;
    }
    m_qOrdered.push_back(std::move(frame));
    m_order.Push(m_nSequence++, nKey, vSlots[i], iSpacing, &vTimed);
  }
  return WriteTimed(vTimed, pError);
}

bool Remuxer::WriteTimed(const std::vector<TimedFrame>& vTimed, std::string* pError) {
  for (const TimedFrame& timed : vTimed) {
    ParsedFrame frame = std::move(m_qOrdered.front());
    m_qOrdered.pop_front();
    if (!m_bEnded && frame.bKey && m_options.iEndUs > 0 && timed.iPtsUs >= m_options.iEndUs) {
      m_bEnded = true;
    }
    if (m_bEnded) {
      ++m_figures.nSkippedFrames;
      continue;
    }
    if (!m_bStarted) {
      // With a start of 10 s and key frames at 8, 9 and 12 s, the one at 9 s throws out the group
      // from 8 s, and the one at 12 s has the group from 9 s written before it.
      const bool bBeforeStart = timed.iPtsUs <= m_options.iStartUs;
      if (frame.bKey && bBeforeStart) {
        m_figures.nSkippedFrames += m_vLead.size();
        m_vLead.clear();
      }
      if (!frame.bKey || bBeforeStart) {
        m_vLead.emplace_back(std::move(frame), timed);
        continue;
      }
      if (!WriteLead(pError)) return false;
    }
    if (!WriteFrame(frame, timed, pError)) return false;
  }
  return true;
}

bool Remuxer::WriteLead(std::string* pError) {
  m_bStarted = true;
  for (const auto& lead : m_vLead) {
    if (!WriteFrame(lead.first, lead.second, pError)) return false;
  }
  m_vLead.clear();
  return true;
}

bool Remuxer::WriteFrame(const ParsedFrame& frame, const TimedFrame& timed, std::string* pError) {
  if (m_iOriginUs < 0) {
    m_iOriginUs =
        m_options.eOrigin == RemuxOptions::Origin::kFirstFrame ? timed.iPtsUs : timed.iDtsUs;
    m_figures.iWidth = frame.iWidth;
    m_figures.iHeight = frame.iHeight;
  }
  if (!m_pMuxer->Write(frame, timed.iPtsUs - m_iOriginUs, timed.iDtsUs - m_iOriginUs,
                       timed.iDurationUs, pError)) {
    return false;
  }
  ++m_figures.nFrames;
  // Frames come in decoding order, so the first one written need not be the earliest shown, nor
  // the last one the latest to end.
  if (m_figures.iFirstPtsUs < 0 || timed.iPtsUs < m_figures.iFirstPtsUs) {
    m_figures.iFirstPtsUs = timed.iPtsUs;
  }
  m_figures.iEndUs = std::max(m_figures.iEndUs, timed.iPtsUs + timed.iDurationUs);
  return true;
}

}  // namespace tool
}  // namespace quarnel
