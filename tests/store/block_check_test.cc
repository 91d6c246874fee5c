// The check value over a block's head and payload.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/block_check.h"
#include "store/block_hash.h"

namespace quarnel {
namespace testing {
namespace {

// Builds blocks in memory, stamps a check value into the three reserved bytes of the head, and
// tests what verification says of them. StampedBlock supplies each test with a filled, stamped
// block; the tests then verify it as it is, or change the head or payload first and expect another
// verdict. Good, bad and unchecked are told apart, and the stamped bytes are pinned to a fixed
// number because stored blocks depend on them.
struct Block {
  BLOCK_HEAD head = {};
  std::vector<uint8_t> vPayload;
};

Block StampedBlock(uint32_t nLength) {
  Block block;
  block.head.cDisk = 'E';
  block.head.BlockID = 197;
  block.head.dwTrackNo = 3;
  block.head.byUsed = 1;
  block.head.dwID = 9;
  block.head.dwDataLength = nLength;
  block.head.dwTick = 123456;
  block.head.dwMark1 = kMark1;
  block.head.dwMark2 = kMark2;
  block.head.dwMark3 = kMark3;
  block.vPayload.resize(nLength);
  // Bytes run 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4.
  for (uint32_t i = 0; i < nLength; ++i) block.vPayload[i] = static_cast<uint8_t>(i * 7 + 1);
  // Stamping comes last because the check covers the head fields and payload set above; a later
  // change to either would make the block verify as bad.
  StampBlockCheck(&block.head, block.vPayload.data());
  return block;
}

TEST(BlockCheck, StampedBlocksVerifyAndKeepEveryOtherField) {
  // Length 0 leaves the vector empty, so data() may be null and both calls must cope with that.
  for (uint32_t nLength : {0u, 1u, 4096u, kMaxBlockPayload}) {
    Block block = StampedBlock(nLength);
    EXPECT_EQ(VerifyBlockCheck(block.head, block.vPayload.data()), BlockCheck::kGood) << nLength;
    Block unstamped = block;
    std::memset(unstamped.head.byReserved, 0, 3);
    Block restamped = unstamped;
    StampBlockCheck(&restamped.head, restamped.vPayload.data());
    EXPECT_EQ(std::memcmp(&restamped.head, &block.head, sizeof(BLOCK_HEAD)), 0)
        << "a stamp depends on nothing but the fields and payload";
    EXPECT_NE(std::memcmp(block.head.byReserved, "\0\0\0", 3), 0) << "zero means unchecked";
    std::memcpy(unstamped.head.byReserved, block.head.byReserved, 3);
    EXPECT_EQ(std::memcmp(&unstamped.head, &block.head, sizeof(BLOCK_HEAD)), 0);
  }
}

// The check bytes are part of the volume format: every build, whatever vector
// unit hashes, must stamp the same ones.
TEST(BlockCheck, EveryVectorUnitGivesTheSameCheckBytes) {
  const Block block = StampedBlock(kMaxBlockPayload);
  // Lowest byte first: 132, 66 and 96 give 132 + 66 * 256 + 96 * 65536 = 6308484.
  const uint32_t nCheck = block.head.byReserved[0] | block.head.byReserved[1] << 8 |
                          block.head.byReserved[2] << 16;
  EXPECT_EQ(nCheck, 6308484u);
  // The fixed number above is tested on every processor; only the direct comparison needs AVX2
  // instructions.
  if (!ProcessorHasAvx2()) return;
  // Lengths on either side of the hash's short and long paths.
  for (size_t nBytes : {0u, 1u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 4096u, 100001u}) {
    EXPECT_EQ(BlockHashAvx2(block.vPayload.data(), nBytes, 7),
              BlockHashBaseline(block.vPayload.data(), nBytes, 7))
        << nBytes;
  }
}

TEST(BlockCheck, AnyChangedByteOfHeadOrPayloadIsBad) {
  const struct {
    const char* pszWhat;
    std::function<void(Block*)> fnDamage;
  } kCases[] = {
      {"first payload byte", [](Block* p) { p->vPayload[0] ^= 0x01; }},
      {"last payload byte", [](Block* p) { p->vPayload.back() ^= 0x80; }},
      {"payload zeroed from 4 KB on (torn)",
       [](Block* p) { std::fill(p->vPayload.begin() + 4096, p->vPayload.end(), 0); }},
      {"tick", [](Block* p) { p->head.dwTick += 1; }},
      {"channel", [](Block* p) { p->head.dwID = 10; }},
      {"start time", [](Block* p) { p->head.tStart.bySecond = 1; }},
      {"marker", [](Block* p) { p->head.dwMark3 = 0; }},
      {"shorter length", [](Block* p) { p->head.dwDataLength -= 1; }},
      {"check byte", [](Block* p) { p->head.byReserved[2] ^= 0x10; }},
  };
  for (const auto& oCase : kCases) {
    // A fresh block per case keeps damage from adding up, and 64 KB leaves bytes beyond the 4 KB
    // tear.
    Block block = StampedBlock(64 * 1024);
    oCase.fnDamage(&block);
    EXPECT_EQ(VerifyBlockCheck(block.head, block.vPayload.data()), BlockCheck::kBad)
        << oCase.pszWhat;
  }
}

TEST(BlockCheck, ZeroBytesAreUncheckedAndOverlongLengthsBad) {
  Block block = StampedBlock(100);
  std::memset(block.head.byReserved, 0, 3);
  EXPECT_EQ(VerifyBlockCheck(block.head, block.vPayload.data()), BlockCheck::kUnchecked);
  // Stamped anew, since the zeroed check bytes would still mean unchecked.
  block = StampedBlock(100);
  block.head.dwDataLength = 0xFFFFFFFF;
  // The payload is not read: a hostile length must not walk past the buffer.
  EXPECT_EQ(VerifyBlockCheck(block.head, block.vPayload.data()), BlockCheck::kBad);
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
