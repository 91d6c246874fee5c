// Many channels played together, and channels that jump from slot to slot:
// the worker reads their slots whole into the channels' buffers, several at
// once where it can, and each block arrives as it was written, or as a read
// error of its own.
#include <gtest/gtest.h>

#include <vector>

#include "read_engine_fixture.h"
#include "test_point_log.h"
#include "store/volume_paths.h"

namespace quarnel {
namespace testing {
namespace {

constexpr uint32_t kCameras = 10;  // past the channels from which batches are read
constexpr int kRows = 6;

constexpr const char* kBatchRead = "CRTasks::ReadBatchAndUpload--read together";
constexpr const char* kReadWithoutTheCache = "CBlockSys::ReadWholeSlot--without the cache";
constexpr const char* kFetchedAhead = "CPrefetcher::fnQueue--queued";

class SlotBatch : public ReadEngineTest {
 protected:
  SlotBatch() : ReadEngineTest(true) {}
  // Has the recorded tracks read from the disk, not from the cache that
  // their writes left; false where the system cannot drop them.
  bool DropRecordedTracks() {
    bool bDropped = true;
    for (const BLOCK_NODE& block : StoredBlocks(1)) {
      PathBuf szPath;
      TrackPath(LetterOfBlockId(block.dwBlockID), NumberOfBlockId(block.dwBlockID) / kBlocksPerTrack, szPath);
      bDropped &= qplat::test::DropFileCache(szPath);
    }
    return bDropped;
  }
  // Opens the channels of the first nCameras cameras while the writer
  // holds the disk, so that all their first reads are queued before the
  // worker may read any.
  std::vector<CReadNode*> OpenAllAtOnce(uint32_t nCameras = kCameras) {
    std::vector<CReadNode*> vNodes;
    HoldWriter();
    for (uint32_t c = 1; c <= nCameras; ++c) vNodes.push_back(Open(c, 0, 600));
    ReleaseWriter();
    return vNodes;
  }
  // Plays the channels row by row, as hosts that keep up do, and checks
  // each block against vErrors (by camera, row) or its written payload.
  void PlayRows(const std::vector<CReadNode*>& vNodes,
                const std::vector<std::vector<uint32_t>>& vErrors) {
    for (int iRow = 0; iRow < kRows; ++iRow) {
      for (uint32_t k = 0; k < vNodes.size(); ++k) {
        DATA_BLOCK_INFO info = {};
        ASSERT_EQ(RET_DATA, Fetch(vNodes[k], &info)) << "camera " << k << " row " << iRow;
        EXPECT_EQ(vErrors[k][iRow], info.dwReadError) << "camera " << k << " row " << iRow;
        if (info.dwReadError == 0) {
          EXPECT_TRUE(HoldsPayload(RowFill(k, iRow), info.dwBuffLength))
              << "camera " << k << " row " << iRow;
        }
      }
    }
    for (CReadNode* pNode : vNodes) {
      DATA_BLOCK_INFO info = {};
      EXPECT_EQ(RET_END, Fetch(pNode, &info));
    }
  }
};

// Every block arrives whole and in order, from the disk or from the cache
// that the recording left. Where reads skip the cache, the worker read
// slots in batches, from the disk without the cache once it was dropped.
TEST_F(SlotBatch, ManyChannelsPlayedTogetherGetEveryBlockWhole) {
  WriteCameraRows(1, kCameras, kRows);
  for (const bool bDropCache : {false, true}) {
    SCOPED_TRACE(bDropCache ? "cache dropped" : "cache as the recording left it");
    const bool bDropped = bDropCache && DropRecordedTracks();
    TestPointLog points;
    const std::vector<CReadNode*> vNodes = OpenAllAtOnce();
    PlayRows(vNodes,
             std::vector<std::vector<uint32_t>>(kCameras, std::vector<uint32_t>(kRows, 0)));
    for (CReadNode* pNode : vNodes) Close(pNode);
    EXPECT_EQ(qplat::FileDirectReads(), points.Count(kBatchRead) > 0);
    EXPECT_EQ(bDropped && qplat::FileDirectReads(), points.Count(kReadWithoutTheCache) > 0);
  }
}

// One camera, or four, of many played alone jump from slot to slot, where
// the system would read small pieces one after another: every slot a jump
// comes to is read whole, from the disk without the cache once it was
// dropped, with those of the four cameras' neighbouring slots asked for by
// then; a slot that follows the last one read goes through the system's
// read-ahead. Nothing is fetched ahead.
TEST_F(SlotBatch, CamerasPlayedAloneReadEachSlotWholeOnce) {
  WriteCameraRows(1, kCameras, kRows);
  for (const uint32_t nPlayed : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << nPlayed << " played");
    const bool bDropped = DropRecordedTracks();
    TestPointLog points;
    const std::vector<CReadNode*> vNodes = OpenAllAtOnce(nPlayed);
    PlayRows(vNodes, std::vector<std::vector<uint32_t>>(nPlayed, std::vector<uint32_t>(kRows, 0)));
    for (CReadNode* pNode : vNodes) Close(pNode);
    if (qplat::FileDirectReads()) {
      EXPECT_EQ(kRows, points.Count(kBatchRead));
      if (nPlayed == 1) {
        EXPECT_EQ(bDropped ? kRows : 0, points.Count(kReadWithoutTheCache));
      } else if (bDropped) {
        EXPECT_LE(kRows, points.Count(kReadWithoutTheCache));
      }
    } else {
      EXPECT_EQ(0, points.Count(kBatchRead));
    }
    EXPECT_EQ(0, points.Count(kFetchedAhead));
  }
}

// A slot rewritten since the query, and one whose payload no longer
// matches its check value, are read errors of their own blocks; the blocks
// read beside them arrive whole.
TEST_F(SlotBatch, ABadSlotInABatchFailsOnlyItsOwnBlock) {
  WriteCameraRows(1, kCameras, kRows);
  OverwriteSlotTick(StoredBlocks(3)[1].dwBlockID);
  DamageSlotPayload(StoredBlocks(7)[2].dwBlockID);
  std::vector<std::vector<uint32_t>> vErrors(kCameras, std::vector<uint32_t>(kRows, 0));
  vErrors[2][1] = 1;
  vErrors[6][2] = 1;
  const std::vector<CReadNode*> vNodes = OpenAllAtOnce();
  PlayRows(vNodes, vErrors);
  EXPECT_TRUE(m_log.Contains("CRTasks::fnExcTask------ReadBlock dirty data----1"));
}

// Slots that cannot be read are read errors of their blocks, logged with
// the failing call, and the channels go on to their ends.
TEST_F(SlotBatch, FailedSlotReadsAreReadErrorsOfTheirBlocks) {
  WriteCameraRows(1, kCameras, kRows);
  DropRecordedTracks();
  TestPointLog points;
  qplat::test::InjectFault(qplat::test::Call::kRead, "track");
  const std::vector<CReadNode*> vNodes = OpenAllAtOnce();
  PlayRows(vNodes, std::vector<std::vector<uint32_t>>(kCameras, std::vector<uint32_t>(kRows, 1)));
  qplat::test::ClearFaults();
  EXPECT_TRUE(m_log.Contains("read error bytes = -1"));
  if (qplat::FileDirectReads()) {
    EXPECT_GT(points.Count(kBatchRead), 0);
    EXPECT_TRUE(m_log.Contains("ReadWholeSlot----FileReadAt("));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
