/*
 * Feeds one channel's range through a ChannelExport into a fragmented muxer whose output goes to a
 * callback. Begin has to succeed before Run or LocateOrigin, as it creates the export they use.
 * Run cuts the wanted window out of the bytes as they appear; LocateOrigin throws the bytes away
 * and keeps only the first frame's time.
 */
#include "tools/serve/clip_stream.h"

#include <algorithm>

#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

// Members are destroyed in reverse order, so the export and the reader go before the slot and the
// snapshot whose service the reader uses.
ClipStream::ClipStream(std::shared_ptr<const ArchiveSnapshot> pSnapshot,
                       std::unique_ptr<StreamLimiter::Slot> pSlot)
    : m_pSnapshot(std::move(pSnapshot)),
      m_pSlot(std::move(pSlot)),
      m_reader(m_pSnapshot->service.Get()) {}

bool ClipStream::Begin(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo, int* pStatus,
                       std::string* pError) {
  if (!m_reader.Open(dwID, tFrom, tTo)) {
    *pStatus = 503;
    *pError = "the read channel could not be opened";
    return false;
  }
  RemuxOptions options;
  // A stream's first fragment holds no time below 0.
  options.eOrigin = RemuxOptions::Origin::kFirstDecode;
  options.iStartUs = TimeToEpochMs(tFrom) * 1000;
  options.iEndUs = TimeToEpochMs(tTo) * 1000;
  m_pExport = std::make_unique<ChannelExport>(&m_reader, VideoCodec::kUnknown, options);
  if (!m_pExport->Begin(nullptr, pError)) {
    *pStatus = 404;
    return false;
  }
  return true;
}

bool ClipStream::Run(const ClipMuxer::Sink& fnSink, uint64_t nSkip, uint64_t nLimit,
                     std::string* pError) {
  bool bLimitReached = false;
  const ClipMuxer::Sink fnWindow = [&](const uint8_t* pData, size_t nData) {
    const uint64_t nAt = m_nProduced;
    m_nProduced += nData;
    if (m_nProduced <= nSkip) return true;
    // With nSkip 1000 and nLimit 500, a 300-byte block at 900 loses its first 100 bytes and sends
    // 200; a 400-byte block after it sends 300 and fills the window.
    const size_t nFrom = nAt < nSkip ? static_cast<size_t>(nSkip - nAt) : 0;
    size_t nTake = nData - nFrom;
    if (nLimit > 0) {
      const uint64_t nSent = nAt + nFrom - nSkip;
      nTake = static_cast<size_t>(std::min<uint64_t>(nTake, nLimit - nSent));
      bLimitReached = nSent + nTake >= nLimit;
    }
    // The window is full: the stream ends here, as if the client had gone.
    return fnSink(pData + nFrom, nTake) && !bLimitReached;
  };
  ClipMuxer muxer;
  if (!muxer.OpenFragmented(fnWindow, m_pExport->Codec(), pError)) return false;
  const bool bDone = m_pExport->Run(&muxer, nullptr, nullptr, pError);
  // Filling the window makes the callback return false to stop the export, so bLimitReached turns
  // that stop into success.
  return bDone || bLimitReached;
}

bool ClipStream::LocateOrigin(int64_t* pOriginUs, std::string* pError) {
  ClipMuxer muxer;
  if (!muxer.OpenFragmented([](const uint8_t*, size_t) { return true; }, m_pExport->Codec(),
                            pError)) {
    return false;
  }
  const ChannelExport* pExport = m_pExport.get();
  // Run's result is not used: a negative OriginUs is what tells that no frame was reached.
  m_pExport->Run(&muxer, [pExport] { return pExport->OriginUs() >= 0; }, nullptr, pError);
  *pOriginUs = m_pExport->OriginUs();
  if (*pOriginUs < 0) {
    *pError = "no frame can be shown from that time";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
