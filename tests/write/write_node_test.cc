// The write channel's block building, on its own: header fields, the room
// rules at both ends of a block, hand-over and the allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/env.h"
#include "store/volume_layout.h"
#include "tests/support/log_capture.h"
#include "write/CWriteNode.h"

namespace quarnel {
namespace {

using testing::LogCapture;

constexpr uint32_t kCapacity = kMaxBlockPayload;

const BLOCK_HEAD& Header(const CWriteNode& node) {
  return *reinterpret_cast<const BLOCK_HEAD*>(node.m_pBlock);
}

uint32_t Used(const CWriteNode& node) {
  return static_cast<uint32_t>(node.m_pWrite - node.m_pBlock);
}

bool SameTime(const PACKED_TIME& t, const qplat::LocalTime& l) {
  return t.wYear == l.wYear && t.byMonth == l.byMonth && t.byDay == l.byDay &&
         t.byHour == l.byHour && t.byMinute == l.byMinute && t.bySecond == l.bySecond &&
         t.byReserved == 0;
}

bool IsZero(const PACKED_TIME& t) {
  static const PACKED_TIME kZero = {};
  return std::memcmp(&t, &kZero, sizeof t) == 0;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t byFill) { return std::vector<uint8_t>(n, byFill); }

class WriteNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tStart.wYear = 2024;
    m_tStart.byMonth = 3;
    m_tStart.byDay = 9;
    m_tStart.byHour = 23;
    m_tStart.byMinute = 59;
    m_tStart.bySecond = 58;
    qplat::test::UseFakeClock(1000, m_tStart);
  }
  void TearDown() override {
    qplat::test::ClearFaults();
    qplat::test::UseRealClock();
  }

  qplat::LocalTime m_tStart;
};

TEST_F(WriteNodeTest, FirstInputBuildsHeaderAndAppendStampsEnd) {
  const std::vector<uint8_t> vHead = Bytes(40, 0xAB);
  CWriteNode node(77, kCapacity, vHead.data(), static_cast<uint32_t>(vHead.size()));
  ASSERT_TRUE(node.IsUsable());
  EXPECT_TRUE(node.IsEmpty());

  const std::vector<uint8_t> vFirst = Bytes(1000, 0x11);
  ASSERT_EQ(1, node.fnInputData(vFirst.data(), 1000, 0x105));
  const BLOCK_HEAD& head = Header(node);
  EXPECT_EQ(77u, head.dwID);
  EXPECT_EQ(0x05, head.byDataType);
  EXPECT_EQ(40, head.byHeadSize);
  EXPECT_EQ(1, head.bySegmentStart);
  EXPECT_TRUE(SameTime(head.tStart, m_tStart));
  // One input: the block ends where it starts, never without an end.
  EXPECT_TRUE(SameTime(head.tEnd, m_tStart));
  EXPECT_FALSE(IsZero(head.tEnd));
  EXPECT_EQ(0, head.tEnd.byReserved);
  EXPECT_EQ(1040u, head.dwDataLength);
  EXPECT_EQ(0, head.cDisk);
  EXPECT_EQ(0u, head.BlockID);
  EXPECT_EQ(0u, head.dwTick);
  EXPECT_EQ(0u, node.m_bFirst);
  EXPECT_EQ(0, std::memcmp(node.m_pBlock + kBlockHeadSize, vHead.data(), 40));
  EXPECT_EQ(0, std::memcmp(node.m_pBlock + kBlockHeadSize + 40, vFirst.data(), 1000));

  qplat::test::AdvanceClock(3000);  // crosses midnight into the next day
  const qplat::LocalTime tLater = qplat::GetLocalTime();
  const std::vector<uint8_t> vSecond = Bytes(500, 0x22);
  ASSERT_EQ(1, node.fnInputData(vSecond.data(), 500, 0x105));
  EXPECT_TRUE(SameTime(head.tStart, m_tStart));
  EXPECT_TRUE(SameTime(head.tEnd, tLater));
  EXPECT_EQ(1540u, head.dwDataLength);
  EXPECT_EQ(kBlockHeadSize + 1540u, Used(node));
  EXPECT_EQ(0, std::memcmp(node.m_pBlock + kBlockHeadSize + 1040, vSecond.data(), 500));
}

TEST_F(WriteNodeTest, InputOfAnotherTypeLeavesBlockUnchanged) {
  CWriteNode node(1, kCapacity, nullptr, 0);
  const std::vector<uint8_t> vData = Bytes(300, 0x33);
  ASSERT_EQ(1, node.fnInputData(vData.data(), 300, 1));
  const std::vector<uint8_t> vBefore(node.m_pBlock, node.m_pWrite);
  LogCapture log;
  EXPECT_EQ(0, node.fnInputData(vData.data(), 300, 2));
  EXPECT_EQ(vBefore, std::vector<uint8_t>(node.m_pBlock, node.m_pWrite));
  EXPECT_EQ(1u, node.m_dwType);
  EXPECT_TRUE(log.Lines().empty());
}

struct RoomCase {
  uint32_t uHeadSize;
  uint32_t uFirst;   // length of the first input
  uint32_t uAppend;  // length of the second input
  bool bFirstTaken;
  bool bAppendTaken;
};

class WriteNodeRoomTest : public WriteNodeTest,
                          public ::testing::WithParamInterface<RoomCase> {};

// A first input may fill the payload room less the head data; an append
// must keep header, payload and input together within the capacity.
TEST_P(WriteNodeRoomTest, TakesExactlyWhatFits) {
  const RoomCase& c = GetParam();
  const std::vector<uint8_t> vHead = Bytes(c.uHeadSize, 0x5A);
  CWriteNode node(5, kCapacity, vHead.data(), c.uHeadSize);
  ASSERT_TRUE(node.IsUsable());
  // A refused length is never read, so a huge one needs no buffer of its
  // size; a zero length still needs a buffer.
  const std::vector<uint8_t> vFirst = Bytes(std::min(c.uFirst, kCapacity) + 1, 0x01);
  ASSERT_EQ(c.bFirstTaken ? 1 : 0, node.fnInputData(vFirst.data(), c.uFirst, 0));
  if (!c.bFirstTaken) {
    EXPECT_TRUE(node.IsEmpty());
    return;
  }
  const std::vector<uint8_t> vAppend = Bytes(c.uAppend + 1, 0x02);
  const uint32_t uUsedBefore = Used(node);
  EXPECT_EQ(c.bAppendTaken ? 1 : 0, node.fnInputData(vAppend.data(), c.uAppend, 0));
  EXPECT_EQ(uUsedBefore + (c.bAppendTaken ? c.uAppend : 0), Used(node));
  EXPECT_LE(Used(node), kCapacity + kBlockHeadSize);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, WriteNodeRoomTest,
    ::testing::Values(
        // 40-byte head: the whole room less the head as first input.
        RoomCase{40, kCapacity - 40, 0, true, true},
        RoomCase{40, kCapacity - 40 + 1, 0, false, false},
        // Appends up to exactly the capacity, header counted.
        RoomCase{40, 1000, kCapacity - kBlockHeadSize - 1040, true, true},
        RoomCase{40, 1000, kCapacity - kBlockHeadSize - 1040 + 1, true, false},
        RoomCase{0, 0x100000, 0x100000, true, false},
        // A first input that used more than the capacity in all leaves no
        // room at all, not a wrapped-around one.
        RoomCase{0, kCapacity, 1, true, false},
        RoomCase{0, kCapacity - 20, 30, true, false},
        RoomCase{0, kCapacity - 20, 0, true, true},
        // A length that would wrap round when added to the head size.
        RoomCase{40, 0xFFFFFFF0u, 0, false, false},
        // Head data larger than the capacity: nothing fits.
        RoomCase{kCapacity + 1, 0, 0, false, false}));

TEST_F(WriteNodeTest, TooLongInputIsLoggedOnceAndRefused) {
  CWriteNode node(5, kCapacity, nullptr, 0);
  LogCapture log;
  std::vector<uint8_t> vData = Bytes(kCapacity + 1, 0x01);
  EXPECT_EQ(0, node.fnInputData(vData.data(), kCapacity + 1, 3));
  EXPECT_EQ(1, log.Count("CWriteNode::fnInputData-----data too long, uBufLength=2097097,m_iHeadSize=0"));
  EXPECT_TRUE(node.IsEmpty());
  EXPECT_EQ(0u, node.m_dwType);
}

TEST_F(WriteNodeTest, HeadSizeByteIsCutButPayloadCarriesWholeHead) {
  std::vector<uint8_t> vHead(300);
  for (size_t i = 0; i < vHead.size(); ++i) vHead[i] = static_cast<uint8_t>(i);
  CWriteNode node(9, kCapacity, vHead.data(), 300);
  const uint8_t byInput = 0xEE;
  ASSERT_EQ(1, node.fnInputData(&byInput, 1, 0));
  EXPECT_EQ(44, Header(node).byHeadSize);
  EXPECT_EQ(301u, Header(node).dwDataLength);
  EXPECT_EQ(0, std::memcmp(node.m_pBlock + kBlockHeadSize, vHead.data(), 300));
  EXPECT_EQ(0xEE, node.m_pBlock[kBlockHeadSize + 300]);
}

TEST_F(WriteNodeTest, HeadNeedsBothPointerAndSize) {
  const uint8_t abyHead[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CWriteNode nodeNoSize(1, kCapacity, abyHead, 0);
  CWriteNode nodeNoPointer(2, kCapacity, nullptr, 8);
  for (CWriteNode* pNode : {&nodeNoSize, &nodeNoPointer}) {
    EXPECT_TRUE(pNode->IsUsable());
    EXPECT_EQ(nullptr, pNode->m_pHead);
    EXPECT_EQ(0u, pNode->m_iHeadSize);
    const uint8_t abyInput[3] = {9, 9, 9};
    ASSERT_EQ(1, pNode->fnInputData(abyInput, 3, 0));
    EXPECT_EQ(3u, Header(*pNode).dwDataLength);
    EXPECT_EQ(0, Header(*pNode).byHeadSize);
  }
}

TEST_F(WriteNodeTest, TakeBlockCopiesOrDiscardsAndMarksNextFirst) {
  CWriteNode node(4, kCapacity, nullptr, 0);
  std::vector<uint8_t> vSlot(kBlockSlotSize, 0);

  // Empty: nothing taken, but a flush still marks the next block first.
  node.m_bFirst = 0;
  EXPECT_EQ(0, node.fnTakeBlock(vSlot.data(), 1));
  EXPECT_EQ(1u, node.m_bFirst);

  const std::vector<uint8_t> vData = Bytes(100, 0x44);
  ASSERT_EQ(1, node.fnInputData(vData.data(), 100, 0));
  ASSERT_EQ(1, node.fnTakeBlock(vSlot.data(), 0));
  EXPECT_TRUE(node.IsEmpty());
  const BLOCK_HEAD* pTaken = reinterpret_cast<const BLOCK_HEAD*>(vSlot.data());
  EXPECT_EQ(1, pTaken->bySegmentStart);
  EXPECT_EQ(100u, pTaken->dwDataLength);
  EXPECT_EQ(0, std::memcmp(vSlot.data() + kBlockHeadSize, vData.data(), 100));

  // Cut by the engine without bFirst: the next block continues the sequence.
  ASSERT_EQ(1, node.fnInputData(vData.data(), 100, 0));
  EXPECT_EQ(0, Header(node).bySegmentStart);
  ASSERT_EQ(1, node.fnTakeBlock(nullptr, 1));
  EXPECT_TRUE(node.IsEmpty());
  ASSERT_EQ(1, node.fnInputData(vData.data(), 100, 0));
  EXPECT_EQ(1, Header(node).bySegmentStart);
}

TEST_F(WriteNodeTest, NullInputIsLoggedAndRefused) {
  CWriteNode node(4, kCapacity, nullptr, 0);
  LogCapture log;
  EXPECT_EQ(0, node.fnInputData(nullptr, 10, 0));
  EXPECT_EQ(1, log.Count("CWriteNode::fnInputData-----pBuf=0"));
  EXPECT_TRUE(node.IsEmpty());
}

// The two messages are GBK text; hosts' log readers expect these bytes.
const std::string kMallocFailedGbk(
    "\xD1\xCF\xD6\xD8\xB4\xED\xCE\xF3" "--CWriteNode::CWriteNode--malloc"
    "\xCA\xA7\xB0\xDC" "\xA3\xA1" "--");
const std::string kNoBufferGbk(
    "\xD1\xCF\xD6\xD8\xB4\xED\xCE\xF3" "--CWriteNode::fnSetInfo()--m_pbuffer = NULL");

TEST_F(WriteNodeTest, BlockBufferFailureIsLoggedAndNodeUnusable) {
  LogCapture log;
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  CWriteNode node(4, kCapacity, nullptr, 0);
  EXPECT_FALSE(node.IsUsable());
  EXPECT_EQ(nullptr, node.m_pBlock);
  const uint8_t abyInput[4] = {};
  EXPECT_EQ(0, node.fnInputData(abyInput, 4, 0));
  const std::vector<std::string> vLines = log.Lines();
  ASSERT_EQ(2u, vLines.size());
  EXPECT_NE(std::string::npos, vLines[0].find(kMallocFailedGbk));
  EXPECT_NE(std::string::npos, vLines[1].find(kNoBufferGbk));
  EXPECT_EQ(0, node.fnTakeBlock(nullptr, 1));
}

TEST_F(WriteNodeTest, HeadCopyFailureMakesNodeUnusable) {
  const uint8_t abyHead[16] = {};
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  CWriteNode node(4, kCapacity, abyHead, 16);
  EXPECT_NE(nullptr, node.m_pBlock);
  EXPECT_FALSE(node.IsUsable());
}

}  // namespace
}  // namespace quarnel
