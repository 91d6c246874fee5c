// Puts frames into a container through libavformat as they are, without
// re-encoding: MP4, Matroska or MPEG-TS chosen by a file's name, or
// fragmented MP4 handed to a byte sink (a download or a live stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/export/annexb_frames.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace quarnel {
namespace tool {

class ClipMuxer {
 public:
  // Takes the next bytes of a fragmented stream; false ends the stream.
  using Sink = std::function<bool(const uint8_t* pData, size_t nData)>;

  ClipMuxer() = default;
  ~ClipMuxer();
  ClipMuxer(const ClipMuxer&) = delete;
  ClipMuxer& operator=(const ClipMuxer&) = delete;

  // "mp4", "mkv" or "ts" by the path's ending; false for any other.
  static bool FormatOfPath(const std::string& strPath, std::string* pFormat);

  bool OpenFile(const std::string& strPath, VideoCodec eCodec, std::string* pError);
  bool OpenFragmented(Sink fnSink, VideoCodec eCodec, std::string* pError);
  // Times are microseconds from the clip's origin. The first frame must be
  // a key frame: its parameter sets become the stream's head, written once.
  bool Write(const ParsedFrame& frame, int64_t iPtsUs, int64_t iDtsUs, int64_t iDurationUs,
             std::string* pError);
  // Writes the trailer; false when the container could not be completed.
  bool Finish(std::string* pError);

 private:
  bool Open(const char* pszFormat, const std::string& strPath, VideoCodec eCodec,
            std::string* pError);
  bool WriteHeader(const ParsedFrame& frame, std::string* pError);
  void Close();

  AVFormatContext* m_pFormat = nullptr;
  AVStream* m_pStream = nullptr;
  AVIOContext* m_pSinkIo = nullptr;
  Sink m_fnSink;
  VideoCodec m_eCodec = VideoCodec::kUnknown;
  std::string m_strFormat;
  bool m_bFragmented = false;
  bool m_bHeaderWritten = false;
  bool m_bFinished = false;
};

// libavformat's text for an error code.
std::string AvErrorText(int iError);

}  // namespace tool
}  // namespace quarnel
