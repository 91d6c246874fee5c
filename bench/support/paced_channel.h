// One camera's stream fed into a write channel at its bit rate by a thread
// of its own, as a recorder's receive thread would: 25 frames a second, an
// I-frame eight times the size of the other frames once every 2 s, paced
// against the real clock (streams faster than any camera come in more and
// flatter pieces). Every InputWirteChannel call is timed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "COrvQuarnel.h"

namespace quarnel {
namespace bench {

class PacedChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // uPhaseBytes are put into the channel, untimed and not counted, before
  // the first frame: the camera is that far into its block.
  PacedChannel(COrvQuarnel* pService, HWCHANNEL hChannel, uint32_t uBitsPerSecond,
               uint32_t uPhaseBytes);
  ~PacedChannel();
  PacedChannel(const PacedChannel&) = delete;
  PacedChannel& operator=(const PacedChannel&) = delete;

  // The most bytes one InputWirteChannel call of this stream puts in.
  uint32_t LargestInput() const;
  // Feeds from tStart until tEnd, then returns from its thread. Every call
  // takes its bytes from pSource, at least LargestInput() long, which
  // outlives the feed: one source serves every camera, so that the figures
  // of resident memory are the service's, not hundreds of threads' copies
  // of a frame left in their heaps.
  void Start(Clock::time_point tStart, Clock::time_point tEnd, unsigned char* pSource);
  void Join();

  uint64_t BytesTaken() const { return m_nBytesTaken.load(); }
  uint64_t BytesRefused() const { return m_nBytesRefused.load(); }
  // Frames fed later than their time by more than one frame interval.
  uint64_t LateFrames() const { return m_nLateFrames.load(); }
  // Nanoseconds of each InputWirteChannel call; read after Join.
  const std::vector<uint32_t>& CallNanos() const { return m_vCallNanos; }

 private:
  void Run(Clock::time_point tStart, Clock::time_point tEnd, unsigned char* pSource);

  COrvQuarnel* const m_pService;
  const HWCHANNEL m_hChannel;
  const uint32_t m_uPhaseBytes;
  Clock::duration m_tFrame{};
  uint32_t m_nGopFrames = 0;
  uint32_t m_uFrameBytes = 0;
  uint32_t m_uIFrameBytes = 0;
  std::thread m_thread;
  std::vector<uint32_t> m_vCallNanos;
  std::atomic<uint64_t> m_nBytesTaken{0};
  std::atomic<uint64_t> m_nBytesRefused{0};
  std::atomic<uint64_t> m_nLateFrames{0};
};

}  // namespace bench
}  // namespace quarnel
