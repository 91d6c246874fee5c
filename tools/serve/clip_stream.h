// One channel's range remuxed to fragmented MP4 for the web view: a live
// stream for the video element, a byte range of the same stream, or a clip
// to download. The bytes depend on the range alone, so a range request is
// answered from the same stream as the first request was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/channel_reader.h"
#include "tools/export/channel_export.h"
#include "tools/serve/archive.h"
#include "tools/serve/stream_limiter.h"

namespace quarnel {
namespace tool {

class ClipStream {
 public:
  ClipStream(std::shared_ptr<const ArchiveSnapshot> pSnapshot,
             std::unique_ptr<StreamLimiter::Slot> pSlot);

  // Opens the range and reads up to its first block. False with an HTTP
  // status and the reason.
  bool Begin(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo, int* pStatus, std::string* pError);
  // The stream's bytes from nSkip on, at most nLimit of them (0: all), to
  // fnSink. False when the sink refused (the client went away) or the
  // stream failed.
  bool Run(const ClipMuxer::Sink& fnSink, uint64_t nSkip, uint64_t nLimit, std::string* pError);
  // Stops at the first frame written and gives its local epoch time in
  // microseconds: the time the stream's time 0 stands for.
  bool LocateOrigin(int64_t* pOriginUs, std::string* pError);
  // Bytes the stream produced (skipped ones included).
  uint64_t Produced() const { return m_nProduced; }

 private:
  std::shared_ptr<const ArchiveSnapshot> m_pSnapshot;
  std::unique_ptr<StreamLimiter::Slot> m_pSlot;
  ChannelReader m_reader;
  std::unique_ptr<ChannelExport> m_pExport;
  uint64_t m_nProduced = 0;
};

}  // namespace tool
}  // namespace quarnel
