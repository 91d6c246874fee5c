// A fuzzed volume under the block store: start-up (with the recovery of
// blocks written after the last write-back), queries, reads through a read
// channel as the read engine does them, time table and seek, one more block
// written, the write-back at shutdown, and a second start on the result.
//
// Input: a little-endian u32 n, n bytes of trackindex, then pieces of 1024
// bytes laid at the start of the slots of track00000 in turn (block head
// and the first payload bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_drive.h"
#include "platform/env.h"
#include "read/CReadNode.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace fuzz {
namespace {

constexpr size_t kPiece = 1024;
constexpr int kMaxChannels = 3;
constexpr int kMaxBlocksRead = 128;

void LayPieces(const uint8_t* pData, size_t nSize) {
  ClearFirstTrack();
  const int iFile = qplat::FileOpen("E:\\DVRRec\\track00000", qplat::kOpenWrite);
  for (uint32_t nSlot = 0; nSlot < kBlocksPerTrack && nSize > 0; ++nSlot) {
    const size_t n = std::min(nSize, kPiece);
    qplat::FileSeek(iFile, static_cast<int64_t>(nSlot) << kSlotShift, qplat::kSeekSet);
    qplat::FileWrite(iFile, pData, static_cast<uint32_t>(n));
    pData += n;
    nSize -= n;
  }
  qplat::FileClose(iFile);
}

// Channels named by the first entries of the fuzzed index.
std::vector<uint32_t> ChannelsOf(const uint8_t* pIndex, size_t nIndex) {
  std::vector<uint32_t> vChannels;
  for (size_t e = kIndexHeadSize; e + kBlockHeadSize <= nIndex && e < 64 * kBlockHeadSize;
       e += kBlockHeadSize) {
    const uint32_t dwID = Le32(pIndex + e + offsetof(BLOCK_HEAD, dwID));
    if (std::find(vChannels.begin(), vChannels.end(), dwID) == vChannels.end()) {
      vChannels.push_back(dwID);
    }
    if (vChannels.size() == kMaxChannels) break;
  }
  return vChannels;
}

void PlayChannel(CBlockSys* pStore, uint32_t dwChannel, const PACKED_TIME& tSeek) {
  static std::vector<uint8_t> s_vRead(kMaxBlockPayload);
  static std::vector<uint8_t> s_vHost(kMaxBlockPayload);
  static ReadBufferPool s_buffers(kMaxBlockPayload);
  CReadNode node(pStore, dwChannel, &s_buffers, PACKED_TIME{1, 1, 1, 0, 0, 0, 0},
                 PACKED_TIME{9999, 12, 31, 23, 59, 59, 0});
  TIME_TABLE_ENTRY* pTable = nullptr;
  node.fnGetTimeTable(&pTable);
  // The host walks the table and seeks to where its last segment starts.
  PACKED_TIME tLastSegment = tSeek;
  for (const TIME_TABLE_ENTRY* p = pTable; p != nullptr; p = p->pNext) tLastSegment = p->tStart;
  for (int i = 0; i < kMaxBlocksRead; ++i) {
    if (i == kMaxBlocksRead / 3) node.fnTimeSeek(tSeek);
    if (i == 2 * kMaxBlocksRead / 3) node.fnTimeSeek(tLastSegment);
    uint32_t dwBlockID = 0;
    uint32_t dwTick = 0;
    if (!node.fnGetNextBlockID(&dwBlockID, &dwTick)) break;
    uint32_t dwLength = 0;
    const int32_t iRead = pStore->ReadBlock(dwBlockID, dwTick, s_vRead.data(), &dwLength);
    node.fnUploadNewBlock(dwBlockID, s_vRead.data(), dwLength, iRead != 0 ? 1 : 0);
    DATA_BLOCK_INFO info;
    node.fnGetDataBlock(s_vHost.data(), &info);
  }
}

void WriteOneBlock(CBlockSys* pStore, uint32_t dwChannel) {
  static std::vector<uint8_t> s_vSlot(kBlockSlotSize);
  CWriteNode node(dwChannel, kMaxBlockPayload, nullptr, 0);
  const uint8_t aInput[100] = {};
  node.fnInputData(aInput, sizeof(aInput), 1);
  node.fnTakeBlock(s_vSlot.data(), 1);
  pStore->WriteBlock(s_vSlot.data());
}

}  // namespace
}  // namespace fuzz
}  // namespace quarnel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace quarnel;
  fuzz::PrepareDrive();
  if (nSize < 4) return 0;
  const size_t nIndex = std::min<size_t>(fuzz::Le32(pData), nSize - 4);
  const uint8_t* pIndex = pData + 4;
  fuzz::PutVolumeFile("trackindex", pIndex, nIndex);
  fuzz::LayPieces(pIndex + nIndex, nSize - 4 - nIndex);

  const uint32_t aDisks[1] = {fuzz::kFuzzDisk};
  {
    CBlockSys store;
    if (!store.StartUp(aDisks, 1)) return 0;
    const std::vector<uint32_t> vChannels = fuzz::ChannelsOf(pIndex, nIndex);
    PACKED_TIME tSeek = {};
    if (nIndex >= kIndexHeadSize + sizeof(PACKED_TIME)) {
      memcpy(&tSeek, pIndex + kIndexHeadSize + offsetof(BLOCK_HEAD, tStart), sizeof(tSeek));
    }
    for (uint32_t dwChannel : vChannels) fuzz::PlayChannel(&store, dwChannel, tSeek);
    fuzz::WriteOneBlock(&store, vChannels.empty() ? 1 : vChannels[0]);
    if (!vChannels.empty()) fuzz::PlayChannel(&store, vChannels[0], tSeek);
    store.ShutDown();
  }
  CBlockSys store;
  if (store.StartUp(aDisks, 1)) store.ShutDown();
  return 0;
}
