// The read engine on a started block store: delivery in order, read errors
// for overwritten slots, arbitration with the writer, and the hand-over at
// seek, close and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "read_engine_fixture.h"
#include "test_point_log.h"

namespace quarnel {
namespace testing {
namespace {

using ReadEngine = ReadEngineTest;

TEST_F(ReadEngine, PlaysBackAChannelInTimeOrder) {
  WriteBlock(5, 0, 9, 0x10, 3000);
  WriteBlock(6, 0, 9, 0x60);
  WriteBlock(5, 10, 19, 0x20, 5000);
  WriteBlock(5, 20, 29, 0x30, kMaxBlockPayload);
  CReadNode* pNode = Open(5, 0, 600);
  const struct {
    uint8_t byFill;
    uint32_t dwLength;
  } aExpected[] = {{0x10, 3000}, {0x20, 5000}, {0x30, kMaxBlockPayload}};
  for (const auto& expected : aExpected) {
    DATA_BLOCK_INFO info = {};
    ASSERT_EQ(RET_DATA, Fetch(pNode, &info));
    EXPECT_EQ(0u, info.dwReadError);
    EXPECT_EQ(5u, info.dwChannel);
    EXPECT_EQ(expected.dwLength, info.dwBuffLength);
    EXPECT_TRUE(HoldsPayload(expected.byFill, expected.dwLength));
  }
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_END, Fetch(pNode, &info));
}

TEST_F(ReadEngine, OverwrittenBlockOnTheDiskBeingWrittenIsAReadError) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(5, 10, 19, 0x20);
  WriteBlock(5, 20, 29, 0x30);
  const std::vector<BLOCK_NODE> vBlocks = StoredBlocks(5);
  ASSERT_EQ(3u, vBlocks.size());
  HoldWriter();  // so that the first read waits for the slot change below
  CReadNode* pNode = Open(5, 0, 600);
  OverwriteSlotTick(vBlocks[1].dwBlockID);
  ReleaseWriter();

  ExpectReadErrors(pNode, {0, 1, 0});
  EXPECT_TRUE(m_log.Contains("CRTasks::fnExcTask------ReadBlock dirty data----1"));
  EXPECT_TRUE(HoldsPayload(0x30, 4096));
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_END, Fetch(pNode, &info));
}

// A slot whose payload did not reach the disk whole reaches the channel as a
// read error with its slot in the log, and the channel plays on.
TEST_F(ReadEngine, DamagedPayloadIsDeliveredAsAReadError) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(5, 10, 19, 0x20);
  const std::vector<BLOCK_NODE> vBlocks = StoredBlocks(5);
  ASSERT_EQ(2u, vBlocks.size());
  DamageSlotPayload(vBlocks[0].dwBlockID);
  CReadNode* pNode = Open(5, 0, 600);

  ExpectReadErrors(pNode, {1, 0});
  EXPECT_TRUE(HoldsPayload(0x20, 4096));
  const uint32_t nBlock = NumberOfBlockId(vBlocks[0].dwBlockID);
  EXPECT_EQ(1, m_log.Count("ReadBlock----check value mismatch, blockID=" +
                           std::to_string(vBlocks[0].dwBlockID) + " (disk " +
                           LetterOfBlockId(vBlocks[0].dwBlockID) + ", track 0, slot " +
                           std::to_string(nBlock) + ")"));
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_END, Fetch(pNode, &info));
}

TEST_F(ReadEngine, WaitsForTheWriterOnlyOnTheDiskBeingWritten) {
  WriteBlocks(5, 3, 0);
  // As when E: is full: writing moves on to F:.
  ASSERT_EQ(1, m_blockSys.SwitchDisk(1));
  ASSERT_EQ('F', m_pJudger->fnGetCurrentDisk());
  WriteBlock(6, 0, 9, 0x66);
  const std::vector<BLOCK_NODE> vOnE = StoredBlocks(5);
  ASSERT_EQ(3u, vOnE.size());
  OverwriteSlotTick(vOnE[1].dwBlockID);

  HoldWriter();
  // The block on F: was asked for first and waits for the writer; the one
  // on E:, asked for while it waits, does not wait behind it.
  CReadNode* pOnF = Open(6, 0, 600);
  WaitWorkerRounds(2);
  CReadNode* pOnE = Open(5, 0, 5);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, Fetch(pOnE, &info));
  EXPECT_TRUE(HoldsPayload(0, 4096));
  WaitWorkerRounds(3);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  EXPECT_EQ(RET_WAIT, pOnF->fnGetDataBlock(vBuf.data(), &info));
  ReleaseWriter();
  ASSERT_EQ(RET_DATA, Fetch(pOnF, &info));
  EXPECT_TRUE(HoldsPayload(0x66, 4096));

  // With the writer busy on F:, blocks of E: are read all the same.
  HoldWriter();
  ExpectReadErrors(Open(5, 0, 600), {0, 1, 0});
  EXPECT_TRUE(m_log.Contains("CRTasks::fnExcTask------ReadBlock dirty data----2"));
  EXPECT_TRUE(HoldsPayload(2, 4096));
}

// The worker takes no turn with the writer for a block of F: while E: is
// written; writing then comes onto F: (E: is full) and rewrites the block's
// slot before the worker has read its payload. The channel gets a read
// error, not the new block's bytes as the old block. The slot carries no
// check value, as blocks of earlier builds do.
TEST_F(ReadEngine, WritingThatComesOntoTheDiskDuringAReadIsAReadError) {
  WriteBlock(5, 0, 9, 0x10);
  ASSERT_EQ(1, m_blockSys.SwitchDisk(0));  // onto F:, which holds nothing
  WriteBlock(6, 100, 109, 0x60);
  ASSERT_EQ(1, m_blockSys.SwitchDisk(0));  // back onto E:, whose data is oldest
  ASSERT_EQ('E', m_pJudger->fnGetCurrentDisk());
  const std::vector<BLOCK_NODE> vOnF = StoredBlocks(6);
  ASSERT_EQ(1u, vOnF.size());
  ASSERT_TRUE(ClearBlockCheck(vOnF[0].dwBlockID));

  std::atomic<bool> bMoved{false};
  qplat::test::SetTestPointHook([&](const char* pszPoint) {
    if (bMoved || std::string(pszPoint) != "CBlockSys::ReadBlock--head read") return;
    bMoved = true;
    std::thread writer([&] {
      ASSERT_EQ(1, m_pJudger->fnWaitFor(qplat::kInfinite));
      m_blockSys.SwitchDisk(1);
      WriteBlock(7, 200, 209, 0x70);
      m_pJudger->fnRelease();
    });
    writer.join();
  });
  CReadNode* pNode = Open(6, 0, 600);
  DATA_BLOCK_INFO info = {};
  const int iResult = Fetch(pNode, &info);
  qplat::test::SetTestPointHook(nullptr);
  ASSERT_TRUE(bMoved);
  ASSERT_EQ('F', m_pJudger->fnGetCurrentDisk());
  ASSERT_EQ(RET_DATA, iResult);
  EXPECT_EQ(1u, info.dwReadError);
  EXPECT_TRUE(m_log.Contains("CRTasks::fnExcTask------ReadBlock dirty data----2"));
}

TEST_F(ReadEngine, GetDataBlockWaitsUntilTheWorkerHasRead) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(5, 10, 19, 0x20);
  HoldWriter();
  CReadNode* pNode = Open(5, 0, 600);
  WaitWorkerRounds(2);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_WAIT, pNode->fnGetDataBlock(vBuf.data(), &info));
  ReleaseWriter();
  ASSERT_TRUE(WaitFor([&] { return pNode->fnGetDataBlock(vBuf.data(), &info) == RET_DATA; }));
  // The next block is asked for only once the writer holds the disk, so
  // the worker cannot have read it yet.
  HoldWriter();
  ASSERT_TRUE(RequestNext(pNode));
  WaitWorkerRounds(2);
  EXPECT_EQ(RET_WAIT, pNode->fnGetDataBlock(vBuf.data(), &info));
  ReleaseWriter();
  ASSERT_EQ(RET_DATA, Fetch(pNode, &info));
  EXPECT_TRUE(HoldsPayload(0x20, 4096));
  EXPECT_EQ(RET_END, pNode->fnGetDataBlock(vBuf.data(), &info));
}

TEST_F(ReadEngine, SeekReplacesThePendingReads) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(5, 10, 19, 0x20);
  WriteBlock(5, 20, 29, 0x30);
  HoldWriter();
  CReadNode* pNode = Open(5, 0, 600);
  ASSERT_TRUE(RequestNext(pNode));  // read ahead, as the disk group does
  // The disk group's seek: drop the pending tasks, move, ask again.
  EXPECT_EQ(1, m_pTasks->fnClrTask2(pNode));
  ASSERT_EQ(1, pNode->fnTimeSeek(Stamp(25)));
  ASSERT_TRUE(RequestNext(pNode));
  ReleaseWriter();
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, Fetch(pNode, &info));
  EXPECT_TRUE(HoldsPayload(0x30, 4096));
  EXPECT_EQ(RET_END, Fetch(pNode, &info));
}

TEST_F(ReadEngine, CloseWaitsForTheReadInProgress) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(7, 0, 9, 0x70);
  // The worker takes the arbiter and then stops inside ReadBlock, at the
  // block store's lock that the test holds.
  HeldStoreLock storeLock(&m_blockSys.WriteLock());
  CReadNode* pNode = Open(5, 0, 600);
  ASSERT_TRUE(WaitWorkerInRead());
  const auto SawMarker = [this](const char* pszMarker) {
    std::lock_guard<std::mutex> lock(m_debugMutex);
    return std::find(m_vDebug.begin(), m_vDebug.end(), pszMarker) != m_vDebug.end();
  };
  std::thread closer([&] { m_pTasks->fnClrTask2(pNode); });
  EXPECT_TRUE(WaitFor([&] {
    return SawMarker("--orvQuarnel--fnClrTask2--before WaitForSingleObject");
  }));
  EXPECT_FALSE(SawMarker("--orvQuarnel--fnClrTask2--after WaitForSingleObject"));
  storeLock.Leave();
  closer.join();
  // The read finished and reached the channel before the close went on.
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_DATA, pNode->fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(0u, info.dwReadError);
  Close(pNode);
  EXPECT_TRUE(SawMarker("--orvQuarnel--fnClrTask2--before ReleaseMutex"));
}

// Tasks queued while the worker reads are taken in the next round, in slot
// order from its lowest slot, not in the order asked.
// Every read fails on purpose, so that the log shows the reads' order by
// their ticks.
TEST_F(ReadEngine, ReadsSweepThroughTheSlotsAskedFor) {
  for (uint32_t c = 1; c <= 4; ++c) WriteBlock(c, 0, 9, static_cast<uint8_t>(c));
  std::vector<uint32_t> vTicks;  // by slot
  for (uint32_t c = 1; c <= 4; ++c) {
    const std::vector<BLOCK_NODE> vBlocks = StoredBlocks(c);
    ASSERT_EQ(1u, vBlocks.size());
    vTicks.push_back(vBlocks[0].dwTick);
    OverwriteSlotTick(vBlocks[0].dwBlockID);
  }
  std::vector<CReadNode*> vNodes;
  {
    HeldStoreLock storeLock(&m_blockSys.WriteLock());
    vNodes.push_back(Open(3, 0, 600));
    ASSERT_TRUE(WaitWorkerInRead());
    for (uint32_t c : {1u, 4u, 2u}) vNodes.push_back(Open(c, 0, 600));
  }
  for (CReadNode* pNode : vNodes) ExpectReadErrors(pNode, {1});
  std::vector<uint32_t> vOrder;
  for (const std::string& strLine : m_log.Lines()) {
    for (uint32_t iSlot = 0; iSlot < vTicks.size(); ++iSlot) {
      const std::string strTick = "dwtick = " + std::to_string(vTicks[iSlot]) + ",";
      if (strLine.find(strTick) != std::string::npos) vOrder.push_back(iSlot);
    }
  }
  EXPECT_EQ((std::vector<uint32_t>{2, 0, 1, 3}), vOrder);
}

// The read-ahead and the blocks fetched ahead follow where the reads go.
// One camera among three is read slot by slot, without the read-ahead that
// would fetch the other cameras' slots, and has each of its later blocks
// fetched ahead once; a camera recorded alone, whose slots follow one
// another, is read ahead by the system instead. Of two channels played
// together, only the slots that follow no slot either reads are fetched
// ahead: inside a run that the two read one after another, a hint would
// stop the system's own read-ahead. Two channels of two cameras read every
// slot; of six, channel 1 jumps to each of its slots, and channel 2 follows
// it there. Every block arrives whole.
TEST_F(ReadEngine, ReadsAheadAndFetchesAheadWhereTheReadsGo) {
  enum class Fetched { kLaterBlocks, kFewerBlocks, kNone };
  const struct {
    uint32_t nCameras;
    uint32_t nPlayed;
    std::vector<std::string> vHints;  // empty: not looked at
    Fetched eFetched;
  } aCases[] = {{3, 1, {"only the slot"}, Fetched::kLaterBlocks},
                {1, 1, {"ahead"}, Fetched::kFewerBlocks},
                {2, 2, {}, Fetched::kNone},
                {6, 2, {}, Fetched::kLaterBlocks}};
  uint32_t dwFirstChannel = 1;
  for (const auto& c : aCases) {
    SCOPED_TRACE(::testing::Message() << c.nPlayed << " of " << c.nCameras);
    constexpr int kBlocks = 12;
    WriteCameraRows(dwFirstChannel, c.nCameras, kBlocks);
    // A fresh engine, with no reads behind it; the track's descriptor keeps
    // the read-ahead the case before left it.
    StartEngine(kMaxBlockPayload);
    TestPointLog points;
    // Channels played together have all asked before the first read.
    if (c.nPlayed > 1) HoldWriter();
    std::vector<CReadNode*> vNodes;
    for (uint32_t k = 0; k < c.nPlayed; ++k) {
      vNodes.push_back(Open(dwFirstChannel + k, 0, 10 * kBlocks));
    }
    if (c.nPlayed > 1) ReleaseWriter();
    for (int i = 0; i < kBlocks; ++i) {
      for (uint32_t k = 0; k < c.nPlayed; ++k) {
        DATA_BLOCK_INFO info = {};
        ASSERT_EQ(RET_DATA, Fetch(vNodes[k], &info));
        EXPECT_EQ(0u, info.dwReadError);
        EXPECT_TRUE(HoldsPayload(RowFill(k, i), 4096));
      }
    }
    for (CReadNode* pNode : vNodes) Close(pNode);
    if (!c.vHints.empty()) {
      EXPECT_EQ(c.vHints, points.After("CBlockSys::GetReadHandle--reads "));
    }
    // Never the first channel's first block, which is read at once, nor any
    // block twice; none of the second channel's.
    const int nFetched = points.Count("CPrefetcher::fnQueue--queued");
    EXPECT_LT(nFetched, kBlocks);
    // Where the system fetches nothing ahead, nothing is queued for it.
    switch (qplat::FilePrefetchFetches() ? c.eFetched : Fetched::kNone) {
      case Fetched::kLaterBlocks:
        EXPECT_GE(nFetched, kBlocks - CReadNode::kBufferedBlocks);
        break;
      case Fetched::kFewerBlocks:
        // At most around the first read, before the slots are seen to follow.
        EXPECT_LT(nFetched, kBlocks - CReadNode::kBufferedBlocks);
        break;
      case Fetched::kNone:
        EXPECT_EQ(0, nFetched);
        break;
    }
    dwFirstChannel += c.nCameras;
  }
}

// A channel that asks for ever later slots, as fast as they are read,
// does not keep a channel behind it waiting until it has played to its
// end. The worker is let through one read at a time; between two reads the
// host takes what was read and asks for more.
TEST_F(ReadEngine, ChannelAskingForLaterSlotsDoesNotHoldAnEarlierOneBack) {
  WriteBlock(1, 0, 9, 0x10);  // slot 0
  WriteBlocks(2, 6, 0);
  // Reads of E: then take no lock that the host's open needs.
  ASSERT_EQ(1, m_blockSys.SwitchDisk(1));

  ReadGate gate;
  CReadNode* pAhead = Open(2, 0, 600);
  ASSERT_TRUE(RequestNext(pAhead));  // its second buffer
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  CReadNode* pBehind = nullptr;
  for (int nRead = 1; nRead <= 5; ++nRead) {
    ASSERT_TRUE(gate.WaitAt(nRead));
    if (nRead == 1) pBehind = Open(1, 0, 600);
    TakeAllAndAskAgain(pAhead, &vBuf);
    gate.LetGo(nRead);
  }
  // Five reads are over: the channel behind has its block.
  ASSERT_TRUE(gate.WaitAt(6));
  EXPECT_EQ(RET_DATA, pBehind->fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(0u, info.dwReadError);
  EXPECT_EQ(PayloadByte(0x10, 4095), vBuf[4095]);
}

// A channel that fell behind the others catches up: the blocks it asks for
// while a round goes on are read in that round when they lie ahead of the
// sweep, before the later slots of the others, not once a round after
// them. Channel 1 is in slots 0 to 3, channel 2 in slots 4 and 5.
TEST_F(ReadEngine, ChannelBehindTheOthersCatchesUpWithinTheRound) {
  WriteBlocks(1, 4, 0);
  WriteBlocks(2, 2, 0x20);
  ASSERT_EQ(1, m_blockSys.SwitchDisk(1));
  ReadGate gate;

  CReadNode* pBehind = Open(1, 0, 600);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  CReadNode* pOther = nullptr;
  uint32_t nBehindTaken = 0;
  for (int nRead = 1; nRead <= 4; ++nRead) {
    ASSERT_TRUE(gate.WaitAt(nRead));
    if (nRead == 1) {
      RequestNext(pBehind);
      pOther = Open(2, 0, 600);
      RequestNext(pOther);
    }
    nBehindTaken += TakeAllAndAskAgain(pBehind, &vBuf);
    gate.LetGo(nRead);
  }
  // The fifth read is the first of channel 2: channel 1 has had all four.
  ASSERT_TRUE(gate.WaitAt(5));
  nBehindTaken += TakeAllAndAskAgain(pBehind, &vBuf);
  EXPECT_EQ(4u, nBehindTaken);
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_WAIT, pOther->fnGetDataBlock(vBuf.data(), &info));
  gate.LetGo(6);
  ExpectReadErrors(pOther, {0, 0});
}

// A channel that opened behind the sweep is read first in the next round
// and catches up there, before the channel ahead goes on: each round begins
// at its lowest slot, not where the round before ended. Channel 1 is in
// slots 0 to 3, channel 2 in slots 4 to 7.
TEST_F(ReadEngine, ChannelBehindTheSweepCatchesUpInTheNextRound) {
  WriteBlocks(1, 4, 0);
  WriteBlocks(2, 4, 0x20);
  ASSERT_EQ(1, m_blockSys.SwitchDisk(1));
  ReadGate gate;

  CReadNode* pAhead = Open(2, 0, 600);
  RequestNext(pAhead);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  CReadNode* pBehind = nullptr;
  uint32_t nAheadTaken = 0;
  uint32_t nBehindTaken = 0;
  // The first read is channel 2's slot 4; channel 1 opens during it.
  for (int nRead = 1; nRead <= 7; ++nRead) {
    ASSERT_TRUE(gate.WaitAt(nRead));
    if (nRead == 1) {
      pBehind = Open(1, 0, 600);
      RequestNext(pBehind);
    }
    nAheadTaken += TakeAllAndAskAgain(pAhead, &vBuf);
    nBehindTaken += TakeAllAndAskAgain(pBehind, &vBuf);
    if (nRead < 7) gate.LetGo(nRead);
  }
  // Six reads are over: channel 1 has had all four, channel 2 no more than
  // slots 4 and 5.
  EXPECT_EQ(4u, nBehindTaken);
  EXPECT_GE(2u, nAheadTaken);
  gate.LetGo(8);
  ExpectReadErrors(pAhead, std::vector<uint32_t>(4 - nAheadTaken, 0));
}

// A channel catching up does not keep one ahead of it waiting until it has
// caught up: late tasks join a round at most as many times as the round had
// tasks when it began. Channel 1 is in slots 0 to 7, channel 2 in slot 8.
TEST_F(ReadEngine, ChannelCatchingUpDoesNotHoldALaterOneBack) {
  WriteBlocks(1, 8, 0);
  WriteBlock(2, 0, 9, 0x20);
  ASSERT_EQ(1, m_blockSys.SwitchDisk(1));
  ReadGate gate;

  CReadNode* pBehind = Open(1, 0, 600);
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  CReadNode* pAhead = nullptr;
  for (int nRead = 1; nRead <= 5; ++nRead) {
    ASSERT_TRUE(gate.WaitAt(nRead));
    if (nRead == 1) {
      RequestNext(pBehind);
      pAhead = Open(2, 0, 600);
    }
    TakeAllAndAskAgain(pBehind, &vBuf);
    gate.LetGo(nRead);
  }
  // The round after the first began with two tasks, so two late ones
  // joined it: its fourth read, the fifth in all, was channel 2's.
  ASSERT_TRUE(gate.WaitAt(6));
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_DATA, pAhead->fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(0u, info.dwReadError);
  EXPECT_EQ(PayloadByte(0x20, 4095), vBuf[4095]);
}

TEST_F(ReadEngine, ClearWithoutAPendingTaskChangesNothing) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(7, 0, 9, 0x70);
  CReadNode* pDone = Open(5, 0, 600);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, Fetch(pDone, &info));  // its last block: no task left
  HoldWriter();
  CReadNode* pWaiting = Open(7, 0, 600);
  {
    std::lock_guard<std::mutex> lock(m_debugMutex);
    m_vDebug.clear();
  }
  EXPECT_EQ(1, m_pTasks->fnClrTask2(pDone));
  {
    std::lock_guard<std::mutex> lock(m_debugMutex);
    const std::vector<std::string> vExpected = {
        "--orvQuarnel--fnClrTask2--before WaitForSingleObject",
        "--orvQuarnel--fnClrTask2--after WaitForSingleObject",
        "--orvQuarnel--fnClrTask2--before ReleaseMutex"};
    EXPECT_EQ(vExpected, m_vDebug);
  }
  ReleaseWriter();
  ASSERT_EQ(RET_DATA, Fetch(pWaiting, &info));
  EXPECT_TRUE(HoldsPayload(0x70, 4096));
}

TEST_F(ReadEngine, StopDropsQueuedTasks) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(6, 0, 9, 0x60);
  WriteBlock(7, 0, 9, 0x70);
  HoldWriter();
  CReadNode* pFirst = Open(5, 0, 600);
  CReadNode* pSecond = Open(6, 0, 600);
  WaitWorkerRounds(2);
  StopEngine();
  ReleaseWriter();
  StartEngine(kMaxBlockPayload);
  // Tasks run in order: had the dropped ones stayed, they would come first.
  CReadNode* pThird = Open(7, 0, 600);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, Fetch(pThird, &info));
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  EXPECT_EQ(RET_WAIT, pFirst->fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(RET_WAIT, pSecond->fnGetDataBlock(vBuf.data(), &info));
}

TEST_F(ReadEngine, WithoutAReadBufferDeliversReadErrors) {
  WriteBlock(5, 0, 9, 0x10);
  WriteBlock(5, 10, 19, 0x20);
  StartEngine(0);
  CReadNode* pNode = Open(5, 0, 600);
  ExpectReadErrors(pNode, {1, 1});
  EXPECT_EQ(2, m_log.Count("CRTasks::fnExcTask------m_pReadBuf=0"));
  DATA_BLOCK_INFO info = {};
  EXPECT_EQ(RET_END, Fetch(pNode, &info));
}

TEST_F(ReadEngine, FailedReadBufferAllocationIsLogged) {
  StopEngine();
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  m_pTasks = std::make_unique<CRTasks>(&m_blockSys, kMaxBlockPayload, m_pJudger.get());
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("CRTasks::CRTasks-----malloc(2097096) to m_pReadBuf failed"));
  ASSERT_EQ(1, m_pTasks->fnStart());
  WriteBlock(5, 0, 9, 0x10);
  CReadNode* pNode = Open(5, 0, 600);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, Fetch(pNode, &info));
  EXPECT_EQ(1u, info.dwReadError);
}

// Short of memory at opening, the channel loses its block buffer, not the
// blocks it lists: the buffer is taken before the query's elements.
TEST_F(ReadEngine, ChannelBufferIsAllocatedBeforeTheBlockList) {
  WriteBlock(5, 0, 9, 0x10);
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  CReadNode node(&m_blockSys, 5, &m_readBuffers, Stamp(0), Stamp(600));
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("CReadNode------malloc(2097096) to m_pBlockBuf failed"));
  TIME_TABLE_ENTRY* pTable = nullptr;
  ASSERT_EQ(1, node.fnGetTimeTable(&pTable));
  ASSERT_NE(nullptr, pTable);
  EXPECT_EQ(4096u, pTable->dwTotalSize);
}

// A read that cannot be queued reaches the channel as a failed one, so that
// the channel does not wait for it for ever.
TEST_F(ReadEngine, ATaskThatCannotBeQueuedIsDeliveredAsAReadError) {
  WriteBlock(5, 0, 9, 0x10);
  CReadNode node(&m_blockSys, 5, &m_readBuffers, Stamp(0), Stamp(600));
  uint32_t dwBlockID = 0;
  uint32_t dwTick = 0;
  ASSERT_EQ(1, node.fnGetNextBlockID(&dwBlockID, &dwTick));
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  EXPECT_EQ(0, m_pTasks->fnAddTask(dwBlockID, dwTick, &node));
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("CRTasks::fnAddTask-----no memory for the task"));
  std::vector<uint8_t> vBuf(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  ASSERT_EQ(RET_DATA, node.fnGetDataBlock(vBuf.data(), &info));
  EXPECT_EQ(1u, info.dwReadError);
  EXPECT_EQ(RET_END, node.fnGetDataBlock(vBuf.data(), &info));
}

TEST_F(ReadEngine, FailedThreadStartIsReported) {
  StopEngine();
  m_pTasks = std::make_unique<CRTasks>(&m_blockSys, kMaxBlockPayload, m_pJudger.get());
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1);
  EXPECT_EQ(0, m_pTasks->fnStart());
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("CRTasks::fnStart-----StartThread(BLOCK_READ_Thread) failed"));
  EXPECT_EQ(1, m_pTasks->fnStart());
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
