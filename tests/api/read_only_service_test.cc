// A read-only service beside one that records on the same volumes: it plays
// back what is stored, also the blocks not yet in the stored index, and
// writes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "COrvQuarnel.h"
#include "api/CDiskGroup.h"
#include "platform/env.h"
#include "service_fixture.h"

namespace quarnel {
namespace {

constexpr uint32_t kChannel = 5;
constexpr uint32_t kInput = 1000 * 1024;

class ReadOnlyService : public testing::TwoDriveService {
 protected:
  ReadOnlyService() : TwoDriveService(testing::DayAt(2022, 3, 4, 9)) {}

  COrvQuarnel* Start(bool bReadOnly) {
    return TwoDriveService::Start([bReadOnly](COrvQuarnel* pService) {
      EXPECT_EQ(static_cast<CDiskGroup*>(pService)->SetReadOnly(bReadOnly), 1);
    });
  }

  // Blocks of two inputs each, closed one by one so that none is lost.
  static void Record(COrvQuarnel* pService, uint32_t nBlocks) {
    std::vector<uint8_t> vInput(kInput, 0x5A);
    for (uint32_t b = 0; b < nBlocks; ++b) {
      HWCHANNEL hWrite = pService->OpenWriteChannel(kChannel, nullptr, 0);
      ASSERT_NE(hWrite, nullptr);
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pService->InputWirteChannel(hWrite, vInput.data(), kInput, 1), 1);
        qplat::test::AdvanceClock(1000);
      }
      ASSERT_EQ(pService->CloseWriteChannel(hWrite), 1);
    }
  }

  // Blocks delivered without a read error.
  static int Play(COrvQuarnel* pService) {
    PACKED_TIME tFrom = {2022, 3, 4, 0, 0, 0, 0};
    PACKED_TIME tTo = {2022, 3, 5, 0, 0, 0, 0};
    HRCHANNEL hRead = pService->OpenReadChannel(kChannel, tFrom, tTo);
    EXPECT_NE(hRead, nullptr);
    std::vector<uint8_t> vBuf(0x1FFFC8);
    int nBlocks = 0;
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      DATA_BLOCK_INFO info;
      const int iResult = pService->GetDataBlock(hRead, vBuf.data(), &info);
      if (iResult == RET_END) break;
      if (iResult == RET_DATA) {
        EXPECT_EQ(info.dwReadError, 0u);
        nBlocks += info.dwReadError == 0 ? 1 : 0;
        continue;
      }
      if (std::chrono::steady_clock::now() > tGiveUp) {
        ADD_FAILURE() << "playback never ended";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pService->CloseReadChannel(hRead), 1);
    return nBlocks;
  }

  // The write thread stores queued blocks in its own time; the recorder's
  // read channels list a block once it is on the disk.
  static void WaitUntilWritten(COrvQuarnel* pRecorder, int nBlocks) {
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Play(pRecorder) < nBlocks) {
      ASSERT_LT(std::chrono::steady_clock::now(), tGiveUp) << "the blocks were never written";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::vector<uint8_t>> Indexes() const {
    std::vector<std::vector<uint8_t>> vIndexes;
    for (int i = 0; i < 2; ++i) {
      vIndexes.push_back(testing::ReadWholeFile(std::string(1, m_drives.Letter(i)) +
                                                ":\\DVRRec\\trackindex"));
    }
    return vIndexes;
  }

};

TEST_F(ReadOnlyService, PlaysWhatIsStoredAndWritesNothing) {
  COrvQuarnel* pRecorder = Start(false);
  Record(pRecorder, 4);
  Stop(pRecorder);
  const std::vector<std::vector<uint8_t>> vBefore = Indexes();

  COrvQuarnel* pReader = Start(true);
  EXPECT_EQ(pReader->OpenWriteChannel(kChannel, nullptr, 0), nullptr);
  EXPECT_EQ(pReader->CloseWriteChannel(nullptr), 1);
  unsigned int nDisk = 1;
  pReader->GetCurrentDisk(&nDisk);
  EXPECT_EQ(nDisk, 0u) << "a read-only service writes on no disk";
  EXPECT_EQ(Play(pReader), 4);
  Stop(pReader);
  EXPECT_EQ(Indexes(), vBefore);
  // Nor did it run the disks' write test.
  EXPECT_TRUE(testing::ReadWholeFile(std::string(1, m_drives.Letter(0)) + ":\\disktest").empty());
}

TEST_F(ReadOnlyService, SeesBlocksARecorderHasNotStoredInTheIndexYetAndLeavesItsIndexAlone) {
  COrvQuarnel* pRecorder = Start(false);
  Record(pRecorder, 2);
  Stop(pRecorder);
  pRecorder = Start(false);
  Record(pRecorder, 2);
  WaitUntilWritten(pRecorder, 4);
  // The recorder has written two more blocks but not yet their index
  // entries (that happens every five minutes and at the stop).
  const std::vector<std::vector<uint8_t>> vBefore = Indexes();

  COrvQuarnel* pReader = Start(true);
  EXPECT_EQ(Play(pReader), 4);
  Stop(pReader);
  EXPECT_EQ(Indexes(), vBefore);

  // The recorder goes on and stops as if the reader had never been there.
  Record(pRecorder, 1);
  Stop(pRecorder);
  pReader = Start(true);
  EXPECT_EQ(Play(pReader), 5);
  Stop(pReader);
}

}  // namespace
}  // namespace quarnel
