/*
 * Builds a new index front to back: one header, then one entry for each block of the volume.
 * WriteFreshIndex refills a single buffer through FillFreshEntries, so memory stays within about 1
 * MiB however many tracks there are. Nothing here seeks, syncs or closes: the caller positions
 * iFile and still owns it afterwards.
 */
#include "maintenance/index_writer.h"

#include <cstring>

#include "log/CLogService.h"
#include "platform/env.h"
#include "store/volume_layout.h"

namespace quarnel {

namespace {

// Entries per write: one system call per MiB instead of one per entry.
constexpr uint32_t kEntriesPerChunk = (1u << 20) / kBlockHeadSize;

// A short write counts as a failure; the rest is not retried.
bool WriteAll(int iFile, const void* pBuf, uint32_t nBuf) {
  return qplat::FileWrite(iFile, pBuf, nBuf) == static_cast<int32_t>(nBuf);
}

}  // namespace

void FillFreshHead(INDEX_HEAD* pHead, uint32_t nTracks) {
  memset(pHead, 0, sizeof(*pHead));
  pHead->dwTrackCount = nTracks;
  pHead->dwBlocksPerTrack = kBlocksPerTrack;
  pHead->bClosed = 1;
  pHead->bHasData = 0;
  pHead->dwWritePos = kNoWritePos;
  pHead->dwCurTrack = 0;
}

void FillFreshEntries(BLOCK_HEAD* pEntries, uint32_t nFirst, uint32_t nCount) {
  // The buffer still holds the previous chunk, so fields not set below must be cleared.
  memset(pEntries, 0, sizeof(BLOCK_HEAD) * nCount);
  for (uint32_t i = 0; i < nCount; ++i) {
    BLOCK_HEAD& entry = pEntries[i];
    uint32_t nBlock = nFirst + i;
    entry.cDisk = kUnwrittenDisk;
    entry.BlockID = nBlock;
    // The block's place within its track, not the track's number: with 64 blocks per track, block
    // 130 gets 130 & 63 = 2. The mask needs a power of two.
    entry.dwTrackNo = nBlock & (kBlocksPerTrack - 1);
    entry.byDataType = kUnwrittenDataType;
    entry.dwID = kNoChannel;
    entry.dwMark3 = kMark3;
  }
}

bool WriteFreshIndex(int iFile, const char* pszPath, uint32_t nTracks) {
  INDEX_HEAD head;
  FillFreshHead(&head, nTracks);
  if (!WriteAll(iFile, &head, sizeof(head))) {
    WriteLog(&g_oLogService, "FormatDisk------_write(%s) indexHeader fail", pszPath);
    return false;
  }

  const uint32_t nEntries = nTracks * kBlocksPerTrack;
  const uint32_t nChunk = nEntries < kEntriesPerChunk ? nEntries : kEntriesPerChunk;
  auto* pChunk = static_cast<BLOCK_HEAD*>(qplat::MemAlloc(sizeof(BLOCK_HEAD) * nChunk));
  if (pChunk == nullptr) {
    WriteLog(&g_oLogService, "FormatDisk------MemAlloc(%u) fail, index(%s) not written",
             static_cast<uint32_t>(sizeof(BLOCK_HEAD) * nChunk), pszPath);
    return false;
  }
  bool bOK = true;
  for (uint32_t nFirst = 0; nFirst < nEntries; nFirst += nChunk) {
    uint32_t nCount = nEntries - nFirst < nChunk ? nEntries - nFirst : nChunk;
    FillFreshEntries(pChunk, nFirst, nCount);
    if (!WriteAll(iFile, pChunk, static_cast<uint32_t>(sizeof(BLOCK_HEAD) * nCount))) {
      WriteLog(&g_oLogService, "FormatDisk------_write(%s) index fail", pszPath);
      bOK = false;
      // Leaves the loop rather than the function, so that the buffer is freed. The header and
      // earlier chunks stay in the file.
      break;
    }
  }
  qplat::MemFree(pChunk);
  return bOK;
}

}  // namespace quarnel
