/*
 * Wraps one video stream in a container with libavformat. OpenFile or OpenFragmented sets up the
 * format and its output, but the header waits for the first Write, since the picture size and
 * parameter sets come from that frame. Write then passes frames on in the order given, and Finish
 * adds the trailer. A failed open leaves its partial state in place for the destructor to release.
 */
#include "tools/export/clip_muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace quarnel {
namespace tool {

namespace {

constexpr AVRational kMicrosecond = {1, 1000000};
constexpr int kSinkBufferSize = 1 << 16;

// Letter case is ignored for strText only, so pszEnd must be lower case: "CLIP.MP4" matches
// ".mp4".
bool EndsWith(const std::string& strText, const char* pszEnd) {
  const size_t nEnd = std::strlen(pszEnd);
  if (strText.size() < nEnd) return false;
  for (size_t i = 0; i < nEnd; ++i) {
    char c = strText[strText.size() - nEnd + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != pszEnd[i]) return false;
  }
  return true;
}

// libavformat calls this with the address of m_fnSink. A sink that returns false becomes a write
// error, which then comes back from the libavformat call that was writing.
extern "C" int WriteToSink(void* pOpaque, uint8_t* pData, int nData) {
  const ClipMuxer::Sink& fnSink = *static_cast<const ClipMuxer::Sink*>(pOpaque);
  return fnSink(pData, static_cast<size_t>(nData)) ? nData : AVERROR(EPIPE);
}

// The parameter sets that open a key frame, as the container's head.
bool ExtractHead(const ParsedFrame& frame, AVCodecID eCodecId, std::vector<uint8_t>* pHead) {
  // This filter finds the parameter sets inside the frame and attaches them to the packet as side
  // data.
  const AVBitStreamFilter* pFilter = av_bsf_get_by_name("extract_extradata");
  AVBSFContext* pContext = nullptr;
  if (pFilter == nullptr || av_bsf_alloc(pFilter, &pContext) < 0) return false;
  // The codec must be set before av_bsf_init, which checks it against what the filter supports.
  pContext->par_in->codec_id = eCodecId;
  AVPacket* pPacket = av_packet_alloc();
  bool bFound = false;
  if (pPacket != nullptr && av_bsf_init(pContext) >= 0 &&
      av_new_packet(pPacket, static_cast<int>(frame.vData.size())) >= 0) {
    std::memcpy(pPacket->data, frame.vData.data(), frame.vData.size());
    // Sending moves the contents into the filter and leaves the packet blank, so the same one can
    // receive the result.
    if (av_bsf_send_packet(pContext, pPacket) >= 0 && av_bsf_receive_packet(pContext, pPacket) >= 0) {
      size_t nSide = 0;
      const uint8_t* pSide = av_packet_get_side_data(pPacket, AV_PKT_DATA_NEW_EXTRADATA, &nSide);
      if (pSide != nullptr && nSide > 0) {
        // Copied because the side data goes away with the packet below.
        pHead->assign(pSide, pSide + nSide);
        bFound = true;
      }
    }
  }
  av_packet_free(&pPacket);
  av_bsf_free(&pContext);
  return bFound;
}

}  // namespace

std::string AvErrorText(int iError) {
  char szText[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(iError, szText, sizeof szText);
  return szText;
}

bool ClipMuxer::FormatOfPath(const std::string& strPath, std::string* pFormat) {
  if (EndsWith(strPath, ".mp4")) {
    *pFormat = "mp4";
  } else if (EndsWith(strPath, ".mkv")) {
    *pFormat = "matroska";
  } else if (EndsWith(strPath, ".ts")) {
    *pFormat = "mpegts";
  } else {
    return false;
  }
  return true;
}

ClipMuxer::~ClipMuxer() { Close(); }

void ClipMuxer::Close() {
  if (m_pFormat != nullptr) {
    // A file opened by avio_open is closed here. The sink's context was not opened that way and is
    // freed separately, after the format that points to it.
    if (m_pSinkIo == nullptr && m_pFormat->pb != nullptr) avio_closep(&m_pFormat->pb);
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
  }
  if (m_pSinkIo != nullptr) {
    // The buffer is taken from the context, not from the pointer first allocated, because
    // libavformat may have replaced it. avio_context_free does not free it.
    av_freep(&m_pSinkIo->buffer);
    avio_context_free(&m_pSinkIo);
  }
  // The stream belonged to the format context and went with it.
  m_pStream = nullptr;
}

bool ClipMuxer::Open(const char* pszFormat, const std::string& strPath, VideoCodec eCodec,
                     std::string* pError) {
  m_eCodec = eCodec;
  m_strFormat = pszFormat;
  const int iResult = avformat_alloc_output_context2(&m_pFormat, nullptr, pszFormat,
                                                     strPath.empty() ? nullptr : strPath.c_str());
  if (iResult < 0 || m_pFormat == nullptr) {
    *pError = std::string("libavformat has no ") + pszFormat + " muxer: " + AvErrorText(iResult);
    return false;
  }
  m_pStream = avformat_new_stream(m_pFormat, nullptr);
  if (m_pStream == nullptr) {
    *pError = "libavformat could not add a stream";
    return false;
  }
  // Only a wish: avformat_write_header may replace it with a time base that suits the container.
  m_pStream->time_base = kMicrosecond;
  AVCodecParameters* pParameters = m_pStream->codecpar;
  pParameters->codec_type = AVMEDIA_TYPE_VIDEO;
  pParameters->codec_id = eCodec == VideoCodec::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  return true;
}

bool ClipMuxer::OpenFile(const std::string& strPath, VideoCodec eCodec, std::string* pError) {
  std::string strFormat;
  if (!FormatOfPath(strPath, &strFormat)) {
    *pError = "'" + strPath + "': the name must end in .mp4, .mkv or .ts";
    return false;
  }
  if (!Open(strFormat.c_str(), strPath, eCodec, pError)) return false;
  // This creates the file, or empties one that exists, before any frame has been seen.
  const int iResult = avio_open(&m_pFormat->pb, strPath.c_str(), AVIO_FLAG_WRITE);
  if (iResult < 0) {
    *pError = "cannot write '" + strPath + "': " + AvErrorText(iResult);
    return false;
  }
  return true;
}

bool ClipMuxer::OpenFragmented(Sink fnSink, VideoCodec eCodec, std::string* pError) {
  if (!Open("mp4", std::string(), eCodec, pError)) return false;
  // Moved into the member before its address is taken below; the callback uses that address for as
  // long as the context lives.
  m_fnSink = std::move(fnSink);
  m_bFragmented = true;
  auto* pBuffer = static_cast<unsigned char*>(av_malloc(kSinkBufferSize));
  m_pSinkIo = pBuffer != nullptr ? avio_alloc_context(pBuffer, kSinkBufferSize, 1, &m_fnSink,
                                                      nullptr, WriteToSink, nullptr)
                                 : nullptr;
  if (m_pSinkIo == nullptr) {
    av_free(pBuffer);
    *pError = "libavformat could not make an output buffer";
    return false;
  }
  // Bytes given to the sink cannot be taken back, so the muxer must not seek to patch earlier
  // ones.
  m_pSinkIo->seekable = 0;
  m_pFormat->pb = m_pSinkIo;
  // Marks pb as the caller's, so that libavformat does not close it.
  m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

bool ClipMuxer::WriteHeader(const ParsedFrame& frame, std::string* pError) {
  AVCodecParameters* pParameters = m_pStream->codecpar;
  pParameters->width = frame.iWidth;
  pParameters->height = frame.iHeight;
  std::vector<uint8_t> vHead;
  if (ExtractHead(frame, pParameters->codec_id, &vHead)) {
    // libavformat frees this along with the stream, so it must come from its own allocator, and
    // readers expect zeroed padding after the data. When no parameter sets are found the header is
    // tried without any.
    pParameters->extradata =
        static_cast<uint8_t*>(av_mallocz(vHead.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (pParameters->extradata == nullptr) {
      *pError = "out of memory for the stream head";
      return false;
    }
    std::memcpy(pParameters->extradata, vHead.data(), vHead.size());
    pParameters->extradata_size = static_cast<int>(vHead.size());
  }
  AVDictionary* pOptions = nullptr;
  if (m_bFragmented) {
    // Playable while it is written: a fragment begins at every key frame.
    av_dict_set(&pOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  }
  const int iResult = avformat_write_header(m_pFormat, &pOptions);
  // avformat_write_header leaves the options it did not recognise in the dictionary, so it is
  // freed on success and failure alike.
  av_dict_free(&pOptions);
  if (iResult < 0) {
    *pError = "the " + m_strFormat + " head could not be written: " + AvErrorText(iResult);
    return false;
  }
  m_bHeaderWritten = true;
  return true;
}

bool ClipMuxer::Write(const ParsedFrame& frame, int64_t iPtsUs, int64_t iDtsUs,
                      int64_t iDurationUs, std::string* pError) {
  if (!m_bHeaderWritten && !WriteHeader(frame, pError)) return false;
  AVPacket* pPacket = av_packet_alloc();
  if (pPacket == nullptr || av_new_packet(pPacket, static_cast<int>(frame.vData.size())) < 0) {
    av_packet_free(&pPacket);
    *pError = "out of memory for a frame";
    return false;
  }
  std::memcpy(pPacket->data, frame.vData.data(), frame.vData.size());
  pPacket->stream_index = m_pStream->index;
  // The time base is read after the header is written, when it is final. MPEG-TS uses 1/90000, so
  // 40000 us becomes 3600 ticks; Matroska's usual 1/1000 makes it 40.
  pPacket->pts = av_rescale_q(iPtsUs, kMicrosecond, m_pStream->time_base);
  pPacket->dts = av_rescale_q(iDtsUs, kMicrosecond, m_pStream->time_base);
  pPacket->duration = av_rescale_q(iDurationUs, kMicrosecond, m_pStream->time_base);
  if (frame.bKey) pPacket->flags |= AV_PKT_FLAG_KEY;
  // With a single stream there is nothing to interleave, so the packet goes straight to the muxer.
  // Callers must supply decode times in rising order. The call does not take the packet over,
  // hence the free that follows.
  const int iResult = av_write_frame(m_pFormat, pPacket);
  av_packet_free(&pPacket);
  if (iResult < 0) {
    *pError = "a frame could not be written: " + AvErrorText(iResult);
    return false;
  }
  return true;
}

bool ClipMuxer::Finish(std::string* pError) {
  // Only the first call does the work; later ones return true whatever its outcome was.
  if (m_bFinished) return true;
  m_bFinished = true;
  // A trailer may only follow a written header.
  if (!m_bHeaderWritten) {
    *pError = "no key frame was found: nothing to write";
    return false;
  }
  int iResult = av_write_trailer(m_pFormat);
  if (iResult >= 0 && m_pFormat->pb != nullptr) {
    // Output may still sit in the buffer after the trailer. Flushing first brings a late write
    // failure, such as a full disk, into pb->error.
    avio_flush(m_pFormat->pb);
    iResult = m_pFormat->pb->error;
  }
  if (iResult < 0) {
    *pError = "the " + m_strFormat + " file could not be completed: " + AvErrorText(iResult);
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
