// The power-cut simulator of the test seams, on real files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace {

// These tests write known fill bytes, arm a simulated power cut, write again, cut the power and
// then read back what survived. Bytes on disk before arming count as durable, while later ones
// need a FileSync or the share the plan keeps. Contents are read only after RestorePower, because
// file calls on the cut drive fail until then. The armed state lives outside the fixture, so each
// test has to leave it cleared for the next.
constexpr uint32_t kPiece = 4096;

class PowerCut : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, and before m_oDrives is destroyed, so the
  // drives have power again when they are taken down.
  void TearDown() override {
    qplat::test::RestorePower();
    qplat::test::ClearFaults();
  }

  // A file of nBytes bytes of byFill, made before the simulator is armed.
  void MakeFile(const char* pszPath, uint32_t nBytes, uint8_t byFill) {
    // A failed ASSERT returns from this helper only; the calling test runs on.
    const int iFile = qplat::FileOpen(pszPath, qplat::kOpenWrite | qplat::kOpenCreate | qplat::kOpenTruncate);
    ASSERT_GT(iFile, 0) << pszPath;
    const std::vector<uint8_t> v(nBytes, byFill);
    ASSERT_EQ(qplat::FileWrite(iFile, v.data(), nBytes), static_cast<int32_t>(nBytes));
    qplat::FileClose(iFile);
  }
  // Writes nBytes of byFill at iOffset through one descriptor.
  int32_t WriteAt(const char* pszPath, uint32_t iOffset, uint32_t nBytes, uint8_t byFill) {
    // Opened without truncation, so bytes outside the written range keep their values. Nothing is
    // synced before the close, so the write stays at risk in a cut. A failed open or seek gives
    // -1, as a failed FileWrite does.
    const int iFile = qplat::FileOpen(pszPath, qplat::kOpenWrite);
    if (iFile <= 0) return -1;
    const std::vector<uint8_t> v(nBytes, byFill);
    int32_t n = -1;
    if (qplat::FileSeek(iFile, iOffset, qplat::kSeekSet) == iOffset) {
      n = qplat::FileWrite(iFile, v.data(), nBytes);
    }
    qplat::FileClose(iFile);
    return n;
  }
  // Only drive E loses power. 0 percent loses every unsynced piece and 100 keeps them all; the
  // fixed seed asks for the same cut on each run.
  static qplat::test::PowerCutPlan Plan(uint32_t nKeepPercent, uint32_t nSeed = 7) {
    qplat::test::PowerCutPlan plan;
    plan.strDrives = "E";
    plan.nSeed = nSeed;
    plan.nKeepPercent = nKeepPercent;
    return plan;
  }

  quarnel::testing::TestDrives m_oDrives{2, 0};
};

TEST_F(PowerCut, UnsyncedWriteIsTornAtPieceBoundaries) {
  MakeFile("E:\\f", 16 * kPiece, 0x11);
  qplat::test::ArmPowerCut(Plan(50));
  ASSERT_EQ(WriteAt("E:\\f", 0, 16 * kPiece, 0xAA), static_cast<int32_t>(16 * kPiece));
  ASSERT_TRUE(qplat::test::CutPower());
  EXPECT_FALSE(qplat::test::CutPower()) << "one cut per arming";
  // Byte 20480 lies inside the 65536 unsynced bytes, so even a length of one is not durable. The
  // next check starts at 65536, the first byte after the write, and holds although the file ends
  // there.
  EXPECT_FALSE(qplat::test::WasDurableAtCut("E:\\f", 5 * kPiece, 1));
  EXPECT_TRUE(qplat::test::WasDurableAtCut("E:\\f", 16 * kPiece, kPiece));
  EXPECT_TRUE(qplat::test::WasDurableAtCut("e:\\g", 0, kPiece)) << "a file never written";
  qplat::test::RestorePower();

  const std::vector<uint8_t> v = quarnel::testing::ReadWholeFile("E:\\f");
  ASSERT_EQ(v.size(), 16u * kPiece);
  int nNew = 0;
  int nOld = 0;
  for (uint32_t nPiece = 0; nPiece < 16; ++nPiece) {
    const uint8_t byFirst = v[nPiece * kPiece];
    EXPECT_TRUE(byFirst == 0xAA || byFirst == 0x11) << nPiece;
    // A piece survives or is lost as a whole, so its first byte speaks for all 4096.
    for (uint32_t i = 1; i < kPiece; ++i) ASSERT_EQ(v[nPiece * kPiece + i], byFirst) << nPiece;
    (byFirst == 0xAA ? nNew : nOld)++;
  }
  // Both counts must be above zero, or the cut kept or lost everything and no tear was seen.
  EXPECT_GT(nNew, 0);
  EXPECT_GT(nOld, 0);
}

TEST_F(PowerCut, ShareOfSurvivingPiecesFollowsThePlan) {
  struct Case {
    uint32_t nKeepPercent;
    uint8_t byExpected;
  } aCases[] = {{0, 0x11}, {100, 0xAA}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.nKeepPercent);
    // Truncates and refills the file, so the second case does not start from the first one's
    // result. It has to come before arming.
    MakeFile("E:\\f", 8 * kPiece, 0x11);
    qplat::test::ArmPowerCut(Plan(c.nKeepPercent));
    // Unaligned, so that the first and last pieces are partly new.
    ASSERT_EQ(WriteAt("E:\\f", 100, 6 * kPiece, 0xAA), static_cast<int32_t>(6 * kPiece));
    ASSERT_TRUE(qplat::test::CutPower());
    qplat::test::RestorePower();
    const std::vector<uint8_t> v = quarnel::testing::ReadWholeFile("E:\\f");
    ASSERT_EQ(v.size(), 8u * kPiece);
    for (uint32_t i = 0; i < v.size(); ++i) {
      // The write covers bytes 100 to 24675. Byte 99 in piece 0 and byte 24676 in piece 6 stay
      // 0x11 in both cases, even where the rest of their piece is kept.
      const bool bWritten = i >= 100 && i < 100 + 6 * kPiece;
      ASSERT_EQ(v[i], bWritten ? c.byExpected : 0x11) << i;
    }
  }
}

TEST_F(PowerCut, SyncedWritesSurviveEveryCut) {
  MakeFile("E:\\f", 4 * kPiece, 0x11);
  // With nothing unsynced kept, any 0xAA found afterwards is owed to FileSync.
  qplat::test::ArmPowerCut(Plan(0));
  const int iFile = qplat::FileOpen("E:\\f", qplat::kOpenWrite);
  ASSERT_GT(iFile, 0);
  const std::vector<uint8_t> vSynced(2 * kPiece, 0xAA);
  ASSERT_EQ(qplat::FileWrite(iFile, vSynced.data(), 2 * kPiece), static_cast<int32_t>(2 * kPiece));
  ASSERT_TRUE(qplat::FileSync(iFile));
  // Written again after the sync: only this part is lost.
  const std::vector<uint8_t> vLater(kPiece, 0xBB);
  ASSERT_EQ(qplat::FileSeek(iFile, kPiece, qplat::kSeekSet), kPiece);
  ASSERT_EQ(qplat::FileWrite(iFile, vLater.data(), kPiece), static_cast<int32_t>(kPiece));
  ASSERT_TRUE(qplat::test::CutPower());
  // A sync after the cut must fail and must not rescue the 0xBB bytes.
  EXPECT_FALSE(qplat::FileSync(iFile));
  EXPECT_TRUE(qplat::test::WasDurableAtCut("E:\\f", 0, kPiece));
  // One byte more reaches offset 4096, rewritten since the sync, and that makes the whole range
  // not durable.
  EXPECT_FALSE(qplat::test::WasDurableAtCut("E:\\f", 0, kPiece + 1));
  qplat::test::RestorePower();
  qplat::FileClose(iFile);

  // The second piece falls back to the synced 0xAA, not to the 0x11 from before arming.
  std::vector<uint8_t> vExpected(2 * kPiece, 0xAA);
  vExpected.resize(4 * kPiece, 0x11);
  EXPECT_EQ(quarnel::testing::ReadWholeFile("E:\\f"), vExpected);
}

TEST_F(PowerCut, EveryFileCallOnTheDriveFailsUntilThePowerIsBack) {
  MakeFile("E:\\f", kPiece, 0x11);
  MakeFile("F:\\f", kPiece, 0x11);
  // Opened before the cut, to show that a descriptor already held fails too and works again once
  // power returns.
  const int iOpen = qplat::FileOpen("E:\\f", qplat::kOpenReadWrite);
  ASSERT_GT(iOpen, 0);
  qplat::test::ArmPowerCut(Plan(50));
  ASSERT_TRUE(qplat::test::CutPower());
  ASSERT_TRUE(qplat::test::WaitForPowerCut(0));

  uint8_t aBuf[16];
  EXPECT_EQ(qplat::FileWrite(iOpen, aBuf, sizeof(aBuf)), -1);
  EXPECT_EQ(qplat::FileRead(iOpen, aBuf, sizeof(aBuf)), -1);
  EXPECT_EQ(qplat::FileSeek(iOpen, 0, qplat::kSeekSet), -1);
  EXPECT_EQ(qplat::FileOpen("E:\\f", qplat::kOpenRead), -1);
  EXPECT_EQ(qplat::FileOpen("e:\\new", qplat::kOpenWrite | qplat::kOpenCreate), -1);
  EXPECT_FALSE(qplat::CreateFileOfSize("E:\\sized", kPiece, false));
  EXPECT_FALSE(qplat::RemoveFile("E:\\f"));
  EXPECT_FALSE(qplat::MakeDirectory("E:\\dir"));
  std::vector<qplat::DirEntry> vEntries;
  EXPECT_FALSE(qplat::ListDirectory("E:\\*.*", &vEntries));
  uint64_t nFree = 0;
  EXPECT_FALSE(qplat::GetDiskFreeBytes("E:\\", &nFree));
  // Another drive has power.
  EXPECT_EQ(WriteAt("F:\\f", 0, 16, 0x22), 16);

  qplat::test::RestorePower();
  EXPECT_EQ(qplat::FileSeek(iOpen, 0, qplat::kSeekSet), 0);
  EXPECT_EQ(qplat::FileRead(iOpen, aBuf, sizeof(aBuf)), static_cast<int32_t>(sizeof(aBuf)));
  EXPECT_EQ(qplat::FileClose(iOpen), 0);
  EXPECT_EQ(WriteAt("E:\\f", 0, 16, 0x33), 16);
}

TEST_F(PowerCut, PlannedCutComesRightAfterTheCountedChange) {
  MakeFile("E:\\a", kPiece, 0x11);
  MakeFile("E:\\b", kPiece, 0x11);
  qplat::test::PowerCutPlan plan = Plan(100);
  plan.nAtChange = 3;
  // Only changes to paths containing this text are counted, so the five writes to the other file
  // leave the count at zero.
  plan.strChangePart = "\\b";
  qplat::test::ArmPowerCut(plan);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WriteAt("E:\\a", 0, 16, 0x22), 16) << "not counted";
  EXPECT_EQ(WriteAt("E:\\b", 0, 16, 0x22), 16);
  EXPECT_EQ(WriteAt("E:\\b", 16, 16, 0x22), 16);
  // Two writes make two changes: the open, seek and close inside WriteAt do not count, or the cut
  // would have come by now.
  EXPECT_FALSE(qplat::test::WaitForPowerCut(0));
  EXPECT_EQ(WriteAt("E:\\b", 32, 16, 0x22), 16) << "the third change is carried out";
  EXPECT_TRUE(qplat::test::WaitForPowerCut(0));
  EXPECT_EQ(WriteAt("E:\\b", 48, 16, 0x22), -1);
}

TEST_F(PowerCut, FilesMadeAnewCountAsDurableButNotTheirUnsyncedContents) {
  MakeFile("E:\\t", 4 * kPiece, 0x11);
  qplat::test::ArmPowerCut(Plan(0));
  ASSERT_TRUE(qplat::CreateFileOfSize("E:\\sized", 3 * kPiece, false));
  // Truncated and written again: what it held before is gone for good; the
  // new bytes past its old end come back as zeros.
  const int iFile = qplat::FileOpen("E:\\t", qplat::kOpenWrite | qplat::kOpenTruncate);
  ASSERT_GT(iFile, 0);
  // 8202 bytes, shorter than the 16384 the file held before.
  const std::vector<uint8_t> vNew(2 * kPiece + 10, 0xAA);
  ASSERT_EQ(qplat::FileWrite(iFile, vNew.data(), static_cast<uint32_t>(vNew.size())),
            static_cast<int32_t>(vNew.size()));
  qplat::FileClose(iFile);
  ASSERT_TRUE(qplat::test::CutPower());
  qplat::test::RestorePower();

  EXPECT_EQ(quarnel::testing::ReadWholeFile("E:\\sized"), std::vector<uint8_t>(3 * kPiece, 0));
  // The new length of 8202 survives without a sync, but its bytes read as zeros, neither the new
  // 0xAA nor the old 0x11.
  EXPECT_EQ(quarnel::testing::ReadWholeFile("E:\\t"), std::vector<uint8_t>(vNew.size(), 0));
}

}  // namespace
