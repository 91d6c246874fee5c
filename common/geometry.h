// Fixed geometry of a volume and the block ID that names a block across
// volumes.
#pragma once

#include <cstdint>

namespace quarnel {

constexpr uint32_t kTrackFileSize = 0x8000000;   // 128 MB per track file
constexpr uint32_t kBlockSlotSize = 0x200000;    // 2 MB per block slot
constexpr uint32_t kBlocksPerTrack = 64;
constexpr uint32_t kLastSlotOffset = kTrackFileSize - kBlockSlotSize;
constexpr int kSlotShift = 21;                   // slot = offset >> 21
constexpr uint32_t kBlockHeadSize = 56;
constexpr uint32_t kIndexHeadSize = 40;
constexpr uint32_t kMaxBlockPayload = kBlockSlotSize - kBlockHeadSize;  // 0x1FFFC8

// Per-disk tables of the engine and the maintenance jobs, indexed by disk
// number or position.
constexpr int kDiskSlots = 30;
// Highest usable disk number: drive Z:.
constexpr uint32_t kHighestDiskNumber = 23;

constexpr char LetterOfDisk(uint32_t nDisk) {
  return static_cast<char>('C' + nDisk);
}
// A letter before 'C' gives a number beyond kHighestDiskNumber.
constexpr uint32_t DiskOfLetter(char cLetter) {
  return static_cast<uint32_t>(cLetter - 'C');
}

// Drive letter in bits 24..31, block number on its disk in bits 0..23.
constexpr uint32_t MakeBlockId(char cLetter, uint32_t nBlock) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(cLetter)) << 24) |
         (nBlock & 0xFFFFFFu);
}
constexpr char LetterOfBlockId(uint32_t dwBlockID) {
  return static_cast<char>(dwBlockID >> 24);
}
constexpr uint32_t NumberOfBlockId(uint32_t dwBlockID) {
  return dwBlockID & 0xFFFFFFu;
}

// Byte offset of the index entry of a block number in trackindex.
constexpr uint32_t IndexEntryOffset(uint32_t nBlock) {
  return kIndexHeadSize + kBlockHeadSize * nBlock;
}

static_assert(kMaxBlockPayload == 0x1FFFC8, "payload room of one slot");
static_assert(MakeBlockId('E', 197) == 0x450000C5u, "block ID layout");

}  // namespace quarnel
