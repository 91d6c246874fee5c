/*
 * Opens a recording input from its spec and hands out its bytes piece by piece through Next. A
 * source either reads a stdio stream or computes bytes from a state seeded with the channel
 * number. Generated data has no end, while a stream ends once fread returns nothing. Neither kind
 * waits between pieces: BitRate just reports the rate the source was opened with.
 */
#include "tools/data_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

constexpr uint32_t kFramesPerSecond = 25;
constexpr uint32_t kKeyFrameInterval = 50;

class FileSource : public DataSource {
 public:
  FileSource(std::FILE* pFile, bool bOwned, uint32_t nChunk, uint64_t nRate)
      : m_pFile(pFile), m_bOwned(bOwned), m_nChunk(nChunk), m_nRate(nRate) {}
  // Standard input comes in as not owned, so it stays open after the source is gone.
  ~FileSource() override {
    if (m_bOwned) std::fclose(m_pFile);
  }
  uint32_t Next(uint8_t* pBuf, uint32_t nBuf) override {
    return static_cast<uint32_t>(std::fread(pBuf, 1, std::min(nBuf, m_nChunk), m_pFile));
  }
  uint64_t BitRate() const override { return m_nRate; }

 private:
  std::FILE* m_pFile;
  bool m_bOwned;
  uint32_t m_nChunk;
  uint64_t m_nRate;
};

// The same bytes for the same channel every time, so that a playback can be
// checked without keeping what was recorded.
class SyntheticSource : public DataSource {
 public:
  SyntheticSource(uint32_t dwChannel, uint64_t nRate, uint32_t nChunk)
      : m_nState(0x9E3779B97F4A7C15ull ^ dwChannel), m_nRate(nRate), m_nChunk(nChunk) {}
  uint32_t Next(uint8_t* pBuf, uint32_t nBuf) override {
    uint32_t nFrame = m_nChunk;
    if (nFrame == 0) {
      // For 4000000 bit/s: 4000000 / 8 / 25 = 20000 bytes a frame on average and a unit of 20000 *
      // 50 / 54 = 18518. That makes a key frame of 92590 bytes and 49 frames of 18518, about
      // 1000000 bytes in 50 frames.
      const uint64_t nAverage = std::max<uint64_t>(m_nRate / 8 / kFramesPerSecond, 1);
      // Key frame of 5 units, 49 frames of 1 unit: the average stays the rate.
      const uint64_t nUnit = nAverage * kKeyFrameInterval / (kKeyFrameInterval + 4);
      nFrame = static_cast<uint32_t>(m_nFrame++ % kKeyFrameInterval == 0 ? nUnit * 5 : nUnit);
    }
    // At least one byte even at tiny rates, since 0 would read as the end of the data. A frame
    // larger than nBuf is cut to it, and the next call starts a new frame.
    nFrame = std::min(std::max<uint32_t>(nFrame, 1), nBuf);
    for (uint32_t i = 0; i < nFrame; ++i) pBuf[i] = NextByte();
    return nFrame;
  }
  uint64_t BitRate() const override { return m_nRate; }

 private:
  uint8_t NextByte() {
    // A 64-bit word yields eight bytes, lowest first. What is left of it carries over to the next
    // call, so the byte sequence does not depend on how the reads are sized.
    if (m_nLeft == 0) {
      // splitmix64
      m_nState += 0x9E3779B97F4A7C15ull;
      uint64_t z = m_nState;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      m_nWord = z ^ (z >> 31);
      m_nLeft = 8;
    }
    const uint8_t byValue = static_cast<uint8_t>(m_nWord);
    m_nWord >>= 8;
    --m_nLeft;
    return byValue;
  }

  uint64_t m_nState;
  uint64_t m_nRate;
  uint32_t m_nChunk;
  uint64_t m_nFrame = 0;
  uint64_t m_nWord = 0;
  int m_nLeft = 0;
};

}  // namespace

std::unique_ptr<DataSource> OpenSource(const std::string& strSpec, uint32_t dwChannel,
                                       uint32_t nChunk, uint64_t nFileRate,
                                       std::string* pError) {
  const std::string strSynthetic = "synthetic:";
  if (strSpec.compare(0, strSynthetic.size(), strSynthetic) == 0) {
    uint64_t nRate = 0;
    if (!ParseRate(strSpec.substr(strSynthetic.size()), &nRate)) {
      *pError = "bad rate in '" + strSpec + "' (for example synthetic:4M)";
      return nullptr;
    }
    return std::make_unique<SyntheticSource>(dwChannel, nRate, nChunk);
  }
  const uint32_t nInput = nChunk != 0 ? nChunk : 65536;
  if (strSpec == "-") return std::make_unique<FileSource>(stdin, false, nInput, nFileRate);
  std::FILE* pFile = std::fopen(strSpec.c_str(), "rb");
  if (pFile == nullptr) {
    *pError = "cannot open '" + strSpec + "': " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FileSource>(pFile, true, nInput, nFileRate);
}

}  // namespace tool
}  // namespace quarnel
