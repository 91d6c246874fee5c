// What a channel's hand-over of a finished 2 MB block costs the camera's
// thread, which does it under the write queue's lock: copying the block into
// a queue slot against exchanging the channel's buffer for a free one. With
// cameras that finish their blocks together, every hand-over waits for the
// ones before it, so the figure is multiplied by the cameras of a burst.
//
//   handover_bench [--blocks N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/geometry.h"
#include "platform/env.h"
#include "write/CWriteNode.h"
#include "write/block_queue.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSlotBytes = kMaxBlockPayload + kBlockHeadSize;
constexpr uint32_t kQueueBlocks = 32;
constexpr uint32_t kBurstCameras = 64;

// Fills the node's block nearly full, as a camera's inputs would.
void FillBlock(CWriteNode* pNode, const std::vector<uint8_t>& vFrame) {
  while (pNode->fnInputData(vFrame.data(), static_cast<uint32_t>(vFrame.size()), 0)) {
  }
}

template <typename HandOver>
double MicrosPerHandOver(uint32_t nBlocks, CWriteNode* pNode, const std::vector<uint8_t>& vFrame,
                         HandOver fnHandOver) {
  double dSeconds = 0;
  for (uint32_t i = 0; i < nBlocks; ++i) {
    FillBlock(pNode, vFrame);
    const Clock::time_point t0 = Clock::now();
    fnHandOver();
    dSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return dSeconds * 1e6 / nBlocks;
}

int Run(uint32_t nBlocks) {
  const std::vector<uint8_t> vFrame(40000, 0x5A);
  CWriteNode node(1, kMaxBlockPayload, nullptr, 0);
  CBlockQueue queue;
  if (!node.IsUsable() || queue.Allocate(kQueueBlocks, kQueueBlocks, kSlotBytes) == 0) {
    std::fprintf(stderr, "handover_bench: no memory for the buffers\n");
    return 1;
  }
  // The slot the block is copied to, or the buffer it travels in, is then
  // written to the disk and freed: the queue turns round.
  const double dCopy = MicrosPerHandOver(nBlocks, &node, vFrame, [&] {
    uint8_t* pSlot = queue.TakeFree();
    node.fnTakeBlock(pSlot, 0);
    queue.Push(pSlot);
    queue.PopFront();
  });
  const double dSwap = MicrosPerHandOver(nBlocks, &node, vFrame, [&] {
    queue.Push(node.fnSwapBlock(queue.TakeFree(), 0));
    queue.PopFront();
  });
  std::printf("hand-over of a 2 MB block, %u blocks, %u buffers in turn (warm cache)\n", nBlocks,
              kQueueBlocks);
  std::printf("  copy into a queue slot (plain memcpy)   %8.1f us\n", dCopy);
  std::printf("  exchange of buffers                     %8.3f us\n", dSwap);
  std::printf("  last of %u cameras finishing together   %8.1f us copying, %.1f us exchanging\n",
              kBurstCameras, dCopy * kBurstCameras, dSwap * kBurstCameras);
  return 0;
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  uint32_t nBlocks = 500;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
      nBlocks = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: handover_bench [--blocks N]\n");
      return 2;
    }
  }
  if (nBlocks == 0) nBlocks = 1;
  return quarnel::Run(nBlocks);
}
