// Written data made durable: before a write-back names it, and within the
// sync period while recording. Syncs are seen through the fault seam: a sync
// that must happen fails there, one that must not happen cannot.
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "scoped_environment.h"
#include "store/data_sync.h"
#include "store_fixture.h"

namespace quarnel {
namespace testing {
namespace {

using qplat::test::Call;

using DataSyncTest = StoreTest;

TEST_F(DataSyncTest, FailedSyncOfAnyTrackOfTheWindowLeavesTheStoredIndexAlone) {
  MakeDrives(1);
  for (const char* pszTrack : {"track00000", "track00001"}) {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    // One block at the end of track 0, one at the start of track 1; the
    // write-back of the full track fails, and so does the second block's
    // attempt, so the window holds both.
    ASSERT_TRUE(store.MoveCursor(0, 63));
    qplat::test::InjectFault(Call::kSync, "track00000", 2);
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 0);
    ASSERT_EQ(store.WriteBlock(BlockAt(20)), 0);
    const std::vector<uint8_t> vBefore = ReadWholeFile(IndexFilePath('E'));

    qplat::test::InjectFault(Call::kSync, pszTrack, 1);
    m_log.Clear();
    EXPECT_EQ(store.UpdateIndex(0), 0) << pszTrack;
    EXPECT_EQ(store.WriteOK(), 0u);
    EXPECT_EQ(ReadWholeFile(IndexFilePath('E')), vBefore) << pszTrack;
    EXPECT_TRUE(m_log.Contains(std::string("CBlockSys::SyncWrittenData----FileSync(E:\\DVRRec\\") +
                               pszTrack + ") fail:"));
    EXPECT_TRUE(m_log.Contains("UpdateIndex failed----- CurDisk=E"));

    // The next write-back syncs again and then stores both entries.
    ASSERT_EQ(store.UpdateIndex(0), 1);
    EXPECT_EQ(StoredEntry('E', 63).byUsed, 1u);
    EXPECT_EQ(StoredEntry('E', 64).byUsed, 1u);
    // Nothing is pending any more: a write-back of no new blocks syncs nothing.
    qplat::test::InjectFault(Call::kSync, "");
    EXPECT_EQ(store.UpdateIndex(0), 1);
    qplat::test::ClearFaults();
    store.Abandon();
  }
}

TEST_F(DataSyncTest, ShutDownAndDiskChangeSyncBeforeTheirWriteBack) {
  MakeDrives(2);
  {
    TestBlockSys store;
    ASSERT_TRUE(Start(&store));
    ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
    qplat::test::InjectFault(Call::kSync, "E:\\DVRRec\\track", 1);
    EXPECT_EQ(store.ShutDown(), 0) << "a stop that did not write the index back says so";
    qplat::test::ClearFaults();
    EXPECT_EQ(StoredEntry('E', 0).byUsed, 0u) << "not durable, so not named";
  }
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  ASSERT_TRUE(store.FillAllButLastSlot(TimeAt(0)));
  qplat::test::InjectFault(Call::kSync, "E:\\DVRRec\\track00007");
  // The block fills E: and writing moves to F:; E:'s write-back fails, and
  // so does its attempt on entering F:, so the block is not reported as
  // stored.
  ASSERT_EQ(store.WriteBlock(BlockAt(100)), 0);
  qplat::test::ClearFaults();
  EXPECT_EQ(store.m_cursor.cDisk, 'F');
  EXPECT_EQ(StoredEntry('E', 8 * 64 - 1).byUsed, 0u);
  EXPECT_TRUE(m_log.Contains("FileSync(E:\\DVRRec\\track00007) fail:"));
  // E:'s window waits for the next write-back, which syncs and stores it.
  ASSERT_EQ(store.UpdateIndex(0), 1);
  EXPECT_EQ(StoredEntry('E', 8 * 64 - 1).byUsed, 1u);
  EXPECT_EQ(StoredHead('E').bClosed, 1u);
  store.Abandon();
}

TEST_F(DataSyncTest, RecordingSyncsOnceTheOldestPendingBlockHasWaitedThePeriod) {
  MakeDrives(1);
  ScopedEnvironment oDefault("QUARNEL_SYNC_SECONDS", nullptr);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  qplat::test::InjectFault(Call::kSync, "track");
  ASSERT_EQ(store.WriteBlock(BlockAt(0)), 1);
  qplat::test::AdvanceClock(kDefaultSyncSeconds * 1000 - 1);
  ASSERT_EQ(store.WriteBlock(BlockAt(20)), 1) << "not due yet: no sync";
  qplat::test::AdvanceClock(1);
  m_log.Clear();
  EXPECT_EQ(store.WriteBlock(BlockAt(40)), 0) << "due: the failed sync fails the block";
  EXPECT_EQ(store.WriteOK(), 0u);
  EXPECT_TRUE(m_log.Contains("FileSync(E:\\DVRRec\\track00000) fail:"));
  EXPECT_EQ(store.Entry(0, 2).byUsed, 1u) << "stored in memory all the same";

  qplat::test::ClearFaults();
  ASSERT_EQ(store.WriteBlock(BlockAt(60)), 1);
  // That sync covered every block so far; the period starts again.
  qplat::test::InjectFault(Call::kSync, "track");
  qplat::test::AdvanceClock(kDefaultSyncSeconds * 1000 - 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(80)), 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(100)), 1);
  qplat::test::ClearFaults();
  store.Abandon();
}

TEST_F(DataSyncTest, SyncPeriodSetting) {
  const struct {
    const char* pszValue;
    uint32_t nMillis;
    bool bLogged;
  } kCases[] = {
      {nullptr, kDefaultSyncSeconds * 1000, false},
      {"0", 0, false},
      {"2", 2000, false},
      {"300", 300000, false},
      {"301", kDefaultSyncSeconds * 1000, true},
      {"-1", kDefaultSyncSeconds * 1000, true},
      {"2s", kDefaultSyncSeconds * 1000, true},
      {"99999999999", kDefaultSyncSeconds * 1000, true},
  };
  for (const auto& oCase : kCases) {
    ScopedEnvironment oValue("QUARNEL_SYNC_SECONDS", oCase.pszValue);
    m_log.Clear();
    EXPECT_EQ(DataSyncPeriodMillis(), oCase.nMillis) << (oCase.pszValue ? oCase.pszValue : "unset");
    EXPECT_EQ(m_log.Contains("QUARNEL_SYNC_SECONDS="), oCase.bLogged);
  }

  // 0: every block is made durable as it is written.
  ScopedEnvironment oEveryBlock("QUARNEL_SYNC_SECONDS", "0");
  MakeDrives(1);
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  qplat::test::InjectFault(Call::kSync, "track", 1);
  EXPECT_EQ(store.WriteBlock(BlockAt(0)), 0);
  EXPECT_EQ(store.WriteBlock(BlockAt(20)), 1);
  store.Abandon();
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
