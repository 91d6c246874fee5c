/*
 * Turns stream bytes into ParsedFrame records. Feed hands the bytes to Parse, which runs
 * libavcodec's parser until the input is used up; the parser keeps an unfinished frame between
 * calls, so a frame may span several blocks. Block numbers go through the parser as timestamps and
 * come back with the frame that began there. Open must succeed before Feed or Flush, because Parse
 * uses the parser and its context unchecked. DetectCodec stands apart and needs no open object.
 */
#include "tools/export/annexb_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <climits>
#include <cstring>

namespace quarnel {
namespace tool {

namespace {

AVCodecID CodecId(VideoCodec eCodec) {
  return eCodec == VideoCodec::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
}

}  // namespace

bool ParseCodecName(const std::string& strName, VideoCodec* pCodec) {
  if (strName == "h264") {
    *pCodec = VideoCodec::kH264;
  } else if (strName == "h265" || strName == "hevc") {
    *pCodec = VideoCodec::kH265;
  } else {
    return false;
  }
  return true;
}

const char* CodecName(VideoCodec eCodec) {
  switch (eCodec) {
    case VideoCodec::kH264: return "h264";
    case VideoCodec::kH265: return "h265";
    case VideoCodec::kUnknown: break;
  }
  return "unknown";
}

VideoCodec DetectCodec(const uint8_t* pData, size_t nData) {
  // The probes read a little past the end; they get zeros there.
  constexpr size_t kMaxProbe = 1 << 20;
  const size_t nProbe = nData < kMaxProbe ? nData : kMaxProbe;
  std::vector<uint8_t> vBuf(nProbe + AVPROBE_PADDING_SIZE, 0);
  std::memcpy(vBuf.data(), pData, nProbe);
  AVProbeData probe = {};
  probe.filename = "";
  probe.buf = vBuf.data();
  probe.buf_size = static_cast<int>(nProbe);
  int iScore = 0;
  // The leading bytes alone decide, at most 1 MiB of them. Only the name of the best match counts;
  // its score is not weighed.
  const AVInputFormat* pFormat = av_probe_input_format3(&probe, 1, &iScore);
  if (pFormat == nullptr) return VideoCodec::kUnknown;
  if (std::strcmp(pFormat->name, "h264") == 0) return VideoCodec::kH264;
  if (std::strcmp(pFormat->name, "hevc") == 0) return VideoCodec::kH265;
  return VideoCodec::kUnknown;
}

AnnexBFrames::~AnnexBFrames() { Close(); }

// Also works on a closed or half-opened object, which Open and the destructor rely on.
// avcodec_free_context clears its pointer itself, av_parser_close does not.
void AnnexBFrames::Close() {
  if (m_pParser != nullptr) av_parser_close(m_pParser);
  m_pParser = nullptr;
  avcodec_free_context(&m_pContext);
}

bool AnnexBFrames::Open(VideoCodec eCodec) {
  Close();
  m_eCodec = eCodec;
  m_pParser = av_parser_init(CodecId(eCodec));
  m_pContext = avcodec_alloc_context3(nullptr);
  return m_pParser != nullptr && m_pContext != nullptr;
}

void AnnexBFrames::Feed(const uint8_t* pData, size_t nData, uint64_t nBlock,
                        std::vector<ParsedFrame>* pFrames) {
  // The parser takes int lengths; blocks are far smaller.
  while (nData > 0) {
    const int nStep = nData > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(nData);
    Parse(pData, nStep, static_cast<int64_t>(nBlock), pFrames);
    pData += nStep;
    nData -= static_cast<size_t>(nStep);
  }
}

void AnnexBFrames::Flush(std::vector<ParsedFrame>* pFrames) {
  // An empty input tells the parser that the stream ends, which releases the frame it still holds.
  // Reopening then drops the parameter sets it has remembered.
  Parse(nullptr, 0, AV_NOPTS_VALUE, pFrames);
  Open(m_eCodec);
}

// With a framerate of 50/1, H.264 gives 2 * 1 * 1000000 / 50 = 40000 us; H.265 gets the same from
// 25/1.
int64_t AnnexBFrames::NominalSpacingUs() const {
  const AVRational rate = m_pContext->framerate;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // H.264's timing information counts fields: two ticks make a frame.
  const int64_t iTicksPerFrame = m_eCodec == VideoCodec::kH264 ? 2 : 1;
  return iTicksPerFrame * rate.den * 1000000LL / rate.num;
}

void AnnexBFrames::Parse(const uint8_t* pData, int nData, int64_t iTag,
                         std::vector<ParsedFrame>* pFrames) {
  const bool bFlush = nData == 0;
  while (nData > 0 || bFlush) {
    uint8_t* pFrame = nullptr;
    int nFrame = 0;
    const int nUsed = av_parser_parse2(m_pParser, m_pContext, &pFrame, &nFrame, pData, nData, iTag,
                                       iTag, 0);
    // Neither bytes used nor a frame returned means no progress, and going on would loop for ever.
    // Zero bytes used is fine when a frame came out: the same input is then offered again.
    if (nUsed < 0 || (nUsed == 0 && nFrame == 0 && !bFlush)) return;
    pData += nUsed;
    nData -= nUsed;
    if (nFrame > 0) {
      // The parser names the input a frame began in once, with its first
      // frame; the frames after it began in the same input.
      if (m_pParser->pts != AV_NOPTS_VALUE) m_nLastBlock = static_cast<uint64_t>(m_pParser->pts);
      ParsedFrame frame;
      // Copied at once, because the parser's buffer is only good until its next call.
      frame.vData.assign(pFrame, pFrame + nFrame);
      // The parser may also leave this at -1 for unknown; such a frame does not count as a key
      // frame.
      frame.bKey = m_pParser->key_frame == 1;
      frame.iPictureOrder = m_pParser->output_picture_number;
      frame.nBlock = m_nLastBlock;
      frame.iWidth = m_pParser->width;
      frame.iHeight = m_pParser->height;
      frame.iNominalSpacingUs = NominalSpacingUs();
      pFrames->push_back(std::move(frame));
    }
    if (bFlush && nFrame == 0) return;
  }
}

}  // namespace tool
}  // namespace quarnel
