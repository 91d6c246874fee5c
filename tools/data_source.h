// Where a recorded channel's data comes from, and what a playback is
// compared with: a file, standard input, or generated data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quarnel {
namespace tool {

class DataSource {
 public:
  virtual ~DataSource() = default;
  // Fills up to nBuf bytes with the next input; 0 at the end of the data.
  virtual uint32_t Next(uint8_t* pBuf, uint32_t nBuf) = 0;
  // The bit rate the source runs at in real time, 0 when it has none.
  virtual uint64_t BitRate() const = 0;
};

// "synthetic:RATE", "-" (standard input) or a file path. nChunk is the input
// size for files and standard input; generated data comes in frames of a
// 25 fps stream of its rate (a key frame five times larger every 50), unless
// nChunk is given. nFileRate is the real-time rate of a file or stdin.
std::unique_ptr<DataSource> OpenSource(const std::string& strSpec, uint32_t dwChannel,
                                       uint32_t nChunk, uint64_t nFileRate,
                                       std::string* pError);

}  // namespace tool
}  // namespace quarnel
