// Cuts an H.264 or H.265 Annex B byte stream into frames (access units)
// with libavcodec's parser, which also reads each frame's picture order
// and whether it is a key frame. Nothing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace quarnel {
namespace tool {

enum class VideoCodec { kUnknown, kH264, kH265 };

// "h264", "h265" (or "hevc"); false for anything else.
bool ParseCodecName(const std::string& strName, VideoCodec* pCodec);
const char* CodecName(VideoCodec eCodec);  // "h264", "h265"
// What libavformat's probes take the stream for: kUnknown unless it is
// H.264 or H.265 in Annex B form.
VideoCodec DetectCodec(const uint8_t* pData, size_t nData);

struct ParsedFrame {
  std::vector<uint8_t> vData;
  bool bKey = false;
  int iPictureOrder = 0;
  uint64_t nBlock = 0;  // the block the frame begins in
  int iWidth = 0;       // as the last parameter sets give it
  int iHeight = 0;
  int64_t iNominalSpacingUs = 0;  // by the stream's timing information; 0: none
};

class AnnexBFrames {
 public:
  AnnexBFrames() = default;
  ~AnnexBFrames();
  AnnexBFrames(const AnnexBFrames&) = delete;
  AnnexBFrames& operator=(const AnnexBFrames&) = delete;

  bool Open(VideoCodec eCodec);
  // The bytes of block nBlock; frames that are complete go to pFrames.
  void Feed(const uint8_t* pData, size_t nData, uint64_t nBlock, std::vector<ParsedFrame>* pFrames);
  // The end of the bytes: the last frame goes to pFrames and the parser
  // starts afresh, as for a stream that begins anew.
  void Flush(std::vector<ParsedFrame>* pFrames);

 private:
  void Parse(const uint8_t* pData, int nData, int64_t iTag, std::vector<ParsedFrame>* pFrames);
  void Close();
  int64_t NominalSpacingUs() const;

  VideoCodec m_eCodec = VideoCodec::kUnknown;
  AVCodecParserContext* m_pParser = nullptr;
  AVCodecContext* m_pContext = nullptr;
  uint64_t m_nLastBlock = 0;
};

}  // namespace tool
}  // namespace quarnel
