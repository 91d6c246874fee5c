/*
 * Feeds one write channel from its own thread, with frame sizes derived from the bit rate and
 * frame times from a fixed schedule. Start launches the loop, which adds to the taken, refused and
 * late counters until the end time; Join waits for it. The task object and node are only borrowed,
 * so both must outlive the thread.
 */
#include "paced_channel.h"

#include <vector>

#include "write/CWTasks.h"

namespace quarnel {

namespace {

constexpr uint32_t kFramesPerSecond = 25;
constexpr uint32_t kGopFrames = 50;
constexpr uint32_t kIFrameWeight = 8;  // an I-frame against one other frame
constexpr uint32_t kVideoType = 1;

}  // namespace

PacedChannel::PacedChannel(CWTasks* pTasks, CWriteNode* pNode, uint32_t uBitsPerSecond,
                           std::chrono::steady_clock::duration tPhase)
    : m_pTasks(pTasks), m_pNode(pNode), m_uBitsPerSecond(uBitsPerSecond), m_tPhase(tPhase) {}

// Destroying a std::thread that is still joinable ends the program, and the loop uses this
// object's members. The wait can last until the run's end time.
PacedChannel::~PacedChannel() { Join(); }

uint32_t PacedChannel::FrameBytes(uint32_t uBitsPerSecond, uint32_t iFrame) {
  // One GOP of 50 frames lasts 2 s and carries the rate's bytes for 2 s.
  const uint64_t nGopBytes = static_cast<uint64_t>(uBitsPerSecond) / 8 * kGopFrames / kFramesPerSecond;
  // The I-frame takes 8 units and the other 49 frames one each, 57 in all. At 8,000,000 bit/s a
  // GOP is 2,000,000 bytes, giving frames of 35,087 bytes and an I-frame of 280,696; the remaining
  // 41 bytes are dropped.
  const uint64_t nUnit = nGopBytes / (kGopFrames - 1 + kIFrameWeight);
  return static_cast<uint32_t>(iFrame % kGopFrames == 0 ? nUnit * kIFrameWeight : nUnit);
}

void PacedChannel::Start(std::chrono::steady_clock::time_point tStart,
                         std::chrono::steady_clock::time_point tEnd) {
  // An earlier run must be joined first, since assigning over a joinable thread ends the program.
  m_thread = std::thread([this, tStart, tEnd] { Run(tStart, tEnd); });
}

void PacedChannel::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void PacedChannel::Run(std::chrono::steady_clock::time_point tStart,
                       std::chrono::steady_clock::time_point tEnd) {
  const std::chrono::steady_clock::duration tFrame =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)) /
      kFramesPerSecond;
  // Frame 0 is an I-frame, the largest size, so this buffer covers every later frame.
  std::vector<uint8_t> vFrame(FrameBytes(m_uBitsPerSecond, 0), 0x47);
  std::chrono::steady_clock::time_point tNext = tStart + m_tPhase;
  // The next time is counted from the schedule, not from now, so after a slow call the overdue
  // frames follow without sleeping and the average rate holds.
  for (uint32_t iFrame = 0; tNext < tEnd; ++iFrame, tNext += tFrame) {
    std::this_thread::sleep_until(tNext);
    if (std::chrono::steady_clock::now() > tNext + tFrame) ++m_nLateFrames;
    const uint32_t uBytes = FrameBytes(m_uBitsPerSecond, iFrame);
    if (m_pTasks->fnInputWirteChannel(m_pNode, vFrame.data(), uBytes, kVideoType)) {
      m_nBytesTaken += uBytes;
    } else {
      m_nBytesRefused += uBytes;
    }
  }
}

}  // namespace quarnel
