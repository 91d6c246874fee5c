// Recording and playback through the service object, across stops and
// starts and round the ring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "COrvQuarnel.h"
#include "platform/env.h"
#include "service_fixture.h"

namespace quarnel {
namespace {

constexpr uint32_t kChannel = 11;
constexpr uint32_t kInput = 900 * 1024;  // two inputs fill most of a block

PACKED_TIME At(int iSecond) {
  PACKED_TIME t = {2021, 6, 1, 10, 0, 0, 0};
  t.byHour = static_cast<unsigned char>(10 + iSecond / 3600);
  t.byMinute = static_cast<unsigned char>(iSecond / 60 % 60);
  t.bySecond = static_cast<unsigned char>(iSecond % 60);
  return t;
}

// Input i of block b: its first word names the block, the rest follows.
void FillInput(uint32_t nBlock, uint32_t nInput, std::vector<uint8_t>* pBuf) {
  pBuf->resize(kInput);
  uint32_t nValue = nBlock * 2654435761u + nInput;
  for (uint32_t i = 0; i < kInput; i += 4) {
    nValue = nValue * 1664525u + 1013904223u;
    std::memcpy(pBuf->data() + i, &nValue, 4);
  }
  std::memcpy(pBuf->data(), &nBlock, 4);
}

class Service : public testing::TwoDriveService {
 protected:
  Service() : TwoDriveService(testing::DayAt(2021, 6, 1, 10)) {}

  // One channel per block: its close waits for room in the queue, so no
  // block is lost however fast the test writes. The clock moves a second
  // per input, so every block has its own span.
  static void RecordBlocks(COrvQuarnel* pService, uint32_t nFirst, uint32_t nBlocks) {
    std::vector<uint8_t> vInput;
    for (uint32_t b = nFirst; b < nFirst + nBlocks; ++b) {
      HWCHANNEL hWrite = pService->OpenWriteChannel(kChannel, nullptr, 0);
      ASSERT_NE(hWrite, nullptr);
      for (uint32_t i = 0; i < 2; ++i) {
        FillInput(b, i, &vInput);
        ASSERT_EQ(pService->InputWirteChannel(hWrite, vInput.data(), kInput, 3), 1);
        qplat::test::AdvanceClock(1000);
      }
      ASSERT_EQ(pService->CloseWriteChannel(hWrite), 1);
    }
  }

  // Plays the channel over [tFrom, tTo) and returns the block numbers in the
  // order delivered, checking every byte of each.
  static std::vector<uint32_t> PlayBack(COrvQuarnel* pService, PACKED_TIME tFrom,
                                        PACKED_TIME tTo) {
    std::vector<uint32_t> vBlocks;
    HRCHANNEL hRead = pService->OpenReadChannel(kChannel, tFrom, tTo);
    EXPECT_NE(hRead, nullptr);
    std::vector<uint8_t> vBuf(0x1FFFC8);
    std::vector<uint8_t> vExpected;
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      DATA_BLOCK_INFO info;
      const int iResult = pService->GetDataBlock(hRead, vBuf.data(), &info);
      if (iResult == RET_END) break;
      if (iResult == RET_WAIT) {
        if (std::chrono::steady_clock::now() > tGiveUp) {
          ADD_FAILURE() << "playback never ended";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      EXPECT_EQ(info.dwReadError, 0u);
      EXPECT_EQ(info.dwChannel, kChannel);
      EXPECT_EQ(info.dwDataType, 3u);
      EXPECT_EQ(info.dwBuffLength, 2 * kInput);
      uint32_t nBlock = 0;
      std::memcpy(&nBlock, vBuf.data(), 4);
      for (uint32_t i = 0; i < 2; ++i) {
        FillInput(nBlock, i, &vExpected);
        EXPECT_EQ(std::memcmp(vBuf.data() + i * kInput, vExpected.data(), kInput), 0)
            << "block " << nBlock << " input " << i;
      }
      vBlocks.push_back(nBlock);
    }
    EXPECT_EQ(pService->CloseReadChannel(hRead), 1);
    return vBlocks;
  }

};

TEST_F(Service, RecordingComesBackByteForByteAfterANewStart) {
  COrvQuarnel* pService = Start();
  RecordBlocks(pService, 0, 20);
  unsigned int nLost = 1;
  pService->GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  Stop(pService);

  pService = Start();
  const std::vector<uint32_t> vBlocks = PlayBack(pService, At(0), At(3600));
  ASSERT_EQ(vBlocks.size(), 20u);
  for (uint32_t b = 0; b < 20; ++b) EXPECT_EQ(vBlocks[b], b);

  // The time table holds one segment per block: each was its own channel.
  HRCHANNEL hRead = pService->OpenReadChannel(kChannel, At(0), At(3600));
  TIME_TABLE_ENTRY* pTable = nullptr;
  ASSERT_EQ(pService->TimeTable(hRead, &pTable), 1);
  int nSegments = 0;
  for (TIME_TABLE_ENTRY* p = pTable; p != nullptr; p = p->pNext) ++nSegments;
  EXPECT_EQ(nSegments, 20);
  // Block 5 spans seconds 10 and 11: a seek to its start plays from it on.
  EXPECT_EQ(pService->TimeSeek(hRead, At(10)), 1);
  std::vector<uint8_t> vBuf(0x1FFFC8);
  DATA_BLOCK_INFO info;
  int iResult;
  while ((iResult = pService->GetDataBlock(hRead, vBuf.data(), &info)) == RET_WAIT) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(iResult, RET_DATA);
  uint32_t nBlock = 0;
  std::memcpy(&nBlock, vBuf.data(), 4);
  EXPECT_EQ(nBlock, 5u);
  EXPECT_EQ(pService->CloseReadChannel(hRead), 1);
  Stop(pService);
}

TEST_F(Service, AFailedSeekLeavesTheChannelPlaying) {
  COrvQuarnel* pService = Start();
  RecordBlocks(pService, 0, 3);
  Stop(pService);  // the stop lets the last queued block reach the disk
  pService = Start();
  HRCHANNEL hRead = pService->OpenReadChannel(kChannel, At(0), At(3600));
  ASSERT_NE(hRead, nullptr);
  EXPECT_EQ(pService->TimeSeek(hRead, At(7200)), 0);  // outside the range
  std::vector<uint8_t> vBuf(0x1FFFC8);
  DATA_BLOCK_INFO info;
  int nDelivered = 0;
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int iResult = pService->GetDataBlock(hRead, vBuf.data(), &info);
    if (iResult == RET_END) break;
    if (iResult == RET_DATA) ++nDelivered;
    ASSERT_LT(std::chrono::steady_clock::now(), tGiveUp) << "the channel waits for ever";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(nDelivered, 3);
  EXPECT_EQ(pService->CloseReadChannel(hRead), 1);
  Stop(pService);
}

TEST_F(Service, TheRingOverwritesTheOldestBlocksAndKeepsTheRestIntact) {
  // Two volumes of 8 tracks hold 1024 blocks; 200 more go over the oldest.
  COrvQuarnel* pService = Start();
  RecordBlocks(pService, 0, 1224);
  Stop(pService);

  pService = Start();
  const std::vector<uint32_t> vBlocks = PlayBack(pService, At(0), At(3 * 3600));
  ASSERT_EQ(vBlocks.size(), 1024u);
  for (uint32_t i = 0; i < vBlocks.size(); ++i) EXPECT_EQ(vBlocks[i], 200 + i);
  Stop(pService);
}

// A power cut while the write thread records: the service on what is left
// delivers a run of whole blocks from the first one on, and nothing else.
TEST_F(Service, AfterAPowerCutTheNewServiceDeliversOnlyWholeBlocks) {
  for (uint32_t nSeed = 1; nSeed <= 3; ++nSeed) {
    SCOPED_TRACE(nSeed);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(testing::FormatAndWait(m_drives.DiskNumber(i)));
    COrvQuarnel* pService = Start();
    qplat::test::PowerCutPlan plan;
    plan.strDrives = std::string(1, m_drives.Letter(0)) + m_drives.Letter(1);
    plan.nSeed = nSeed;
    plan.nAtChange = 4 + nSeed * 5;
    plan.strChangePart = "\\track";
    qplat::test::ArmPowerCut(plan);
    std::vector<uint8_t> vInput;
    uint32_t nOffered = 0;
    for (; nOffered < 40 && !qplat::test::WaitForPowerCut(0); ++nOffered) {
      HWCHANNEL hWrite = pService->OpenWriteChannel(kChannel, nullptr, 0);
      ASSERT_NE(hWrite, nullptr);
      for (uint32_t i = 0; i < 2; ++i) {
        FillInput(nOffered, i, &vInput);
        pService->InputWirteChannel(hWrite, vInput.data(), kInput, 3);
        qplat::test::AdvanceClock(1000);
      }
      pService->CloseWriteChannel(hWrite);
    }
    ASSERT_TRUE(qplat::test::WaitForPowerCut(60000));
    // The dead service's stop cannot write its index back.
    pService->ServiceStop();
    EXPECT_EQ(fnDelClass(&pService), 1);
    qplat::test::RestorePower();

    pService = Start();
    const std::vector<uint32_t> vBlocks = PlayBack(pService, At(0), At(3600));
    for (uint32_t b = 0; b < vBlocks.size(); ++b) EXPECT_EQ(vBlocks[b], b);
    EXPECT_LT(vBlocks.size(), nOffered);
    Stop(pService);
  }
}

}  // namespace
}  // namespace quarnel
