// Shared pieces of the block store tests: an engine whose members the tests
// may read and steer, formatted drives, blocks as a write channel builds
// them, and the files of a volume read back through the platform layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/packed_time.h"
#include "store/CBlockSys.h"
#include "store/volume_layout.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {

class TestBlockSys : public CBlockSys {
 public:
  // Frees what a started engine holds without writing anything back, the
  // way a crash leaves the volumes.
  ~TestBlockSys() override;
  void Abandon();

  using CBlockSys::m_bWriteOK;
  using CBlockSys::m_bWriteTest;
  using CBlockSys::m_cursor;
  using CBlockSys::m_iUsedDisk;
  using CBlockSys::m_nDisks;
  using CBlockSys::m_nUsedDisk;
  using CBlockSys::m_pIndexBuf;

  uint8_t* CurIndex() const { return CurIndexBuf(); }
  const INDEX_HEAD& Head(int32_t iPosition) const { return *IndexHead(m_pIndexBuf[iPosition]); }
  const BLOCK_HEAD& Entry(int32_t iPosition, uint32_t nBlock) const {
    return *IndexEntry(m_pIndexBuf[iPosition], nBlock);
  }
  // Puts the cursor on (track, slot) of the current disk with an empty
  // write-back window there, and reopens the disk's files.
  bool MoveCursor(uint32_t dwTrack, uint32_t nSlot);
  // Marks every slot of the current disk but the last as written at tFill
  // (in memory) and puts the cursor on the last slot: the next block fills
  // the disk.
  bool FillAllButLastSlot(const PACKED_TIME& tFill);
};

// 2024-03-10 12:00:00 plus nSeconds (within a few days).
PACKED_TIME TimeAt(int64_t nSeconds);

// Whole file through the platform layer.
std::vector<uint8_t> ReadAt(const std::string& strPath, uint32_t iOffset, uint32_t nBytes);
void WriteAt(const std::string& strPath, uint32_t iOffset, const void* pBuf, uint32_t nBytes);
// "E:\DVRRec\trackindex", "E:\DVRRec\track00003".
std::string IndexFilePath(char cLetter);
std::string TrackFilePath(char cLetter, uint32_t dwTrack);
// The stored header and one stored entry of a volume.
INDEX_HEAD StoredHead(char cLetter);
BLOCK_HEAD StoredEntry(char cLetter, uint32_t nBlock);

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Formatted drives E, F, ... of the given capacity (2049 MB: 8 tracks).
  void MakeDrives(int nDrives, uint64_t nCapacityMB = 2049);
  std::vector<uint32_t> DiskNumbers() const;
  bool Start(TestBlockSys* pStore);
  // Starts an engine on every drive, writes nBlocks blocks 20 s apart and
  // stops it.
  void RecordThenShutDown(int nBlocks);

  // The block buffer, filled as a write channel leaves it: a header with
  // only the channel's fields set, then a payload pattern of the ID.
  uint8_t* Block(uint32_t dwID, const PACKED_TIME& tStart, const PACKED_TIME& tEnd,
                 uint32_t dwDataLength = 1000);
  // A block of channel 7 that spans nSeconds.. nSeconds + 10.
  uint8_t* BlockAt(int64_t nSeconds) { return Block(7, TimeAt(nSeconds), TimeAt(nSeconds + 10)); }

  std::unique_ptr<TestDrives> m_pDrives;
  std::vector<uint8_t> m_vBlock;
  LogCapture m_log;
  static constexpr uint32_t kStartTick = 5000000;
};

}  // namespace testing
}  // namespace quarnel
