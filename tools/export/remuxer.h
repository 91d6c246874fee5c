// Turns a channel's blocks into a clip: the stream is cut into frames, each
// frame is timed from its block's recorded span, frames before the first key
// frame (and after a block that could not be read, until the next one) are
// left out, and the rest go to the muxer in decoding order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "COrvQuarnel.h"
#include "tools/export/annexb_frames.h"
#include "tools/export/clip_muxer.h"
#include "tools/export/frame_timing.h"

namespace quarnel {
namespace tool {

struct RemuxFigures {
  uint64_t nFrames = 0;         // written
  uint64_t nSkippedFrames = 0;  // before a key frame, or leading pictures
  int64_t iFirstPtsUs = -1;     // local epoch microseconds of the first frame presented
  int64_t iEndUs = -1;          // where the last frame's display ends
  int iWidth = 0;
  int iHeight = 0;
};

struct RemuxOptions {
  enum class Origin {
    kFirstFrame,   // the clip's time 0 is when its first frame is shown
    kFirstDecode,  // time 0 is when its first frame is decoded: no time is
                   // below 0, as a stream's first fragment wants
  };
  Origin eOrigin = Origin::kFirstFrame;
  // Local epoch microseconds, 0 for none: the clip begins with the last
  // key frame at or before iStartUs and ends before the first key frame at
  // or after iEndUs.
  int64_t iStartUs = 0;
  int64_t iEndUs = 0;
};

class Remuxer {
 public:
  // REQUIRES: eCodec is known and pMuxer is open.
  Remuxer(ClipMuxer* pMuxer, VideoCodec eCodec, const RemuxOptions& options);

  // The payload of the next block in time order, the channel head first.
  bool AddBlock(const uint8_t* pPayload, const DATA_BLOCK_INFO& info, std::string* pError);
  // The next block could not be read: a hole in the stream and in time.
  bool AddHole(std::string* pError);
  bool Finish(std::string* pError);
  const RemuxFigures& Figures() const { return m_figures; }
  // Local epoch microseconds of the clip's time 0; -1 until it is known.
  int64_t OriginUs() const { return m_iOriginUs; }

 private:
  struct PendingBlock {
    uint64_t nBlock = 0;
    int64_t iStartSeconds = 0;
    int64_t iEndSeconds = 0;
    std::vector<ParsedFrame> vFrames;
  };
  void TakeFrames(std::vector<ParsedFrame>* pFrames);
  // Times the frames of every block that is complete and whose follower is
  // known; bAll: the last block too, as one that nothing follows.
  bool TimeCompleteBlocks(bool bAll, std::string* pError);
  bool TimeBlock(PendingBlock* pBlock, int64_t iNextStartSeconds, std::string* pError);
  bool WriteTimed(const std::vector<TimedFrame>& vTimed, std::string* pError);
  bool WriteFrame(const ParsedFrame& frame, const TimedFrame& timed, std::string* pError);
  bool WriteLead(std::string* pError);

  ClipMuxer* m_pMuxer;
  RemuxOptions m_options;
  AnnexBFrames m_frames;
  SlotClock m_clock;
  PresentationOrder m_order;
  std::deque<PendingBlock> m_qBlocks;
  // A block whose frames the parser may still hand out is not complete.
  uint64_t m_nNextBlock = 0;
  uint64_t m_nNewestTagged = 0;
  bool m_bFeedHead = true;
  // Leading frames are left out until a key frame; then those presented
  // before it (open-GOP leading pictures) too.
  bool m_bWaitForKey = true;
  uint64_t m_nEpoch = 0;
  int m_iHighestOrder = 0;
  uint64_t m_nLowestKey = 0;
  uint64_t m_nSequence = 0;
  std::deque<ParsedFrame> m_qOrdered;  // pushed, waiting for their times
  int64_t m_iOriginUs = -1;
  // The group of pictures that may hold the start, until a later key frame
  // shows whether it does.
  std::vector<std::pair<ParsedFrame, TimedFrame>> m_vLead;
  bool m_bStarted = false;
  bool m_bEnded = false;
  RemuxFigures m_figures;
};

}  // namespace tool
}  // namespace quarnel
