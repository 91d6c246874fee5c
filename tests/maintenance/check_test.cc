// The two volume checks against volumes that are whole, disturbed or
// missing pieces.
#include <gtest/gtest.h>

#include <functional>

#include "log_capture.h"
#include "maintenance/maintenance.h"
#include "maintenance_fixture.h"
#include "platform/env.h"
#include "test_drives.h"

namespace quarnel {
namespace testing {
namespace {

// One volume and what both checks say about it: 1 for a whole volume, 0 for a failed check. A
// message needs to be only part of a logged line, so it can stop before a value that varies.
struct VolumeCase {
  const char* pszName;
  bool bFormat;                           // start from a fresh 8-track volume
  std::function<void(uint32_t)> fnAlter;  // then change this
  int iStateResult;
  const char* pszStateMessage;            // null: no message expected
  int iDataResult;
  const char* pszDataMessage;
};

constexpr const char* kNoVolumeData =
    "CheckData----E:\\DVRRec\\trackindex---header describes no volume of its size";

void NoChange(uint32_t) {}

// The fresh volume holds 9 files, 8 tracks and the index, and this makes 10. Only CheckDiskState
// counts files, so CheckData still passes.
void AddPlainFile(uint32_t nDisk) {
  WriteWholeFile(VolumeFile(nDisk, "track00000 copy"), std::vector<uint8_t>(64, 5));
}

// Neither the directory nor the file inside it counts as a file of the volume, so both checks
// pass.
void AddSubdirectory(uint32_t nDisk) {
  ASSERT_TRUE(qplat::MakeDirectory(VolumeFile(nDisk, "sub").c_str()));
  WriteWholeFile(VolumeFile(nDisk, "sub\\inner"), std::vector<uint8_t>(8, 1));
}

// A fresh index has 40 bytes of header and 8 * 64 entries of 56 bytes, 28712 in all. One byte less
// must already fail.
void CutIndexByOneByte(uint32_t nDisk) {
  std::vector<uint8_t> vIndex = ReadWholeFile(VolumeFile(nDisk, "trackindex"));
  vIndex.pop_back();
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), vIndex);
}

// An empty file gets a message of its own instead of a size comparison.
void EmptyIndex(uint32_t nDisk) { WriteWholeFile(VolumeFile(nDisk, "trackindex"), {}); }

// Puts a plain file where the volume's directory belongs, so the index path below it can't exist.
void DirectoryAsPlainFile(uint32_t nDisk) {
  WriteWholeFile(VolumeDir(nDisk), std::vector<uint8_t>(16, 0));
}

void CancelledFormat(uint32_t nDisk) {
  // What a cancelled format leaves: the directory, emptied.
  ASSERT_TRUE(qplat::MakeDirectory(VolumeDir(nDisk).c_str()));
}

// A blocks-per-track value whose index size wraps round to the real file's
// size in 32 bits; the engine would address entries far beyond the file.
void WrappingBlocksPerTrack(uint32_t nDisk) {
  std::vector<uint8_t> vIndex = ReadWholeFile(VolumeFile(nDisk, "trackindex"));
  // 0x20000040 * 8 tracks is 2^32 + 512, which 32 bits cut to 512, the entry count of the real
  // index. Computed in 64 bits the size is 240518197288, so the mismatch shows.
  IndexHead(vIndex.data())->dwBlocksPerTrack = 0x20000040;
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), vIndex);
}

// Changes header fields in place and keeps the file's length, so a check can't fail on the size
// unless fnChange alters a field the size depends on. The pointer leads into a local vector and
// must not be kept by fnChange.
void RewriteHead(uint32_t nDisk, const std::function<void(INDEX_HEAD*)>& fnChange) {
  std::vector<uint8_t> vIndex = ReadWholeFile(VolumeFile(nDisk, "trackindex"));
  fnChange(IndexHead(vIndex.data()));
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), vIndex);
}

// A header alone, claiming no tracks: its size and file count agree.
void NoTracks(uint32_t nDisk) {
  ASSERT_TRUE(qplat::MakeDirectory(VolumeDir(nDisk).c_str()));
  INDEX_HEAD head = {};
  head.dwBlocksPerTrack = kBlocksPerTrack;
  head.bClosed = 1;
  // Without a write position the current track isn't checked, which leaves the track count of 0 as
  // the reason to refuse.
  head.dwWritePos = kNoWritePos;
  const auto* pBytes = reinterpret_cast<const uint8_t*>(&head);
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), {pBytes, pBytes + sizeof(head)});
}

// Tracks are numbered 0 to 7, so 8 is the first invalid one. The write position is set as well,
// because without one the current track is ignored; see TrackPastTheEndWithoutPosition.
void WriteTrackPastTheEnd(uint32_t nDisk) {
  RewriteHead(nDisk, [](INDEX_HEAD* pHead) {
    pHead->dwWritePos = 0;
    pHead->dwCurTrack = pHead->dwTrackCount;
  });
}

// Leaves the write position as the format set it. The stale 99 then does no harm and both checks
// pass.
void TrackPastTheEndWithoutPosition(uint32_t nDisk) {
  RewriteHead(nDisk, [](INDEX_HEAD* pHead) { pHead->dwCurTrack = 99; });
}

// One file goes and another comes, so the count stays at 9. Only looking for each track by name
// finds the gap.
void StrayFileForTheLastTrack(uint32_t nDisk) {
  ASSERT_TRUE(qplat::RemoveFile(VolumeFile(nDisk, "track00007").c_str()));
  WriteWholeFile(VolumeFile(nDisk, "track7"), std::vector<uint8_t>(64, 5));
}

// 20 bytes are half a header. CheckDiskState reports the size against the 40 bytes of a header
// without tracks, while CheckData fails already at reading.
void ShortHeader(uint32_t nDisk) {
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), std::vector<uint8_t>(20, 0));
}

// Long enough to be read as a header, but with nonsense in each field. The expected message ends
// at "indexSize(" and leaves the computed size open.
void Garbage(uint32_t nDisk) {
  WriteWholeFile(VolumeFile(nDisk, "trackindex"), std::vector<uint8_t>(1000, 0xAA));
}

class VolumeCheckTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeCheckTest, GivesItsResultsAndMessages) {
  // The volumes need drives of a set size; where those aren't supported the case is skipped, not
  // failed.
  if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
  const VolumeCase& c = GetParam();
  TestDrives drives(1, 2049);
  const uint32_t nDisk = drives.DiskNumber(0);
  if (c.bFormat) {
    ASSERT_TRUE(FormatAndWait(nDisk));
  }
  c.fnAlter(nDisk);

  // Starts after the format and the change, so that their log lines don't enter the count below.
  LogCapture log;
  EXPECT_EQ(c.iStateResult, CheckDiskState(nDisk));
  if (c.pszStateMessage != nullptr) {
    EXPECT_TRUE(log.Contains(c.pszStateMessage));
  }
  EXPECT_EQ(c.iDataResult, CheckData(nDisk));
  if (c.pszDataMessage != nullptr) {
    EXPECT_TRUE(log.Contains(c.pszDataMessage));
  }
  // Each failed check logs exactly one line and a passed one logs nothing. "empty_index" fails
  // both and expects 2, "extra_plain_file" fails one and expects 1.
  const size_t nExpectedLines = (c.iStateResult == 0 ? 1 : 0) + (c.iDataResult == 0 ? 1 : 0);
  EXPECT_EQ(nExpectedLines, log.Lines().size());
}

// The expected texts name drive E:, so they depend on the first test drive getting that letter. In
// three cases, the extra file, the write track past the end and the stray file, CheckDiskState
// fails while CheckData passes; the reverse doesn't occur. The case names become test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeCheckTest,
    ::testing::Values(
        VolumeCase{"fresh", true, NoChange, 1, nullptr, 1, nullptr},
        VolumeCase{"extra_plain_file", true, AddPlainFile, 0,
                   "CheckDiskState--E:\\DVRRec\\*.*---nFileCount(10) != dwTrackCount(9) ---Failed",
                   1, nullptr},
        VolumeCase{"subdirectory", true, AddSubdirectory, 1, nullptr, 1, nullptr},
        VolumeCase{"index_one_byte_short", true, CutIndexByOneByte, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---_lFileSize(28711) != "
                   "indexSize(28712)-----Failed",
                   0, kNoVolumeData},
        VolumeCase{"empty_index", true, EmptyIndex, 0,
                   "CheckDiskState--_read(E:\\DVRRec\\trackindex)---Failed:the file is empty", 0,
                   "CheckData----_read failed---szDirPath=E:\\DVRRec\\trackindex"},
        VolumeCase{"directory_is_a_file", false, DirectoryAsPlainFile, 0,
                   "CheckDiskState--GetFileAttributes(E:\\DVRRec)---failed:", 0,
                   "CheckData----_access failed---szDirPath=E:\\DVRRec\\trackindex"},
        VolumeCase{"cancelled_format", false, CancelledFormat, 0,
                   "CheckDiskState--_access(E:\\DVRRec\\trackindex,0) ---Failed:", 0,
                   "CheckData----_access failed---szDirPath=E:\\DVRRec\\trackindex"},
        VolumeCase{"wrapping_index_size", true, WrappingBlocksPerTrack, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---_lFileSize(28712) != "
                   "indexSize(240518197288)-----Failed",
                   0, kNoVolumeData},
        VolumeCase{"no_tracks", false, NoTracks, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---dwTrackCount(0), "
                   "dwBlocksPerTrack(64) is no volume ---Failed",
                   0, kNoVolumeData},
        VolumeCase{"write_track_past_the_end", true, WriteTrackPastTheEnd, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---dwCurTrack(8) >= "
                   "dwTrackCount(8) ---Failed",
                   1, nullptr},
        VolumeCase{"stale_track_without_a_position", true, TrackPastTheEndWithoutPosition, 1,
                   nullptr, 1, nullptr},
        VolumeCase{"stray_file_for_a_missing_track", true, StrayFileForTheLastTrack, 0,
                   "CheckDiskState--E:\\DVRRec\\*.*---track00007 is missing or no plain file "
                   "---Failed",
                   1, nullptr},
        VolumeCase{"short_header", true, ShortHeader, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---_lFileSize(20) != "
                   "indexSize(40)-----Failed",
                   0, "CheckData----_read failed---szDirPath=E:\\DVRRec\\trackindex"},
        VolumeCase{"garbage", true, Garbage, 0,
                   "CheckDiskState--E:\\DVRRec\\trackindex---_lFileSize(1000) != "
                   "indexSize(",
                   0, kNoVolumeData},
        VolumeCase{"no_volume", false, NoChange, 0,
                   "CheckDiskState--GetFileAttributes(E:\\DVRRec)---failed:", 0,
                   "CheckData----_access failed---szDirPath=E:\\DVRRec\\trackindex"}),
    [](const ::testing::TestParamInfo<VolumeCase>& oInfo) { return oInfo.param.pszName; });

}  // namespace
}  // namespace testing
}  // namespace quarnel
