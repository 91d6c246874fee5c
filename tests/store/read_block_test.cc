// Block reads, and queries while writing moves, on formatted volumes
// written by the engine itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "indexed_engine.h"
#include "log_capture.h"
#include "platform/env.h"
#include "test_drives.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kChannel = 9;
// Room for 8 track files beside the 1 GB that formatting leaves free.
constexpr uint64_t kDriveMB = 1024 + 8 * 128 + 64;
constexpr uint32_t kTracksPerDrive = 8;

// Whether another thread gets the engine lock; if this thread kept it, it
// lets the other one go so that the test can end.
bool LockFreeForOthers(qplat::CriticalSection& csWrite) {
  std::atomic<bool> bTook{false};
  std::thread other([&] {
    csWrite.Enter();
    bTook = true;
    csWrite.Leave();
  });
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!bTook && std::chrono::steady_clock::now() < tGiveUp) std::this_thread::yield();
  const bool bFree = bTook;
  if (!bFree) csWrite.Leave();
  other.join();
  return bFree;
}

class ReadBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { StartOn(2); }

  void StartOn(int nDrives) {
    qplat::test::SetSleepHook([](uint32_t) {});
    m_pDrives = std::make_unique<TestDrives>(nDrives, kDriveMB);
    std::vector<uint32_t> vDisks;
    for (int i = 0; i < nDrives; ++i) {
      ASSERT_TRUE(FormatAndWait(m_pDrives->DiskNumber(i)));
      vDisks.push_back(m_pDrives->DiskNumber(i));
    }
    ASSERT_EQ(1, m_engine.StartUp(vDisks.data(), nDrives));
    m_vBlock.assign(kBlockSlotSize, 0);
    m_vBuf.assign(kMaxBlockPayload + kGuard, kGuardByte);
  }

  void TearDown() override {
    qplat::test::ClearFaults();
    if (m_engine.Started()) m_engine.ShutDown();
    qplat::test::UseRealClock();
    qplat::test::SetSleepHook(nullptr);
  }

  // Writes one block at the cursor; its payload is nLength bytes of byFill.
  void Write(uint32_t nStart, uint32_t nEnd, uint32_t nLength, uint8_t byFill) {
    BLOCK_HEAD head = {};
    head.byHeadSize = 16;
    head.bySegmentStart = 1;
    head.tStart = At(nStart);
    head.tEnd = At(nEnd);
    head.dwID = kChannel;
    head.dwDataLength = nLength;
    std::memcpy(m_vBlock.data(), &head, sizeof(head));
    std::memset(m_vBlock.data() + kBlockHeadSize, byFill, nLength);
    ASSERT_EQ(1, m_engine.WriteBlock(m_vBlock.data()));
  }

  // One block on E:, one on F:, and writing back on E:, whose data is
  // then the oldest; the fake clock gives each block its own tick.
  void WriteOnEThenFThenBackOnE() {
    qplat::test::UseFakeClock(1000, qplat::LocalTime{2026, 1, 1, 0, 0, 0});
    Write(10, 20, 3000, 0x11);
    ASSERT_EQ(1, m_engine.SwitchDisk(0));  // onto F:, which holds nothing
    qplat::test::AdvanceClock(1000);
    Write(100, 110, 3000, 0x22);
    ASSERT_EQ(1, m_engine.SwitchDisk(0));  // back onto E:, whose data is oldest
    ASSERT_EQ('E', m_engine.CurrentLetter());
  }

  std::vector<BLOCK_NODE> Listed() {
    BLOCK_NODE* pList = nullptr;
    EXPECT_EQ(0, m_engine.QueryBlocks(kChannel, At(0), At(100000), &pList));
    std::vector<BLOCK_NODE> vNodes;
    for (const BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) vNodes.push_back(*p);
    FreeBlockList(pList);
    return vNodes;
  }

  int32_t Read(const BLOCK_NODE& node, uint32_t* pdwLen) {
    return m_engine.ReadBlock(node.dwBlockID, node.dwTick, m_vBuf.data(), pdwLen);
  }

  // Overwrites nBytes at iOffset of a block's slot (its header first) in its
  // track file.
  void PatchSlot(uint32_t dwBlockID, uint32_t iOffsetInSlot, const void* pBytes, uint32_t nBytes) {
    ASSERT_TRUE(PatchBlockSlot(dwBlockID, iOffsetInSlot, pBytes, nBytes));
  }
  // Changes the 32-bit field at iField of a block's header in its track.
  void PatchHeader(uint32_t dwBlockID, uint32_t iField, uint32_t dwValue) {
    PatchSlot(dwBlockID, iField, &dwValue, 4);
  }

  bool GuardIntact() const {
    for (uint32_t i = kMaxBlockPayload; i < m_vBuf.size(); ++i) {
      if (m_vBuf[i] != kGuardByte) return false;
    }
    return true;
  }

  static constexpr uint32_t kGuard = 4096;
  static constexpr uint8_t kGuardByte = 0xA5;

  std::unique_ptr<TestDrives> m_pDrives;
  IndexedEngine m_engine;
  std::vector<uint8_t> m_vBlock;
  std::vector<uint8_t> m_vBuf;
};

TEST_F(ReadBlockTest, ReadsThePayloadThatWasWritten) {
  Write(10, 20, 5000, 0x11);
  Write(20, 30, kMaxBlockPayload, 0x22);
  const std::vector<BLOCK_NODE> vNodes = Listed();
  ASSERT_EQ(2u, vNodes.size());
  EXPECT_EQ(MakeBlockId('E', 0), vNodes[0].dwBlockID);
  EXPECT_EQ(MakeBlockId('E', 1), vNodes[1].dwBlockID);
  const uint32_t nLengths[] = {5000, kMaxBlockPayload};
  const uint8_t byFills[] = {0x11, 0x22};
  for (int i = 0; i < 2; ++i) {
    uint32_t dwLen = 0;
    ASSERT_EQ(0, Read(vNodes[i], &dwLen));
    ASSERT_EQ(nLengths[i], dwLen);
    EXPECT_EQ(std::vector<uint8_t>(dwLen, byFills[i]),
              std::vector<uint8_t>(m_vBuf.begin(), m_vBuf.begin() + dwLen));
  }
  EXPECT_TRUE(GuardIntact());

  // Both blocks lie in track 0: pooled, so a second read opens nothing.
  qplat::test::InjectFault(qplat::test::Call::kOpen, "track");
  uint32_t dwLen = 0;
  EXPECT_EQ(0, Read(vNodes[0], &dwLen));
  EXPECT_EQ(5000u, dwLen);
}

TEST_F(ReadBlockTest, RewrittenSlotFailsOnItsTick) {
  Write(10, 20, 3000, 0x33);
  const BLOCK_NODE node = Listed().at(0);
  PatchHeader(node.dwBlockID, 40, node.dwTick + 1);
  LogCapture log;
  uint32_t dwLen = 77;
  EXPECT_EQ(-1, Read(node, &dwLen));
  EXPECT_EQ(0u, dwLen);
  const std::string strLine = "read error bytes = 56, dwtick = " +
                              std::to_string(static_cast<int32_t>(node.dwTick)) +
                              ",block dwtick = " +
                              std::to_string(static_cast<int32_t>(node.dwTick + 1)) +
                              ", headsize = 16";
  EXPECT_EQ(1, log.Count(strLine)) << strLine;
}

TEST_F(ReadBlockTest, LengthBeyondOneSlotIsRefused) {
  Write(10, 20, 3000, 0x44);
  const BLOCK_NODE node = Listed().at(0);
  PatchHeader(node.dwBlockID, 36, kMaxBlockPayload + 1);
  LogCapture log;
  uint32_t dwLen = 77;
  EXPECT_EQ(-1, Read(node, &dwLen));
  EXPECT_EQ(0u, dwLen);
  EXPECT_TRUE(GuardIntact());
  EXPECT_EQ(1, log.Count("ReadBlock----dwDataLength=2097097 too long, blockID=" +
                         std::to_string(node.dwBlockID)));
}

TEST_F(ReadBlockTest, ShortPayloadIsRefused) {
  Write(10, 20, 3000, 0x55);
  const BLOCK_NODE node = Listed().at(0);
  // The header read goes through; the payload read delivers half.
  qplat::test::InjectFault(qplat::test::Call::kRead, "track00000", 1, 1,
                           qplat::test::FaultMode::kShort);
  LogCapture log;
  uint32_t dwLen = 77;
  EXPECT_EQ(-1, Read(node, &dwLen));
  EXPECT_EQ(0u, dwLen);
  EXPECT_EQ(1, log.Count("ReadBlock----read 1500 of dwDataLength=3000 bytes"));
}

// Damage that leaves the tick alone, as a power cut between the head's and
// the payload's sectors does.
TEST_F(ReadBlockTest, DamagedSlotIsAReadErrorNeverData) {
  const uint8_t byOther = 0x78;
  const uint32_t dwOtherChannel = kChannel + 1;
  const struct {
    const char* pszWhat;
    uint32_t iOffset;
    const void* pBytes;
    uint32_t nBytes;
  } kCases[] = {
      {"payload byte", kBlockHeadSize + 2999, &byOther, 1},
      {"head's channel", 32, &dwOtherChannel, 4},
      {"head's data type", 13, &byOther, 1},
  };
  for (const auto& oCase : kCases) {
    Write(10, 20, 3000, 0x77);
    const BLOCK_NODE node = Listed().back();
    PatchSlot(node.dwBlockID, oCase.iOffset, oCase.pBytes, oCase.nBytes);
    LogCapture log;
    uint32_t dwLen = 77;
    EXPECT_EQ(-1, Read(node, &dwLen)) << oCase.pszWhat;
    EXPECT_EQ(0u, dwLen);
    const uint32_t nBlock = NumberOfBlockId(node.dwBlockID);
    EXPECT_EQ(1, log.Count("ReadBlock----check value mismatch, blockID=" +
                           std::to_string(node.dwBlockID) + " (disk E, track 0, slot " +
                           std::to_string(nBlock) + ")"))
        << oCase.pszWhat;

    // The same slot as a build without check values left it: read unverified.
    ASSERT_TRUE(ClearBlockCheck(node.dwBlockID));
    EXPECT_EQ(0, Read(node, &dwLen)) << oCase.pszWhat;
    EXPECT_EQ(3000u, dwLen);
    TearDown();
    StartOn(2);
  }
}

// Writing comes onto the disk of a block while that block is read without
// the lock: a disk change lands on track 0, slot 0, the oldest data. The
// read finds the block's head, then the new block's payload; it must not
// deliver that as the block. The slot carries no check value, as blocks of
// earlier builds do, so only the read itself can tell.
TEST_F(ReadBlockTest, WritingThatComesOntoTheDiskDuringTheReadFailsTheRead) {
  ASSERT_NO_FATAL_FAILURE(WriteOnEThenFThenBackOnE());
  BLOCK_NODE onF = {};
  for (const BLOCK_NODE& node : Listed()) {
    if (LetterOfBlockId(node.dwBlockID) == 'F') onF = node;
  }
  ASSERT_EQ(MakeBlockId('F', 0), onF.dwBlockID);
  ASSERT_TRUE(ClearBlockCheck(onF.dwBlockID));

  bool bMoved = false;
  qplat::test::SetTestPointHook([&](const char* pszPoint) {
    if (bMoved || std::string(pszPoint) != "CBlockSys::ReadBlock--head read") return;
    bMoved = true;
    std::thread writer([&] {
      qplat::test::AdvanceClock(1000);
      // E: is full: writing moves on to F: and starts at its first slot.
      m_engine.SwitchDisk(1);
      Write(200, 210, 3000, 0x33);
    });
    writer.join();
  });
  LogCapture log;
  uint32_t dwLen = 77;
  const int32_t iResult = Read(onF, &dwLen);
  qplat::test::SetTestPointHook(nullptr);
  ASSERT_TRUE(bMoved);
  ASSERT_EQ('F', m_engine.CurrentLetter());
  EXPECT_EQ(-1, iResult);
  EXPECT_EQ(0u, dwLen);
  EXPECT_EQ(1, log.Count("read error bytes = 56, dwtick = " +
                         std::to_string(static_cast<int32_t>(onF.dwTick))));
}

// A query scans F: outside the engine lock while E: is written; writing
// comes onto F: (E: is full) in the middle of that scan. The writer waits
// for the scan to end, so no entry changes under it (ThreadSanitizer
// reports any that does) and the query lists F: as it was.
TEST_F(ReadBlockTest, WritingWaitsForAQueryScanningTheDiskItEnters) {
  ASSERT_NO_FATAL_FAILURE(WriteOnEThenFThenBackOnE());
  const std::vector<BLOCK_NODE> vBefore = Listed();
  ASSERT_EQ(2u, vBefore.size());

  std::thread writer;
  qplat::test::SetTestPointHook([&](const char* pszPoint) {
    if (writer.joinable() || std::string(pszPoint) != "CBlockSys::QueryBlocks--scan outside the lock") {
      return;
    }
    writer = std::thread([&] {
      qplat::test::AdvanceClock(1000);
      m_engine.SwitchDisk(1);
      Write(200, 210, 3000, 0x33);
    });
  });
  const std::vector<BLOCK_NODE> vListed = Listed();
  qplat::test::SetTestPointHook(nullptr);
  ASSERT_TRUE(writer.joinable());
  writer.join();
  ASSERT_EQ('F', m_engine.CurrentLetter());
  ASSERT_EQ(vBefore.size(), vListed.size());
  for (size_t i = 0; i < vListed.size(); ++i) {
    EXPECT_EQ(vBefore[i].dwBlockID, vListed[i].dwBlockID);
    EXPECT_EQ(vBefore[i].dwTick, vListed[i].dwTick);
  }
  // The block written once the scan was over took F:'s first slot.
  const std::vector<BLOCK_NODE> vAfter = Listed();
  ASSERT_EQ(2u, vAfter.size());
  EXPECT_EQ(MakeBlockId('F', 0), vAfter[1].dwBlockID);
  EXPECT_NE(vBefore[1].dwTick, vAfter[1].dwTick);
}

// The writer and the reader take the engine lock block after block, each
// time straight after letting it go; a query that waits for the lock
// meanwhile gets in between two blocks.
TEST_F(ReadBlockTest, QueryWaitingForTheLockGoesBetweenTwoBlocks) {
  const struct {
    const char* pszHolder;
    const char* pszPoint;  // reached by the holder inside the lock
  } aCases[] = {
      {"reader", "CBlockSys::ReadBlock--head read"},
      {"writer", "CBlockSys::WriteBlock--slot written"},
  };
  Write(10, 20, 3000, 0x11);
  const BLOCK_NODE node = Listed().at(0);
  ASSERT_EQ('E', LetterOfBlockId(node.dwBlockID));
  ASSERT_EQ('E', m_engine.CurrentLetter());
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszHolder);
    std::atomic<bool> bWaits{false};
    std::atomic<bool> bIn{false};
    int nBlocks = 0;
    bool bInAtSecondBlock = false;
    std::thread query;
    qplat::test::SetTestPointHook([&](const char* pszPoint) {
      const std::string strPoint(pszPoint);
      if (strPoint == "CBlockSys::QueryBlocks--waits for the write lock") bWaits = true;
      if (strPoint == "CBlockSys::QueryBlocks--holds the write lock") bIn = true;
      if (strPoint != c.pszPoint) return;
      if (++nBlocks == 2) bInAtSecondBlock = bIn;
      if (nBlocks != 1) return;
      query = std::thread([&] { Listed(); });
      while (!bWaits) std::this_thread::yield();
    });
    for (int i = 0; i < 2; ++i) {
      uint32_t dwLen = 0;
      if (std::string(c.pszHolder) == "reader") {
        EXPECT_EQ(0, Read(node, &dwLen));
      } else {
        Write(30 + i, 31 + i, 3000, 0x22);
      }
    }
    qplat::test::SetTestPointHook(nullptr);
    ASSERT_TRUE(query.joinable());
    query.join();
    EXPECT_EQ(2, nBlocks);
    EXPECT_TRUE(bInAtSecondBlock);
  }
}

TEST_F(ReadBlockTest, UnknownDiskLetterLeavesTheLockFree) {
  // The letter is logged as the ID's high byte, also above 127.
  const struct {
    char cLetter;
    const char* pszLine;
  } aCases[] = {
      {'Q', "----ReadBlock----btDisk = 81; BlockID = 5; GetIntFromDisk(btDisk) = -1----"},
      {static_cast<char>(0xC8),
       "----ReadBlock----btDisk = 200; BlockID = 5; GetIntFromDisk(btDisk) = -1----"},
  };
  for (const auto& c : aCases) {
    LogCapture log;
    uint32_t dwLen = 77;
    EXPECT_EQ(-1, m_engine.ReadBlock(MakeBlockId(c.cLetter, 5), 0, m_vBuf.data(), &dwLen));
    EXPECT_EQ(0u, dwLen);
    EXPECT_EQ(1, log.Count(std::string("CBlockSys::GetIntFromDisk------failed ,cDisk=") + c.cLetter));
    EXPECT_EQ(1, log.Count(c.pszLine));
    EXPECT_TRUE(LockFreeForOthers(m_engine.WriteLock()));
  }
}

TEST_F(ReadBlockTest, TrackFileThatCannotBeOpened) {
  Write(10, 20, 3000, 0x66);
  const BLOCK_NODE node = Listed().at(0);
  qplat::test::InjectFault(qplat::test::Call::kOpen, "track00000");
  LogCapture log;
  uint32_t dwLen = 77;
  EXPECT_EQ(-1, Read(node, &dwLen));
  EXPECT_EQ(0u, dwLen);
  EXPECT_EQ(1, log.Count("CBlockSys::GetReadHandle-----failed----cDisk=E, dwTrackIndex=0"));
  EXPECT_EQ(1, log.Count("--zqv--Get read file handle failed--btDisk=69--dwTrackNo=0--"));
  EXPECT_TRUE(LockFreeForOthers(m_engine.WriteLock()));
}

// Unwritten slots carry tick 0 in the index and in the track, so each is a
// readable empty block: enough to walk the pool through many track files.
TEST_F(ReadBlockTest, SeventeenthTrackReplacesTheLeastRecentlyUsed) {
  TearDown();
  StartOn(3);
  qplat::test::UseFakeClock(1000, qplat::LocalTime{2026, 1, 1, 0, 0, 0});
  auto ReadTrack = [&](char cLetter, uint32_t dwTrack) {
    qplat::test::AdvanceClock(1000);
    uint32_t dwLen = 77;
    EXPECT_EQ(0, m_engine.ReadBlock(MakeBlockId(cLetter, dwTrack * kBlocksPerTrack + 5), 0,
                                    m_vBuf.data(), &dwLen))
        << cLetter << dwTrack;
    EXPECT_EQ(0u, dwLen);
  };
  for (char cLetter : {'E', 'F'}) {
    for (uint32_t t = 0; t < kTracksPerDrive; ++t) ReadTrack(cLetter, t);
  }
  for (int i = 0; i < kReadPoolSize; ++i) {
    EXPECT_EQ(1u, m_engine.PoolRecord(i).bUsed);
    EXPECT_EQ(i < 8 ? 'E' : 'F', m_engine.PoolRecord(i).cDisk);
    EXPECT_EQ(static_cast<uint32_t>(i % 8), m_engine.PoolRecord(i).dwTrack);
  }
  // E track 0 is used again, opening nothing; E track 1 is now the least
  // recently used.
  qplat::test::InjectFault(qplat::test::Call::kOpen, "");
  ReadTrack('E', 0);
  qplat::test::ClearFaults();
  const int32_t iReplaced = m_engine.PoolRecord(1).iFile;
  ReadTrack('G', 3);
  EXPECT_EQ('E', m_engine.PoolRecord(0).cDisk);
  EXPECT_EQ('G', m_engine.PoolRecord(1).cDisk);
  EXPECT_EQ(3u, m_engine.PoolRecord(1).dwTrack);
  EXPECT_NE(iReplaced, m_engine.PoolRecord(1).iFile);
  EXPECT_EQ(-1, qplat::FileSeek(iReplaced, 0, qplat::kSeekSet));  // closed
}

TEST(ReadBlockRefusalTest, NotStarted) {
  IndexedEngine engine;
  LogCapture log;
  uint8_t aBuf[16];
  uint32_t dwLen = 77;
  EXPECT_EQ(-1, engine.ReadBlock(MakeBlockId('E', 0), 0, aBuf, &dwLen));
  EXPECT_EQ(77u, dwLen);
  EXPECT_EQ(1, log.Count("ReadBlock return by m_bStart=0"));
  EXPECT_EQ(-1, engine.RefreshHandlePool(READ_HANDLE{}));
  EXPECT_EQ(1, log.Count("RefreshHandlePool-----!m_bStart"));
}

// The cursor's letter names no disk of the list: ReadBlock takes the lock
// for it and must give it back on the way out.
TEST(ReadBlockRefusalTest, CurrentLetterWithoutDiskLeavesTheLockFree) {
  IndexedEngine engine;
  engine.AddDisk(2, 1);
  engine.Start(-1);
  LogCapture log;
  uint8_t aBuf[16];
  uint32_t dwLen = 77;
  const char cCurrent = engine.CurrentLetter();
  EXPECT_EQ(-1, engine.ReadBlock(MakeBlockId(cCurrent, 0), 0, aBuf, &dwLen));
  EXPECT_EQ(0u, dwLen);
  EXPECT_EQ(1, log.Count("GetIntFromDisk(btDisk) = -1----"));
  EXPECT_TRUE(LockFreeForOthers(engine.WriteLock()));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
