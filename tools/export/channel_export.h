// One channel's range remuxed into a clip: the codec found from the first
// block that can be read, then every block through the remuxer. Shared by
// quarnel export and the web view's streams and downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/channel_reader.h"
#include "tools/export/annexb_frames.h"
#include "tools/export/clip_muxer.h"
#include "tools/export/remuxer.h"

namespace quarnel {
namespace tool {

struct ExportFigures {
  uint64_t nBlocks = 0;      // read and remuxed
  uint64_t nBytes = 0;       // their payload
  uint64_t nReadErrors = 0;  // blocks that could not be read, left out
  bool bStopped = false;
  RemuxFigures remux;
};

class ChannelExport {
 public:
  using StopTest = std::function<bool()>;
  using Progress = std::function<void(uint64_t nBytesRead)>;

  // eCodec kUnknown: found from the stream.
  ChannelExport(ChannelReader* pReader, VideoCodec eCodec, const RemuxOptions& options);

  // Reads up to the first block that can be read. False with a reason when
  // the range holds none, or its codec cannot be told.
  bool Begin(const StopTest& fnStop, std::string* pError);
  VideoCodec Codec() const { return m_eCodec; }

  // REQUIRES: Begin succeeded; pMuxer is open for Codec().
  bool Run(ClipMuxer* pMuxer, const StopTest& fnStop, const Progress& fnProgress,
           std::string* pError);
  const ExportFigures& Figures() const { return m_figures; }
  // Local epoch microseconds of the clip's time 0, once its first frame is
  // written; -1 before.
  int64_t OriginUs() const { return m_iOriginUs; }

 private:
  ChannelReader* m_pReader;
  VideoCodec m_eCodec;
  RemuxOptions m_options;
  int64_t m_iOriginUs = -1;
  ExportFigures m_figures;
};

}  // namespace tool
}  // namespace quarnel
