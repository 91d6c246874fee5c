// The records of a volume's trackindex file and of every block slot. Both
// are packed little-endian records; every field, offset and initial value is
// part of the on-disk format that one build writes and another reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/geometry.h"
#include "common/packed_time.h"
#include "common/types.h"

namespace quarnel {

#pragma pack(push, 1)

// Offset 0 of trackindex.
struct INDEX_HEAD {
  PACKED_TIME tBegin;         // oldest data still on the volume
  PACKED_TIME tEnd;           // end of the newest block
  uint32_t dwTrackCount;      // track files on the volume
  uint32_t dwBlocksPerTrack;  // always 64
  uint32_t bClosed;           // 0 while this is the volume being written
  uint32_t bHasData;          // 1 once any block was recorded
  uint32_t dwWritePos;        // next slot's offset in dwCurTrack; 0x8000000 = none
  uint32_t dwCurTrack;
};

// The first 56 bytes of every written slot, and every index entry.
struct BLOCK_HEAD {
  uint8_t cDisk;              // drive letter the block was written to
  uint8_t byReserved[3];
  uint32_t BlockID;           // block number of the slot = entry index
  uint32_t dwTrackNo;
  uint8_t byUsed;             // 1 = the slot holds a written block
  uint8_t byDataType;
  uint8_t byHeadSize;         // low 8 bits of the channel head data's size
  uint8_t bySegmentStart;     // 1 = first block after open or flush
  PACKED_TIME tStart;
  PACKED_TIME tEnd;           // = tStart for one input; all zero from older writers
  uint32_t dwID;              // channel ID
  uint32_t dwDataLength;      // payload bytes after the header
  uint32_t dwTick;            // write tick, the reader's check value
  uint32_t dwMark1;
  uint32_t dwMark2;
  uint32_t dwMark3;
};

#pragma pack(pop)

static_assert(sizeof(INDEX_HEAD) == kIndexHeadSize, "INDEX_HEAD is 40 bytes");
static_assert(offsetof(INDEX_HEAD, tBegin) == 0, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, tEnd) == 8, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, dwTrackCount) == 16, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, dwBlocksPerTrack) == 20, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, bClosed) == 24, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, bHasData) == 28, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, dwWritePos) == 32, "INDEX_HEAD layout");
static_assert(offsetof(INDEX_HEAD, dwCurTrack) == 36, "INDEX_HEAD layout");

static_assert(sizeof(BLOCK_HEAD) == kBlockHeadSize, "BLOCK_HEAD is 56 bytes");
static_assert(offsetof(BLOCK_HEAD, cDisk) == 0, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, BlockID) == 4, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwTrackNo) == 8, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, byUsed) == 12, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, byDataType) == 13, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, byHeadSize) == 14, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, bySegmentStart) == 15, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, tStart) == 16, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, tEnd) == 24, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwID) == 32, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwDataLength) == 36, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwTick) == 40, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwMark1) == 44, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwMark2) == 48, "BLOCK_HEAD layout");
static_assert(offsetof(BLOCK_HEAD, dwMark3) == 52, "BLOCK_HEAD layout");

// Where a block ends: an entry without an end (a one-input block of an
// older writer) ends where it starts.
inline const PACKED_TIME& BlockEnd(const BLOCK_HEAD& head) {
  return IsZeroTime(head.tEnd) ? head.tStart : head.tEnd;
}

// Values at formatting and at block writing.
constexpr uint32_t kNoWritePos = kTrackFileSize;
constexpr uint8_t kUnwrittenDisk = 0xFF;
constexpr uint8_t kUnwrittenDataType = 0xFF;
constexpr uint32_t kNoChannel = 0x7FFFFFFF;
constexpr uint32_t kMark1 = 0x0F0F0F0F;
constexpr uint32_t kMark2 = 0xF0F0F0F0;
constexpr uint32_t kMark3 = 0x00FF00FF;

constexpr uint32_t IndexFileSize(uint32_t dwTrackCount) {
  return kIndexHeadSize + kBlockHeadSize * dwTrackCount * kBlocksPerTrack;
}
static_assert(IndexFileSize(8) == 28712, "index of an 8-track volume");

// Formatting makes at least 8 tracks (more than 2048 MB free); block
// numbers have 24 bits.
constexpr uint32_t kMinTrackCount = 8;
constexpr uint32_t kMaxTrackCount = (1u << 24) / kBlocksPerTrack;

// Whether a header describes a volume of this layout and the index file's
// length is the one it gives. Everything that walks an index by its header
// asks this first; no product of the header's fields can wrap.
inline bool IndexGeometryValid(const INDEX_HEAD& head, int64_t nFileSize) {
  return head.dwBlocksPerTrack == kBlocksPerTrack && head.dwTrackCount >= kMinTrackCount &&
         head.dwTrackCount <= kMaxTrackCount &&
         nFileSize == static_cast<int64_t>(IndexFileSize(head.dwTrackCount));
}

// The header and entries of an in-memory trackindex. The library runs on
// little-endian machines only (x86 and x86-64), so the records are used in
// place.
inline INDEX_HEAD* IndexHead(uint8_t* pIndex) {
  return reinterpret_cast<INDEX_HEAD*>(pIndex);
}
inline const INDEX_HEAD* IndexHead(const uint8_t* pIndex) {
  return reinterpret_cast<const INDEX_HEAD*>(pIndex);
}
inline BLOCK_HEAD* IndexEntry(uint8_t* pIndex, uint32_t nBlock) {
  return reinterpret_cast<BLOCK_HEAD*>(pIndex + IndexEntryOffset(nBlock));
}
inline const BLOCK_HEAD* IndexEntry(const uint8_t* pIndex, uint32_t nBlock) {
  return reinterpret_cast<const BLOCK_HEAD*>(pIndex + IndexEntryOffset(nBlock));
}

}  // namespace quarnel
