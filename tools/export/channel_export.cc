/*
 * Drives the blocks of a channel reader through a Remuxer into a muxer and keeps count on the way.
 * Begin skips unreadable blocks and settles the codec, leaving the first good block in the
 * reader's buffer. Run starts with that block before it asks for another, so the reader must not
 * be moved between the two calls.
 */
#include "tools/export/channel_export.h"

namespace quarnel {
namespace tool {

ChannelExport::ChannelExport(ChannelReader* pReader, VideoCodec eCodec,
                             const RemuxOptions& options)
    : m_pReader(pReader), m_eCodec(eCodec), m_options(options) {}

bool ChannelExport::Begin(const StopTest& fnStop, std::string* pError) {
  for (;;) {
    const ChannelReader::Result eResult = m_pReader->Next(fnStop);
    if (eResult == ChannelReader::Result::kStopped) {
      m_figures.bStopped = true;
      *pError = "stopped";
      return false;
    }
    if (eResult == ChannelReader::Result::kEnd) {
      *pError = "nothing that can be read is recorded in the range";
      return false;
    }
    if (eResult == ChannelReader::Result::kUnreadable) {
      ++m_figures.nReadErrors;
      ReportUnreadable(m_pReader->Info());
      continue;
    }
    break;
  }
  if (m_eCodec == VideoCodec::kUnknown) {
    // Only the first readable block is probed. A codec given to the constructor skips this.
    m_eCodec = DetectCodec(m_pReader->Data(), m_pReader->Info().dwBuffLength);
    if (m_eCodec == VideoCodec::kUnknown) {
      *pError = "the stream is neither H.264 nor H.265 in Annex B form (or give --codec)";
      return false;
    }
  }
  return true;
}

bool ChannelExport::Run(ClipMuxer* pMuxer, const StopTest& fnStop, const Progress& fnProgress,
                        std::string* pError) {
  Remuxer remuxer(pMuxer, m_eCodec, m_options);
  // The first block was read by Begin and is still in the reader's buffer.
  bool bHaveBlock = true;
  for (;;) {
    if (bHaveBlock) {
      ++m_figures.nBlocks;
      m_figures.nBytes += m_pReader->Info().dwBuffLength;
      // Failing here leaves without Finish, so the remuxer's own figures are not taken over.
      if (!remuxer.AddBlock(m_pReader->Data(), m_pReader->Info(), pError)) return false;
      // Updated before the progress call, so that a callback asking for OriginUs gets the current
      // value.
      m_iOriginUs = remuxer.OriginUs();
      if (fnProgress) fnProgress(m_figures.nBytes);
    }
    const ChannelReader::Result eResult = m_pReader->Next(fnStop);
    if (eResult == ChannelReader::Result::kEnd) break;
    // The test is asked again after the read, so a block that has just arrived can still be
    // dropped, uncounted.
    if (eResult == ChannelReader::Result::kStopped || (fnStop && fnStop())) {
      m_figures.bStopped = true;
      break;
    }
    bHaveBlock = eResult == ChannelReader::Result::kBlock;
    if (!bHaveBlock) {
      ++m_figures.nReadErrors;
      ReportUnreadable(m_pReader->Info());
      // The remuxer is told of the gap at its place in the block order, rather than being handed
      // the next block as if nothing were missing.
      if (!remuxer.AddHole(pError)) return false;
    }
  }
  // A stopped clip is still completed, so that what was written plays.
  const bool bFinished = remuxer.Finish(pError);
  m_figures.remux = remuxer.Figures();
  m_iOriginUs = remuxer.OriginUs();
  return bFinished;
}

}  // namespace tool
}  // namespace quarnel
