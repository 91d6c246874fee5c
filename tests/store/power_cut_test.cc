// Power cuts at random moments, simulated by the platform layer: during
// recording, during an index write-back, during a disk change and during a
// format. After each, a fresh engine must start, every block it delivers
// must be byte-exact (or be a read error), and every block that was durable
// before the cut must still be listed.
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/maintenance.h"
#include "platform/env.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

constexpr int kSeeds = 6;

// A payload that tells by itself which block it is: its number first, then
// bytes that follow from it, in a length that follows from it too.
uint32_t PayloadLength(uint32_t nSeq) { return 1000 + (nSeq % 7) * 150000; }
uint8_t PayloadByte(uint32_t nSeq, uint32_t i) { return static_cast<uint8_t>(nSeq * 31 + i * 7); }

bool PayloadIsWhole(const uint8_t* pPayload, uint32_t nLength) {
  uint32_t nSeq;
  if (nLength < sizeof(nSeq)) return false;
  memcpy(&nSeq, pPayload, sizeof(nSeq));
  if (nLength != PayloadLength(nSeq)) return false;
  for (uint32_t i = sizeof(nSeq); i < nLength; ++i) {
    if (pPayload[i] != PayloadByte(nSeq, i)) return false;
  }
  return true;
}

struct WrittenBlock {
  char cDisk;
  uint32_t nBlock;
  uint32_t dwTick;
  uint32_t nSeq;
};

class PowerCutTest : public StoreTest {
 protected:
  void TearDown() override {
    qplat::test::RestorePower();
    StoreTest::TearDown();
  }

  static qplat::test::PowerCutPlan Plan(uint32_t nSeed, uint32_t nAtChange,
                                        const std::string& strPart) {
    qplat::test::PowerCutPlan plan;
    plan.strDrives = "EF";
    plan.nSeed = nSeed;
    plan.nAtChange = nAtChange;
    plan.strChangePart = strPart;
    return plan;
  }

  // Writes blocks until the power is cut or nMax were offered; the clock
  // moves nMillis per block.
  void RecordUntilCut(TestBlockSys* pStore, uint32_t nMax, uint32_t nMillis) {
    for (uint32_t i = 0; i < nMax && !qplat::test::WaitForPowerCut(0); ++i) {
      const uint32_t nSeq = m_nSeq++;
      const char cDisk = pStore->m_cursor.cDisk;
      const int32_t iDisk = pStore->m_cursor.iDisk;
      const uint32_t nBlock =
          pStore->m_cursor.dwTrack * kBlocksPerTrack + (pStore->m_cursor.dwPos >> kSlotShift);
      uint8_t* pBlock = Block(7, TimeAt(nSeq), TimeAt(nSeq + 1), PayloadLength(nSeq));
      memcpy(pBlock + kBlockHeadSize, &nSeq, sizeof(nSeq));
      for (uint32_t n = sizeof(nSeq); n < PayloadLength(nSeq); ++n) {
        pBlock[kBlockHeadSize + n] = PayloadByte(nSeq, n);
      }
      pStore->WriteBlock(pBlock);
      // Stored in memory also when the write-back it set off failed.
      const BLOCK_HEAD& written = *reinterpret_cast<const BLOCK_HEAD*>(pBlock);
      const BLOCK_HEAD& entry = pStore->Entry(iDisk, nBlock);
      if (entry.byUsed == 1 && entry.dwTick == written.dwTick) {
        m_vWritten.push_back({cDisk, nBlock, written.dwTick, nSeq});
      }
      qplat::test::AdvanceClock(nMillis);
    }
  }

  // Leaves the engine as the cut left it, and brings the power back.
  void AfterTheCut(TestBlockSys* pStore) {
    if (!qplat::test::WaitForPowerCut(0)) {
      ASSERT_TRUE(qplat::test::CutPower());
    }
    pStore->Abandon();
    qplat::test::RestorePower();
  }

  // A fresh engine on what the cut left; fnMore looks at it further.
  void CheckFreshStart(const std::function<void(TestBlockSys*)>& fnMore = nullptr) {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    if (fnMore) fnMore(&store);
    // The last block written to a slot is the one it holds.
    std::map<std::pair<char, uint32_t>, WrittenBlock> mLatest;
    for (const WrittenBlock& w : m_vWritten) mLatest[{w.cDisk, w.nBlock}] = w;
    for (const auto& item : mLatest) {
      const WrittenBlock& w = item.second;
      const bool bDurable = qplat::test::WasDurableAtCut(
          TrackFilePath(w.cDisk, w.nBlock / kBlocksPerTrack),
          (w.nBlock % kBlocksPerTrack) << kSlotShift, kBlockHeadSize + PayloadLength(w.nSeq));
      const BLOCK_HEAD& entry = store.Entry(store.GetIntFromDisk(w.cDisk), w.nBlock);
      if (bDurable) {
        EXPECT_TRUE(entry.byUsed == 1 && entry.dwTick == w.dwTick)
            << "durable block " << w.nSeq << " on " << w.cDisk << " slot " << w.nBlock
            << " is not listed";
      }
    }
    BLOCK_NODE* pList = nullptr;
    ASSERT_EQ(store.QueryBlocks(7, TimeAt(-3600), TimeAt(86400), &pList), 0);
    std::vector<uint8_t> vPayload(kMaxBlockPayload);
    for (BLOCK_NODE* p = pList; p != nullptr; p = p->pNext) {
      uint32_t dwLen = 0;
      if (store.ReadBlock(p->dwBlockID, p->dwTick, vPayload.data(), &dwLen) == 0) {
        EXPECT_TRUE(PayloadIsWhole(vPayload.data(), dwLen))
            << "block " << (p->dwBlockID & 0xFFFFFF) << " delivered with wrong bytes";
      }
    }
    FreeBlockList(pList);
    EXPECT_EQ(store.ShutDown(), 1);
  }

  // A cut for each seed while a store on nDrives drives records: fnPlace
  // puts its cursor where the cut is to meet it, the power goes at one of
  // the first nChanges changes to files whose path holds pszPart, and after
  // it a fresh start is checked. Recording offers up to nMax blocks, the
  // clock moving nMillis per block.
  struct RecordingCut {
    uint32_t nDrives;
    std::function<void(TestBlockSys*)> fnPlace;
    uint32_t nChanges;
    const char* pszPart;
    uint32_t nMax;
    uint32_t nMillis;
  };
  void CutWhileRecording(const RecordingCut& cut) {
    for (uint32_t nSeed = 1; nSeed <= kSeeds; ++nSeed) {
      SCOPED_TRACE(nSeed);
      std::mt19937 oRandom(nSeed);
      MakeDrives(cut.nDrives);
      m_vWritten.clear();
      TestBlockSys store;
      ASSERT_TRUE(Start(&store));
      ASSERT_NO_FATAL_FAILURE(cut.fnPlace(&store));
      qplat::test::ArmPowerCut(Plan(nSeed, 1 + oRandom() % cut.nChanges, cut.pszPart));
      RecordUntilCut(&store, cut.nMax, cut.nMillis);
      ASSERT_NO_FATAL_FAILURE(AfterTheCut(&store));
      ASSERT_NO_FATAL_FAILURE(CheckFreshStart());
    }
  }

  uint32_t m_nSeq = 0;
  std::vector<WrittenBlock> m_vWritten;
};

TEST_F(PowerCutTest, CutDuringRecording) {
  // Syncs every few blocks; a full track half-way.
  const auto fnPlace = [](TestBlockSys* pStore) {
    ASSERT_TRUE(pStore->MoveCursor(0, 30));
    ASSERT_EQ(pStore->UpdateIndexHead(0), 1);
  };
  CutWhileRecording({2, fnPlace, 90, "\\track", 100, 700});
}

TEST_F(PowerCutTest, CutDuringAnIndexWriteBack) {
  // A write-back every 19 blocks and with every full track; cut on one of
  // the index writes (entries or header).
  const auto fnPlace = [](TestBlockSys* pStore) {
    ASSERT_TRUE(pStore->MoveCursor(0, 20));
    ASSERT_EQ(pStore->UpdateIndexHead(0), 1);
  };
  CutWhileRecording({1, fnPlace, 8, "trackindex", 120, 16000});
}

TEST_F(PowerCutTest, CutDuringADiskChange) {
  // The next block fills E: its slot, E's entries and header, F's header,
  // then F's first blocks.
  const auto fnPlace = [](TestBlockSys* pStore) {
    ASSERT_TRUE(pStore->FillAllButLastSlot(TimeAt(-100)));
    pStore->m_cursor.dwIndexCommit = IndexEntryOffset(0);
    ASSERT_EQ(pStore->UpdateIndex(0), 1);
  };
  CutWhileRecording({2, fnPlace, 10, "", 12, 700});
}

TEST_F(PowerCutTest, CutDuringAFormat) {
  for (uint32_t nSeed = 1; nSeed <= kSeeds; ++nSeed) {
    SCOPED_TRACE(nSeed);
    std::mt19937 oRandom(nSeed);
    MakeDrives(2);
    m_vWritten.clear();
    {
      TestBlockSys store;
      ASSERT_TRUE(Start(&store));
      RecordUntilCut(&store, 3, 700);
      ASSERT_EQ(store.ShutDown(), 1);
    }
    // Formatting F removes its 9 files, makes 8 tracks and writes the
    // index; every other cut comes once the format has finished.
    const uint32_t nAtChange = nSeed % 2 == 0 ? 0 : 1 + oRandom() % 18;
    qplat::test::ArmPowerCut(Plan(nSeed, nAtChange, "F:\\"));
    FormatAndWait(m_pDrives->DiskNumber(1));
    const bool bFinishedBeforeTheCut = !qplat::test::WaitForPowerCut(0);
    TestBlockSys dead;
    ASSERT_NO_FATAL_FAILURE(AfterTheCut(&dead));
    // A volume whose format was cut short may fail the checks and is
    // formatted again; one whose format finished is whole.
    if (!bFinishedBeforeTheCut && CheckDiskState(m_pDrives->DiskNumber(1)) != 1) {
      ASSERT_TRUE(FormatAndWait(m_pDrives->DiskNumber(1)));
    }
    ASSERT_NO_FATAL_FAILURE(CheckFreshStart([&](TestBlockSys* pStore) {
      if (bFinishedBeforeTheCut) {
        EXPECT_NE(pStore->m_pIndexBuf[1], nullptr);
      }
    }));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
