// Files, directories and injected faults on a real drive folder.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace {

using qplat::test::Call;
using qplat::test::FaultMode;

// Each test works on its own drive E: without a capacity. Library calls use the E: path, while
// Host gives the matching host path, so results can be checked with std::filesystem, independently
// of the library.
class Files : public ::testing::Test {
 protected:
  // Injected faults are global and may be left unspent, for example when their path never matched,
  // so they are cleared after each test.
  void TearDown() override { qplat::test::ClearFaults(); }

  // Opens a file of the drive that must open.
  int Open(const char* pszPath, int iFlags) {
    const int iFile = qplat::FileOpen(pszPath, iFlags);
    // This does not stop the test: after a failed open the caller carries on with the -1 returned
    // below.
    EXPECT_GT(iFile, 0) << pszPath << ": " << qplat::SystemErrorText(qplat::LastErrorCode());
    return iFile;
  }
  // Truncates, so the file holds exactly strData afterwards, and closes, so no writer is left to
  // disturb the sharing and removal checks.
  void WriteFile(const char* pszPath, const std::string& strData) {
    const int iFile = Open(pszPath, qplat::kOpenReadWrite | qplat::kOpenCreate | qplat::kOpenTruncate);
    EXPECT_EQ(qplat::FileWrite(iFile, strData.data(), static_cast<uint32_t>(strData.size())),
              static_cast<int32_t>(strData.size()));
    qplat::FileClose(iFile);
  }
  std::string Host(const std::string& strName) { return m_oDrives.HostDir(0) + "/" + strName; }

  quarnel::testing::TestDrives m_oDrives{1, 0};
};

TEST_F(Files, DescriptorIsNeverZero) {
  // With standard input closed the system hands out 0 next.
  qplat::FileClose(0);
  const int iFile = Open("E:\\a", qplat::kOpenReadWrite | qplat::kOpenCreate);
  EXPECT_GT(iFile, 0);
  // A second open while the first is held: if 0 was merely passed over once and is still free, it
  // must not be handed out now.
  const int iSecond = Open("E:\\a", qplat::kOpenRead);
  EXPECT_GT(iSecond, 0);
  qplat::FileClose(iSecond);
  qplat::FileClose(iFile);
}

TEST_F(Files, ReadWriteSeekLength) {
  WriteFile("E:\\data", "0123456789");
  const int iFile = Open("E:\\data", qplat::kOpenReadWrite);
  EXPECT_EQ(qplat::FileLength(iFile), 10);
  EXPECT_EQ(qplat::FileSeek(iFile, 4, qplat::kSeekSet), 4);
  char aBuf[16] = {};
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, 3), 3);
  EXPECT_EQ(std::string(aBuf, 3), "456");
  // Two before the end of ten bytes is 8, so a read of 16 gets the last 2 bytes and the next one
  // gets 0, which marks the end and not an error.
  EXPECT_EQ(qplat::FileSeek(iFile, -2, qplat::kSeekEnd), 8);
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, sizeof(aBuf)), 2);
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, sizeof(aBuf)), 0);
  // The position is 10 here, so this would lead to -90; a target before the start is refused.
  EXPECT_EQ(qplat::FileSeek(iFile, -100, qplat::kSeekCur), -1);
  EXPECT_EQ(qplat::FileClose(iFile), 0);
  // Nothing is opened in between, so the number still belongs to no file and both calls must fail.
  EXPECT_EQ(qplat::FileClose(iFile), -1);
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, 1), -1);
}

// Reads at an offset, from several threads' point of view alike: at the
// offset whatever the descriptor's, short at the end, 0 past it, and with
// the faults of every read.
TEST_F(Files, ReadAtAnOffset) {
  WriteFile("E:\\data", "0123456789");
  const int iFile = Open("E:\\data", qplat::kOpenRead);
  char aBuf[16] = {};
  // Puts the descriptor at 8, so a read that used its position and not the given offset would
  // return "89" and not "234".
  EXPECT_EQ(qplat::FileSeek(iFile, 8, qplat::kSeekSet), 8);
  EXPECT_EQ(qplat::FileReadAt(iFile, aBuf, 3, 2), 3);
  EXPECT_EQ(std::string(aBuf, 3), "234");
  EXPECT_EQ(qplat::FileReadAt(iFile, aBuf, sizeof(aBuf), 7), 3);
  EXPECT_EQ(std::string(aBuf, 3), "789");
  EXPECT_EQ(qplat::FileReadAt(iFile, aBuf, sizeof(aBuf), 10), 0);
  // A short fault halves the request: 4 bytes asked, 2 delivered. Without that mode, as in the
  // next fault, the call fails with -1.
  qplat::test::InjectFault(Call::kRead, "data", 1, 0, FaultMode::kShort);
  EXPECT_EQ(qplat::FileReadAt(iFile, aBuf, 4, 0), 2);
  qplat::test::InjectFault(Call::kRead, "data", 1);
  EXPECT_EQ(qplat::FileReadAt(iFile, aBuf, 4, 0), -1);
  qplat::FileClose(iFile);
}

// Where reads may skip the cache: a file just written is in the cache, and
// out of it once dropped; a descriptor that skips the cache reads whole
// aligned blocks of it into an aligned buffer, all the same bytes.
TEST_F(Files, ReadsWithoutTheCacheAndWhatTheCacheHolds) {
  // Where direct reads are not offered, the cache query must answer false and the rest of the test
  // does not apply.
  if (!qplat::FileDirectReads()) {
    const int iFile = Open("E:\\small", qplat::kOpenReadWrite | qplat::kOpenCreate);
    EXPECT_FALSE(qplat::FileRangeCached(iFile, 0, 1));
    qplat::FileClose(iFile);
    return;
  }
  constexpr uint32_t kBytes = 4 * qplat::kDirectAlign;
  std::string strData(kBytes, '\0');
  // i * 13 alone repeats every 256 bytes, so blocks would look alike. Adding i / 4096 shifts the
  // pattern by one in each run of 4096 bytes, and data from a wrong block then fails the
  // comparison.
  for (uint32_t i = 0; i < kBytes; ++i) strData[i] = static_cast<char>(i * 13 + i / 4096);
  WriteFile("E:\\aligned", strData);
  const int iCached = Open("E:\\aligned", qplat::kOpenRead);
  EXPECT_TRUE(qplat::FileRangeCached(iCached, qplat::kDirectAlign, 2 * qplat::kDirectAlign));
  ASSERT_TRUE(qplat::test::DropFileCache("E:\\aligned"));
  // Nothing may read the file between the drop and the direct read, since an ordinary read would
  // bring it back into the cache.
  EXPECT_FALSE(qplat::FileRangeCached(iCached, 0, kBytes));

  const int iDirect = Open("E:\\aligned", qplat::kOpenRead | qplat::kOpenDirect);
  // A direct read needs an aligned buffer as well as an aligned offset and length, so the memory
  // comes from BlockAlloc and must go back through BlockFree.
  void* pBuf = qplat::BlockAlloc(kBytes, qplat::BlockPages::kLarge);
  ASSERT_NE(pBuf, nullptr);
  EXPECT_EQ(qplat::FileReadAt(iDirect, pBuf, 2 * qplat::kDirectAlign, qplat::kDirectAlign),
            static_cast<int32_t>(2 * qplat::kDirectAlign));
  EXPECT_EQ(0, std::memcmp(pBuf, strData.data() + qplat::kDirectAlign, 2 * qplat::kDirectAlign));
  // Asked through the ordinary descriptor: the range just read is still not cached, so the read
  // did bypass the cache.
  EXPECT_FALSE(qplat::FileRangeCached(iCached, qplat::kDirectAlign, qplat::kDirectAlign));
  qplat::BlockFree(pBuf);
  qplat::FileClose(iDirect);
  qplat::FileClose(iCached);
}

TEST_F(Files, TruncateAndCreateFlags) {
  EXPECT_EQ(qplat::FileOpen("E:\\missing", qplat::kOpenRead), -1);
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(qplat::FileExists("E:\\missing"));
  WriteFile("E:\\t", "abcdef");
  EXPECT_TRUE(qplat::FileExists("E:\\t"));
  int iFile = Open("E:\\t", qplat::kOpenReadWrite | qplat::kOpenCreate);
  EXPECT_EQ(qplat::FileLength(iFile), 6) << "create alone keeps the data";
  qplat::FileClose(iFile);
  iFile = Open("E:\\t", qplat::kOpenWrite | qplat::kOpenTruncate);
  EXPECT_EQ(qplat::FileLength(iFile), 0);
  qplat::FileClose(iFile);
}

TEST_F(Files, SixtyFourBitOffsets) {
  const int iFile = Open("E:\\big", qplat::kOpenReadWrite | qplat::kOpenCreate);
  // Cut to 32 bits this would be 1 GiB + 12345. Seeking there and writing leaves a hole, so the
  // file needs little disk space where the filesystem supports holes.
  const int64_t iFar = (int64_t{5} << 30) + 12345;  // past 4 GiB
  ASSERT_EQ(qplat::FileSeek(iFile, iFar, qplat::kSeekSet), iFar);
  ASSERT_EQ(qplat::FileWrite(iFile, "far", 3), 3);
  EXPECT_EQ(qplat::FileLength(iFile), iFar + 3);
  // Moving by 0 from the current position reports it: the write has advanced it by 3.
  EXPECT_EQ(qplat::FileSeek(iFile, 0, qplat::kSeekCur), iFar + 3);
  ASSERT_EQ(qplat::FileSeek(iFile, iFar, qplat::kSeekSet), iFar);
  char aBuf[3];
  ASSERT_EQ(qplat::FileRead(iFile, aBuf, 3), 3);
  EXPECT_EQ(std::string(aBuf, 3), "far");
  qplat::FileClose(iFile);
}

TEST_F(Files, ShareReadOnlyKeepsWritersOut) {
  WriteFile("E:\\s", "x");
  const int iReader = Open("E:\\s", qplat::kOpenRead | qplat::kOpenShareReadOnly);
  EXPECT_EQ(qplat::FileOpen("E:\\s", qplat::kOpenReadWrite), -1);
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EBUSY));
  // The same file under another spelling is still the same file.
  EXPECT_EQ(qplat::FileOpen("e:\\.\\s", qplat::kOpenWrite | qplat::kOpenTruncate), -1);
  // The share check must come before the truncation, or the refused open would already have
  // emptied the file.
  EXPECT_EQ(std::filesystem::file_size(Host("s")), 1u) << "a refused open must not truncate";
  // A plain reader may join; the lock keeps out writers alone. Once both readers are closed, the
  // writer below gets in.
  const int iOtherReader = Open("E:\\s", qplat::kOpenRead);
  qplat::FileClose(iOtherReader);
  qplat::FileClose(iReader);
  const int iWriter = Open("E:\\s", qplat::kOpenReadWrite);
  qplat::FileClose(iWriter);
}

TEST_F(Files, ShareReadOnlyRefusedWhileOpenForWriting) {
  const int iWriter = Open("E:\\w", qplat::kOpenReadWrite | qplat::kOpenCreate);
  EXPECT_EQ(qplat::FileOpen("E:\\w", qplat::kOpenRead | qplat::kOpenShareReadOnly), -1);
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EBUSY));
  const int iPlainReader = Open("E:\\w", qplat::kOpenRead);
  qplat::FileClose(iWriter);
  // The plain reader is still open here and does not matter: the writer was the obstacle, and it
  // has been closed.
  const int iReader = Open("E:\\w", qplat::kOpenRead | qplat::kOpenShareReadOnly);
  qplat::FileClose(iReader);
  qplat::FileClose(iPlainReader);
}

// A descriptor open merely for reading already blocks removal and replacement with EBUSY, and the
// four bytes stay as they were. After the close the same removal succeeds.
TEST_F(Files, OpenFileCannotBeRemovedOrReplaced) {
  WriteFile("E:\\open", "data");
  const int iFile = Open("E:\\open", qplat::kOpenRead);
  EXPECT_FALSE(qplat::RemoveFile("E:\\open"));
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EBUSY));
  EXPECT_FALSE(qplat::CreateFileOfSize("E:\\open", 100, false));
  EXPECT_EQ(std::filesystem::file_size(Host("open")), 4u);
  qplat::FileClose(iFile);
  EXPECT_TRUE(qplat::RemoveFile("E:\\open"));
  EXPECT_FALSE(qplat::FileExists("E:\\open"));
}

TEST_F(Files, CreateFileOfSize) {
  WriteFile("E:\\sized", "old content");
  // The first round replaces the old text and the second replaces the file of the first. Both must
  // yield zeros throughout, with or without reserved space. The 7 extra bytes keep the size off
  // any block boundary.
  for (bool bReserve : {false, true}) {
    ASSERT_TRUE(qplat::CreateFileOfSize("E:\\sized", 3 * 1024 * 1024 + 7, bReserve));
    EXPECT_EQ(std::filesystem::file_size(Host("sized")), 3u * 1024 * 1024 + 7);
    const std::vector<uint8_t> vData = quarnel::testing::ReadWholeFile("E:\\sized");
    EXPECT_TRUE(std::all_of(vData.begin(), vData.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_FALSE(qplat::CreateFileOfSize("E:\\no\\dir", 10, true));
}

TEST_F(Files, DirectoriesAndListing) {
  EXPECT_TRUE(qplat::MakeDirectory("E:\\DVRRec"));
  EXPECT_FALSE(qplat::MakeDirectory("E:\\DVRRec")) << "an existing directory is a failure";
  EXPECT_EQ(qplat::GetFileKind("E:\\DVRRec"), qplat::FileKind::kDirectory);
  EXPECT_EQ(qplat::GetFileKind("E:\\nothing"), qplat::FileKind::kMissing);
  WriteFile("E:\\DVRRec\\track00001", "12345");
  EXPECT_EQ(qplat::GetFileKind("E:\\DVRRec\\track00001"), qplat::FileKind::kFile);
  EXPECT_TRUE(qplat::MakeDirectory("E:\\DVRRec\\sub"));
  EXPECT_FALSE(qplat::RemoveFile("E:\\DVRRec\\sub")) << "directories are not files";
  EXPECT_TRUE(std::filesystem::is_directory(Host("DVRRec/sub")));

  std::vector<qplat::DirEntry> vEntries;
  ASSERT_TRUE(qplat::ListDirectory("E:\\DVRRec\\*.*", &vEntries));
  // Directory order is not defined, so the entries are sorted by name before they are checked by
  // index; "." and ".." come before the letters.
  std::sort(vEntries.begin(), vEntries.end(),
            [](const qplat::DirEntry& a, const qplat::DirEntry& b) { return a.strName < b.strName; });
  ASSERT_EQ(vEntries.size(), 4u);
  EXPECT_EQ(vEntries[0].strName, ".");
  EXPECT_EQ(vEntries[1].strName, "..");
  EXPECT_TRUE(vEntries[1].bDirectory);
  EXPECT_EQ(vEntries[2].strName, "sub");
  EXPECT_TRUE(vEntries[2].bDirectory);
  EXPECT_EQ(vEntries[3].strName, "track00001");
  EXPECT_FALSE(vEntries[3].bDirectory);
  EXPECT_EQ(vEntries[3].nSize, 5u);
  EXPECT_GT(vEntries[3].tLastWrite, 0);

  // Fills the list with at least DVRRec, so the check below shows that a failed listing also
  // clears what the caller's vector held.
  ASSERT_TRUE(qplat::ListDirectory("E:\\*", &vEntries));
  EXPECT_FALSE(qplat::ListDirectory("E:\\none\\*.*", &vEntries));
  EXPECT_TRUE(vEntries.empty());
}

// Links and special files inside a drive lead nowhere: never opened,
// created through, listed into or followed, and a FIFO never blocks.
TEST_F(Files, LinksAndSpecialFilesAreNeverFollowedOrOpened) {
  namespace fs = std::filesystem;
  // A sibling of the drive's folder, outside the drive. Whatever changes in it has got there
  // through one of the links.
  const std::string strOutside = m_oDrives.HostDir(0) + "-outside";
  fs::create_directories(strOutside);
  {
    std::FILE* pFile = std::fopen((strOutside + "/victim").c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    std::fputs("untouched", pFile);
    std::fclose(pFile);
  }
  ASSERT_TRUE(qplat::MakeDirectory("E:\\DVRRec"));
  fs::create_symlink(strOutside + "/victim", Host("DVRRec/trackindex"));
  fs::create_directory_symlink(strOutside, Host("DVRRec/linked"));
  fs::create_directory_symlink(strOutside, Host("LinkedRec"));
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so an open
  // that got that far would hang the test.
  ASSERT_EQ(mkfifo(Host("DVRRec/fifo").c_str(), 0666), 0);

  // The link is the last part of the first path, a middle part of the third and the first part of
  // the fourth, so each part of a path has to be checked, not just its end.
  for (const char* pszPath : {"E:\\DVRRec\\trackindex", "E:\\DVRRec\\fifo",
                              "E:\\DVRRec\\linked\\victim", "E:\\LinkedRec\\victim"}) {
    // Each path is tried with four sets of flags, because truncating or creating through a link
    // could do damage even if the call failed afterwards. The int{} gives the whole braced list
    // one element type.
    for (int iFlags : {int{qplat::kOpenRead}, qplat::kOpenWrite | qplat::kOpenTruncate,
                       qplat::kOpenReadWrite | qplat::kOpenCreate,
                       qplat::kOpenRead | qplat::kOpenShareReadOnly}) {
      EXPECT_EQ(qplat::FileOpen(pszPath, iFlags), -1) << pszPath << " flags " << iFlags;
      EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EACCES)) << pszPath;
    }
    EXPECT_FALSE(qplat::CreateFileOfSize(pszPath, 4096, false)) << pszPath;
  }
  // A link is reported as itself and not as its target, hence kOther. A path that goes through a
  // link is kMissing instead.
  EXPECT_EQ(qplat::GetFileKind("E:\\DVRRec\\trackindex"), qplat::FileKind::kOther);
  EXPECT_EQ(qplat::GetFileKind("E:\\DVRRec\\fifo"), qplat::FileKind::kOther);
  EXPECT_EQ(qplat::GetFileKind("E:\\LinkedRec"), qplat::FileKind::kOther);
  EXPECT_EQ(qplat::GetFileKind("E:\\LinkedRec\\victim"), qplat::FileKind::kMissing);
  EXPECT_TRUE(qplat::FileExists("E:\\DVRRec\\trackindex")) << "the link itself is there";
  EXPECT_FALSE(qplat::FileExists("E:\\LinkedRec\\victim"));

  std::vector<qplat::DirEntry> vEntries;
  EXPECT_FALSE(qplat::ListDirectory("E:\\LinkedRec\\*.*", &vEntries));
  EXPECT_FALSE(qplat::ListDirectory("E:\\DVRRec\\linked\\*.*", &vEntries));
  ASSERT_TRUE(qplat::ListDirectory("E:\\DVRRec\\*.*", &vEntries));
  for (const qplat::DirEntry& entry : vEntries) {
    if (entry.strName == "." || entry.strName == "..") continue;
    EXPECT_FALSE(entry.bDirectory) << entry.strName << " is listed as itself";
    EXPECT_FALSE(entry.bPlainFile) << entry.strName;
  }

  // Removing a link removes the link alone; nothing is removed through one.
  EXPECT_FALSE(qplat::RemoveFile("E:\\LinkedRec\\victim"));
  EXPECT_TRUE(qplat::RemoveFile("E:\\DVRRec\\trackindex"));
  EXPECT_FALSE(fs::is_symlink(Host("DVRRec/trackindex")));
  std::FILE* pFile = std::fopen((strOutside + "/victim").c_str(), "rb");
  ASSERT_NE(pFile, nullptr);
  char szText[16] = {};
  // "untouched" has 9 characters. One byte of the zeroed buffer is left out of the read, so the
  // text stays terminated.
  EXPECT_EQ(std::fread(szText, 1, sizeof(szText) - 1, pFile), 9u);
  std::fclose(pFile);
  EXPECT_STREQ(szText, "untouched");
  // This folder lies outside the drive's own, so the test removes it itself.
  fs::remove_all(strOutside);
}

TEST_F(Files, FaultCountSkipAndPath) {
  // Two faults after one matching call that is let through. The open of "other" must not use up
  // that skip, so the four opens of track1 give success, failure, failure, success.
  qplat::test::InjectFault(Call::kOpen, "track", 2, 1);
  EXPECT_GT(Open("E:\\other", qplat::kOpenReadWrite | qplat::kOpenCreate), 0) << "path does not match";
  std::vector<bool> vOpened;
  for (int i = 0; i < 4; ++i) {
    const int iFile = qplat::FileOpen("E:\\track1", qplat::kOpenReadWrite | qplat::kOpenCreate);
    if (iFile < 0) {
      EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EIO));
    }
    vOpened.push_back(iFile > 0);
    if (iFile > 0) qplat::FileClose(iFile);
  }
  EXPECT_EQ(vOpened, (std::vector<bool>{true, false, false, true}));
}

TEST_F(Files, FaultsOnDescriptorCallsMatchTheOpenedPath) {
  WriteFile("E:\\r", "abcdefgh");
  const int iFile = Open("E:\\r", qplat::kOpenReadWrite);
  // A count of -1 keeps the fault until ClearFaults. Calls on a descriptor are matched against the
  // path it was opened with, so the text given here is a library path.
  qplat::test::InjectFault(Call::kRead, "E:\\r", -1, 0, FaultMode::kShort);
  char aBuf[8];
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, 8), 4);
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, 8), 4) << "until cleared";
  qplat::test::InjectFault(Call::kWrite, "\\r", 1);
  // The write fault stands beside the read fault, as each belongs to its own kind of call, and it
  // is spent by this one write.
  EXPECT_EQ(qplat::FileWrite(iFile, "zz", 2), -1);
  EXPECT_EQ(qplat::FileWrite(iFile, "zz", 2), 2);
  qplat::test::InjectFault(Call::kSeek, "elsewhere", -1);
  // The fault names another path, so this seek works. It also returns to the start, which the full
  // read of 8 bytes below depends on.
  EXPECT_EQ(qplat::FileSeek(iFile, 0, qplat::kSeekSet), 0);
  qplat::test::ClearFaults();
  EXPECT_EQ(qplat::FileRead(iFile, aBuf, 8), 8);
  qplat::FileClose(iFile);
}

TEST_F(Files, SyncSucceedsOnWrittenFilesAndFailsWithTheSystemsCode) {
  const int iFile = Open("E:\\synced", qplat::kOpenReadWrite | qplat::kOpenCreate);
  ASSERT_EQ(qplat::FileWrite(iFile, "data", 4), 4);
  EXPECT_TRUE(qplat::FileSync(iFile));
  // This fault never matches and stays unspent; TearDown clears it.
  qplat::test::InjectFault(Call::kSync, "other", 1);
  EXPECT_TRUE(qplat::FileSync(iFile)) << "path does not match";
  qplat::test::InjectFault(Call::kSync, "synced", 1);
  EXPECT_FALSE(qplat::FileSync(iFile));
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EIO));
  EXPECT_TRUE(qplat::FileSync(iFile)) << "one fault only";
  qplat::FileClose(iFile);
  EXPECT_FALSE(qplat::FileSync(iFile));
  EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EBADF));
}

TEST_F(Files, FaultsOnPathCalls) {
  qplat::test::InjectFault(Call::kMakeDirectory, "", 1);
  EXPECT_FALSE(qplat::MakeDirectory("E:\\d"));
  // An existing directory would make this fail, so its success also proves that the faulted call
  // created nothing.
  EXPECT_TRUE(qplat::MakeDirectory("E:\\d"));
  qplat::test::InjectFault(Call::kCreateSized, "sz", 1);
  EXPECT_FALSE(qplat::CreateFileOfSize("E:\\sz", 10, false));
  EXPECT_FALSE(qplat::FileExists("E:\\sz"));
  qplat::test::InjectFault(Call::kRemoveFile, "", 1);
  // Opening, writing and closing this file do not use up the pending fault, which waits for a
  // removal.
  WriteFile("E:\\rm", "x");
  EXPECT_FALSE(qplat::RemoveFile("E:\\rm"));
  EXPECT_TRUE(qplat::FileExists("E:\\rm"));
  qplat::test::InjectFault(Call::kListDirectory, "", 1);
  std::vector<qplat::DirEntry> vEntries;
  EXPECT_FALSE(qplat::ListDirectory("E:\\*.*", &vEntries));
  qplat::test::InjectFault(Call::kFreeSpace, "E:", 1);
  uint64_t nFree = 0;
  EXPECT_FALSE(qplat::GetDiskFreeBytes("E:\\", &nFree));
  // The single fault was spent by the call before, so the drive reports its free space again.
  EXPECT_TRUE(qplat::GetDiskFreeBytes("E:\\", &nFree));
}

}  // namespace
