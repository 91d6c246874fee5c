/*
 * Sets the scene for the block store tests and reads results back from the volumes past the
 * engine. SetUp fixes the clock and sizes the single block buffer; MakeDrives has to come next,
 * since Start passes on only the drives it made. The Stored functions read the index file itself,
 * so comparing them with an engine's in-memory entries shows what has been written back.
 */
#include "store_fixture.h"

#include <cstdio>
#include <cstring>

#include "maintenance/maintenance.h"
#include "platform/env.h"

namespace quarnel {
namespace testing {

TestBlockSys::~TestBlockSys() { Abandon(); }

void TestBlockSys::Abandon() {
  CloseFile(&m_cursor.iIndexFile);
  CloseFile(&m_cursor.iTrackFile);
  ReleaseIndexBuffers();
  m_bStart = 0;
}

bool TestBlockSys::MoveCursor(uint32_t dwTrack, uint32_t nSlot) {
  m_cursor.dwTrack = dwTrack;
  m_cursor.dwPos = nSlot << kSlotShift;
  // Entries are numbered across the whole volume: track 3, slot 5 is entry 3 * 64 + 5 = 197. Equal
  // commit and end offsets mean that no entry waits to be written back.
  m_cursor.dwIndexCommit = m_cursor.dwIndexEnd =
      IndexEntryOffset(dwTrack * kBlocksPerTrack + nSlot);
  return OpenCurDisk() == 1;
}

bool TestBlockSys::FillAllButLastSlot(const PACKED_TIME& tFill) {
  uint8_t* pIndex = CurIndexBuf();
  if (pIndex == nullptr) return false;
  INDEX_HEAD* pHead = IndexHead(pIndex);
  // With 8 tracks of 64 slots this is 511: entries 0 to 510 are filled and the cursor goes to
  // track 7, slot 63. The header must count at least one track, or the unsigned subtraction wraps.
  const uint32_t nLast = pHead->dwTrackCount * kBlocksPerTrack - 1;
  for (uint32_t n = 0; n < nLast; ++n) {
    BLOCK_HEAD* pEntry = IndexEntry(pIndex, n);
    pEntry->byUsed = 1;
    pEntry->cDisk = static_cast<uint8_t>(m_cursor.cDisk);
    pEntry->tStart = tFill;
    pEntry->tEnd = tFill;
  }
  pHead->bHasData = 1;
  pHead->tBegin = tFill;
  pHead->tEnd = tFill;
  return MoveCursor(pHead->dwTrackCount - 1, kBlocksPerTrack - 1);
}

PACKED_TIME TimeAt(int64_t nSeconds) {
  // Counting from noon keeps small negative offsets on the same day: -50 gives 43150, which is
  // 11:59:10. Days are not carried into the next month.
  const int64_t nTotal = 12 * 3600 + nSeconds;
  PACKED_TIME t = {};
  t.wYear = 2024;
  t.byMonth = 3;
  t.byDay = static_cast<uint8_t>(10 + nTotal / 86400);
  t.byHour = static_cast<uint8_t>(nTotal % 86400 / 3600);
  t.byMinute = static_cast<uint8_t>(nTotal % 3600 / 60);
  t.bySecond = static_cast<uint8_t>(nTotal % 60);
  return t;
}

std::vector<uint8_t> ReadAt(const std::string& strPath, uint32_t iOffset, uint32_t nBytes) {
  std::vector<uint8_t> vBytes(nBytes);
  const int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenRead);
  EXPECT_GT(iFile, 0) << strPath;
  // ASSERT_GT cannot be used in a function that returns a value, hence the EXPECT and this return.
  if (iFile <= 0) return {};
  qplat::FileSeek(iFile, iOffset, qplat::kSeekSet);
  const int32_t n = qplat::FileRead(iFile, vBytes.data(), nBytes);
  qplat::FileClose(iFile);
  // A short read shortens the result and a failed one empties it, so callers check the size before
  // copying.
  vBytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return vBytes;
}

void WriteAt(const std::string& strPath, uint32_t iOffset, const void* pBuf, uint32_t nBytes) {
  const int iFile = qplat::FileOpen(strPath.c_str(), qplat::kOpenWrite);
  ASSERT_GT(iFile, 0) << strPath;
  qplat::FileSeek(iFile, iOffset, qplat::kSeekSet);
  EXPECT_EQ(qplat::FileWrite(iFile, pBuf, nBytes), static_cast<int32_t>(nBytes));
  qplat::FileClose(iFile);
}

std::string IndexFilePath(char cLetter) {
  return std::string(1, cLetter) + ":\\DVRRec\\trackindex";
}

std::string TrackFilePath(char cLetter, uint32_t dwTrack) {
  char szPath[64];
  snprintf(szPath, sizeof(szPath), "%c:\\DVRRec\\track%05u", cLetter, dwTrack);
  return szPath;
}

INDEX_HEAD StoredHead(char cLetter) {
  INDEX_HEAD head = {};
  const std::vector<uint8_t> v = ReadAt(IndexFilePath(cLetter), 0, sizeof(head));
  if (v.size() == sizeof(head)) memcpy(&head, v.data(), sizeof(head));
  return head;
}

BLOCK_HEAD StoredEntry(char cLetter, uint32_t nBlock) {
  BLOCK_HEAD entry = {};
  const std::vector<uint8_t> v =
      ReadAt(IndexFilePath(cLetter), IndexEntryOffset(nBlock), sizeof(entry));
  if (v.size() == sizeof(entry)) memcpy(&entry, v.data(), sizeof(entry));
  return entry;
}

void StoreTest::SetUp() {
  qplat::LocalTime tNow;
  tNow.wYear = 2024;
  tNow.byMonth = 3;
  tNow.byDay = 10;
  tNow.byHour = 12;
  // The clock starts at TimeAt(0), so blocks stamped from it line up with those from BlockAt.
  qplat::test::UseFakeClock(kStartTick, tNow);
  m_vBlock.assign(kBlockSlotSize, 0);
}

void StoreTest::TearDown() {
  qplat::test::ClearFaults();
  qplat::test::UseRealClock();
}

void StoreTest::MakeDrives(int nDrives, uint64_t nCapacityMB) {
  m_pDrives.reset(new TestDrives(nDrives, nCapacityMB));
  // A failed format leaves this function only, not the calling test.
  for (uint32_t nDisk : DiskNumbers()) ASSERT_TRUE(FormatAndWait(nDisk)) << nDisk;
}

std::vector<uint32_t> StoreTest::DiskNumbers() const {
  std::vector<uint32_t> v;
  for (int i = 0; m_pDrives && i < m_pDrives->Count(); ++i) v.push_back(m_pDrives->DiskNumber(i));
  return v;
}

bool StoreTest::Start(TestBlockSys* pStore) {
  const std::vector<uint32_t> v = DiskNumbers();
  return pStore->StartUp(v.data(), static_cast<int32_t>(v.size())) == 1;
}

void StoreTest::RecordThenShutDown(int nBlocks) {
  TestBlockSys store;
  ASSERT_TRUE(Start(&store));
  for (int i = 0; i < nBlocks; ++i) ASSERT_EQ(store.WriteBlock(BlockAt(20 * i)), 1);
  EXPECT_EQ(store.ShutDown(), 1);
}

uint8_t* StoreTest::Block(uint32_t dwID, const PACKED_TIME& tStart, const PACKED_TIME& tEnd,
                          uint32_t dwDataLength) {
  BLOCK_HEAD head = {};
  head.byDataType = 2;
  head.byHeadSize = 40;
  head.bySegmentStart = 1;
  head.tStart = tStart;
  head.tEnd = tEnd;
  head.dwID = dwID;
  head.dwDataLength = dwDataLength;
  memcpy(m_vBlock.data(), &head, sizeof(head));
  // The payload must fit in the slot behind the header. Bytes past it keep what an earlier, longer
  // block left there.
  memset(m_vBlock.data() + sizeof(head), static_cast<int>(dwID & 0xFF), dwDataLength);
  return m_vBlock.data();
}

}  // namespace testing
}  // namespace quarnel
