// A set of cameras recorded at once through the service's write channels,
// each by its own paced thread, and what became of their blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bench_os.h"
#include "bench_service.h"

namespace quarnel {
namespace bench {

struct Stream {
  uint32_t uBitsPerSecond = 0;
  // Data already in the camera's block when the run begins: where in its
  // block the camera stands.
  uint32_t uPhaseBytes = 0;
};

// Every camera at one rate, all started at the same moment: they finish
// their blocks together, the hardest case for the write queue.
std::vector<Stream> SameStartStreams(uint32_t nCameras, double dBytesPerSecond);
// Rates of 1, 2, 4 and 8 parts drawn at random, each camera at a random
// point of its block.
std::vector<Stream> MixedStreams(uint32_t nCameras, double dBytesPerSecond, uint32_t uSeed);

struct CallTimes {
  uint64_t nCalls = 0;
  double dP999Ms = 0;
  double dMaxMs = 0;
};

struct RecordingResult {
  uint32_t nOpened = 0;       // channels that could be opened
  double dOfferedMBs = 0;     // fed after the phase data, over the run's time
  uint32_t nLost = 0;         // GetLostDataCount during the recording
  uint64_t nRefusedBytes = 0; // inputs InputWirteChannel refused
  uint64_t nLateFrames = 0;   // frames fed more than a frame late
  CallTimes calls;            // InputWirteChannel
  ResidentMemory memoryOpen;  // with every channel open, before feeding
  double dCloseSeconds = 0;   // CloseWriteChannel of all channels
  uint64_t nDirtyStart = 0;   // page cache bytes to be written, before and after
  uint64_t nDirtyEnd = 0;
};

// Opens one channel per stream (IDs from dwFirstID on), feeds them for
// dSeconds, closes them. fnProgress, when
// given, is called on this thread every dProgressSeconds with the time fed.
RecordingResult Record(BenchService* pService, const std::vector<Stream>& vStreams,
                       double dSeconds, uint32_t dwFirstID,
                       const std::function<void(double)>& fnProgress = nullptr,
                       double dProgressSeconds = 0);

}  // namespace bench
}  // namespace quarnel
