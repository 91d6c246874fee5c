/*
 * Turns a bit rate into a repeating pattern of one large and many smaller frames, and feeds it to
 * a write channel from a thread. The constructor fixes the frame interval and both sizes, Start
 * launches Run, and Join waits for it. The counters are atomic and can be read during the feed,
 * but the vector of call times belongs to the thread until Join returns.
 */
#include "paced_channel.h"

#include <algorithm>
#include <limits>

namespace quarnel {
namespace bench {

namespace {

constexpr uint32_t kCameraFramesPerSecond = 25;
constexpr uint32_t kGopSeconds = 2;
constexpr uint64_t kIFrameWeight = 8;  // an I-frame against one other frame
// Streams faster than any camera come in more pieces a second rather than
// in pieces that would fill a block each; their I-frames flatten first.
constexpr uint64_t kLargestMeanFrame = 128 * 1024;
constexpr uint64_t kLargestIFrame = 512 * 1024;
constexpr unsigned int kVideoType = 1;

uint32_t FramesPerSecond(uint64_t nBytesPerSecond) {
  // Rounds up, so that the mean frame stays within the limit: 4,000,000 bytes a second need 31
  // frames, while 500,000 stay at 25.
  return static_cast<uint32_t>(std::max<uint64_t>(
      kCameraFramesPerSecond, (nBytesPerSecond + kLargestMeanFrame - 1) / kLargestMeanFrame));
}

}  // namespace

PacedChannel::PacedChannel(COrvQuarnel* pService, HWCHANNEL hChannel, uint32_t uBitsPerSecond,
                           uint32_t uPhaseBytes)
    : m_pService(pService), m_hChannel(hChannel), m_uPhaseBytes(uPhaseBytes) {
  const uint64_t nBytesPerSecond = uBitsPerSecond / 8;
  const uint32_t nFramesPerSecond = FramesPerSecond(nBytesPerSecond);
  m_tFrame = Clock::duration(std::chrono::seconds(1)) / nFramesPerSecond;
  // One group of pictures lasts 2 s and carries the rate's bytes for 2 s.
  m_nGopFrames = kGopSeconds * nFramesPerSecond;
  const uint64_t nGopBytes = nBytesPerSecond * kGopSeconds;
  uint64_t nWeight = kIFrameWeight;
  // Lowers the I-frame's weight until it fits. At 4,000,000 bytes a second a group has 62 frames
  // and 8,000,000 bytes; weight 5 gives 606,060 bytes, too many, and weight 4 gives 492,304.
  while (nWeight > 1 && nGopBytes / (m_nGopFrames - 1 + nWeight) * nWeight > kLargestIFrame) {
    --nWeight;
  }
  m_uFrameBytes = static_cast<uint32_t>(nGopBytes / (m_nGopFrames - 1 + nWeight));
  m_uIFrameBytes = static_cast<uint32_t>(m_uFrameBytes * nWeight);
}

PacedChannel::~PacedChannel() { Join(); }

uint32_t PacedChannel::LargestInput() const { return std::max(m_uIFrameBytes, m_uPhaseBytes); }

void PacedChannel::Start(Clock::time_point tStart, Clock::time_point tEnd,
                         unsigned char* pSource) {
  // Reserved before the thread starts, so that growing the vector does not disturb the timed loop.
  // Ten seconds at 40 ms a frame reserve 251 entries.
  m_vCallNanos.reserve(static_cast<size_t>((tEnd - tStart) / m_tFrame) + 1);
  m_thread = std::thread([this, tStart, tEnd, pSource] { Run(tStart, tEnd, pSource); });
}

void PacedChannel::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void PacedChannel::Run(Clock::time_point tStart, Clock::time_point tEnd,
                       unsigned char* pSource) {
  if (m_uPhaseBytes != 0) {
    m_pService->InputWirteChannel(m_hChannel, pSource, m_uPhaseBytes, kVideoType);
  }
  Clock::time_point tNext = tStart;
  // Each due time follows from the one before, not from when the call ended, so a delay does not
  // shift the later frames: overdue ones go out at once until the feed has caught up.
  for (uint32_t iFrame = 0; tNext < tEnd; ++iFrame, tNext += m_tFrame) {
    std::this_thread::sleep_until(tNext);
    const Clock::time_point tCall = Clock::now();
    if (tCall > tNext + m_tFrame) ++m_nLateFrames;
    const uint32_t uBytes = iFrame % m_nGopFrames == 0 ? m_uIFrameBytes : m_uFrameBytes;
    const int iTaken = m_pService->InputWirteChannel(m_hChannel, pSource, uBytes, kVideoType);
    const int64_t nNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - tCall).count();
    // A call longer than about 4.29 s is stored as the largest 32-bit value instead of wrapping to
    // a small one.
    m_vCallNanos.push_back(static_cast<uint32_t>(
        std::min<int64_t>(nNanos, std::numeric_limits<uint32_t>::max())));
    if (iTaken) {
      m_nBytesTaken += uBytes;
    } else {
      m_nBytesRefused += uBytes;
    }
  }
}

}  // namespace bench
}  // namespace quarnel
