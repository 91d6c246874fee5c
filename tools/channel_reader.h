// A read channel's blocks in time order, as the commands that play back
// consume them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "COrvQuarnel.h"

namespace quarnel {
namespace tool {

class ChannelReader {
 public:
  enum class Result {
    kBlock,       // Data() and Info() hold the next block
    kUnreadable,  // Info() names a block that could not be read (overwritten)
    kEnd,
    kStopped,     // the stop test said so while waiting
  };

  explicit ChannelReader(COrvQuarnel* pService);
  ~ChannelReader();
  ChannelReader(const ChannelReader&) = delete;
  ChannelReader& operator=(const ChannelReader&) = delete;

  bool Open(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo);
  // False when t lies outside the opened range or nothing is stored.
  bool Seek(PACKED_TIME t);
  // Bytes the opened range holds, by its time table.
  uint64_t TotalBytes() const;
  // REQUIRES: Open succeeded. fnStop is asked while the block is on its way.
  Result Next(const std::function<bool()>& fnStop);
  const uint8_t* Data() const { return m_vBuf.data(); }
  const DATA_BLOCK_INFO& Info() const { return m_info; }

 private:
  COrvQuarnel* m_pService;
  HRCHANNEL m_hChannel = nullptr;
  std::vector<uint8_t> m_vBuf;
  DATA_BLOCK_INFO m_info = {};
};

// Tells the operator on stderr that a block is left out.
void ReportUnreadable(const DATA_BLOCK_INFO& info);

}  // namespace tool
}  // namespace quarnel
