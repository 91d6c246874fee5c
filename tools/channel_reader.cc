/*
 * Plays one read channel block by block: Open obtains the handle that the other calls pass to the
 * service, and the destructor closes it. Next polls until the service delivers a block, reports
 * the end, or the caller's stop test says so. One buffer of the largest payload size is reused, so
 * a block's data holds only until the following Next.
 */
#include "tools/channel_reader.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/geometry.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

ChannelReader::ChannelReader(COrvQuarnel* pService)
    : m_pService(pService), m_vBuf(kMaxBlockPayload) {}

ChannelReader::~ChannelReader() {
  if (m_hChannel != nullptr) m_pService->CloseReadChannel(m_hChannel);
}

bool ChannelReader::Open(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo) {
  m_hChannel = m_pService->OpenReadChannel(dwID, tFrom, tTo);
  return m_hChannel != nullptr;
}

bool ChannelReader::Seek(PACKED_TIME t) { return m_pService->TimeSeek(m_hChannel, t) == 1; }

uint64_t ChannelReader::TotalBytes() const {
  TIME_TABLE_ENTRY* pTable = nullptr;
  m_pService->TimeTable(m_hChannel, &pTable);
  uint64_t nBytes = 0;
  for (const TIME_TABLE_ENTRY* p = pTable; p != nullptr; p = p->pNext) nBytes += p->dwTotalSize;
  return nBytes;
}

ChannelReader::Result ChannelReader::Next(const std::function<bool()>& fnStop) {
  for (;;) {
    const int iResult = m_pService->GetDataBlock(m_hChannel, m_vBuf.data(), &m_info);
    if (iResult == RET_END) return Result::kEnd;
    // An unreadable block does not end the playback; the caller may call Next again.
    if (iResult == RET_DATA) return m_info.dwReadError != 0 ? Result::kUnreadable : Result::kBlock;
    // Asked only when no block is ready; with an empty fnStop the wait has no limit.
    if (fnStop && fnStop()) return Result::kStopped;
    // The interface tells a host of a block on its way only by asking again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ReportUnreadable(const DATA_BLOCK_INFO& info) {
  fprintf(stderr, "quarnel: block %s - %s could not be read (overwritten or unreadable); left out\n",
          FormatTime(info.tStart).c_str(), FormatTime(info.tEnd).c_str());
}

}  // namespace tool
}  // namespace quarnel
