// One camera's stream fed into a write channel at its bit rate, by a thread
// of its own: 25 frames a second, an I-frame eight times the size of the
// other frames once every 50, paced against the real clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quarnel {

class CWTasks;
class CWriteNode;

class PacedChannel {
 public:
  PacedChannel(CWTasks* pTasks, CWriteNode* pNode, uint32_t uBitsPerSecond,
               std::chrono::steady_clock::duration tPhase);
  ~PacedChannel();
  PacedChannel(const PacedChannel&) = delete;
  PacedChannel& operator=(const PacedChannel&) = delete;

  // Feeds until tEnd, then returns from its thread.
  void Start(std::chrono::steady_clock::time_point tStart,
             std::chrono::steady_clock::time_point tEnd);
  void Join();

  uint64_t BytesTaken() const { return m_nBytesTaken.load(); }
  uint64_t BytesRefused() const { return m_nBytesRefused.load(); }
  // Frames fed later than their time by more than one frame interval.
  uint64_t LateFrames() const { return m_nLateFrames.load(); }

  static uint32_t FrameBytes(uint32_t uBitsPerSecond, uint32_t iFrame);

 private:
  void Run(std::chrono::steady_clock::time_point tStart,
           std::chrono::steady_clock::time_point tEnd);

  CWTasks* const m_pTasks;
  CWriteNode* const m_pNode;
  const uint32_t m_uBitsPerSecond;
  const std::chrono::steady_clock::duration m_tPhase;
  std::thread m_thread;
  std::atomic<uint64_t> m_nBytesTaken{0};
  std::atomic<uint64_t> m_nBytesRefused{0};
  std::atomic<uint64_t> m_nLateFrames{0};
};

}  // namespace quarnel
