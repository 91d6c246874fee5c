// The drive table: parsing, loading and the resolution of library paths.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/drive_table.h"
#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace {

using qplat::DriveInfo;
using qplat::internal::ParseDriveTable;

struct GoodTable {
  const char* pszText;
  const char* pszExpected;  // "letter directory capacity;" per drive
};

// Flattens the drives in the order given, so one string comparison also checks the sorting. A
// drive whose row gives no capacity shows as 0.
std::string Describe(const std::vector<DriveInfo>& vDrives) {
  std::string str;
  for (const DriveInfo& o : vDrives) {
    str += std::string(1, o.cLetter) + " " + o.strDirectory + " " +
           std::to_string(o.nCapacityBytes) + ";";
  }
  return str;
}

TEST(DriveTableParse, GoodTables) {
  // The suffixes are powers of 1024: 2k gives 2048 and 4G gives 4 * 2^30 = 4294967296. Letters
  // come out in upper case, and a trailing slash is dropped from a directory unless it is the root
  // itself.
  const GoodTable kCases[] = {
      {"", ""},
      {"# only a comment\n\n   \n", ""},
      {"E /mnt/hdd1\n", "E /mnt/hdd1 0;"},
      {"f\t/mnt/x/  \n", "F /mnt/x 0;"},
      {"G /srv/g 4G   # a slice\n", "G /srv/g 4294967296;"},
      {"H /h 1536\nI /i 2k\nJ /j 3M\nK /k 1T\n",
       "H /h 1536;I /i 2048;J /j 3145728;K /k 1099511627776;"},
      {"Z /z\r\nE /e\n", "E /e 0;Z /z 0;"},  // sorted; CR is white space
      {"E /\n", "E / 0;"},
  };
  for (const GoodTable& c : kCases) {
    std::vector<DriveInfo> vDrives;
    // Starts non-empty so that the check below proves a successful parse clears an old message.
    std::string strError = "x";
    EXPECT_TRUE(ParseDriveTable(c.pszText, "/t", &vDrives, &strError)) << c.pszText;
    EXPECT_EQ(strError, "") << c.pszText;
    EXPECT_EQ(Describe(vDrives), c.pszExpected) << c.pszText;
  }
}

TEST(DriveTableParse, BadTablesNameFileAndLine) {
  const std::pair<const char*, const char*> kCases[] = {
      {"E /a\n\nG /g 4Q\n", "drive table /x/y line 3: bad capacity '4Q'"},
      {"E /a 4GB\n", "drive table /x/y line 1: bad capacity '4GB'"},
      {"E /a -4\n", "drive table /x/y line 1: bad capacity '-4'"},
      {"E /a 99999999999999999999\n", "drive table /x/y line 1: bad capacity '99999999999999999999'"},
      {"E /a 16777216T\n", "drive table /x/y line 1: bad capacity '16777216T'"},
      {"E /a 0\n", "drive table /x/y line 1: bad capacity '0'"},
      {"E /a 0G\n", "drive table /x/y line 1: bad capacity '0G'"},
      {"EF /a\n", "drive table /x/y line 1: bad drive letter 'EF'"},
      {"3 /a\n", "drive table /x/y line 1: bad drive letter '3'"},
      {"E\n", "drive table /x/y line 1: drive E has no directory"},
      {"E mnt/a\n", "drive table /x/y line 1: directory 'mnt/a' is not absolute"},
      {"E /a 1G extra\n", "drive table /x/y line 1: unexpected 'extra' after the capacity"},
      {"E /a\ne /b\n", "drive table /x/y line 2: drive E is named twice"},
  };
  for (const auto& c : kCases) {
    std::vector<DriveInfo> vDrives;
    std::string strError;
    EXPECT_FALSE(ParseDriveTable(c.first, "/x/y", &vDrives, &strError)) << c.first;
    EXPECT_EQ(strError, c.second);
    // In the cases whose error is on a later line, valid rows come first; those must not be left
    // in the result either.
    EXPECT_TRUE(vDrives.empty()) << "a bad table must name no drives";
  }
}

// Points QUARNEL_DRIVES at a table of the test's own for its lifetime.
class DriveTableFile : public ::testing::Test {
 protected:
  // Gives each test a folder named after it and points the variable at a table inside. The table
  // is not created here: one test needs it missing and another puts a directory in its place. The
  // library sees the new path once something calls ReloadDriveTable.
  void SetUp() override {
    m_strDir = std::filesystem::temp_directory_path().string() + "/quarnel-table-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an interrupted earlier run may have left, which would otherwise stand in for the
    // missing table.
    std::filesystem::remove_all(m_strDir);
    std::filesystem::create_directories(m_strDir + "/e");
    m_strTable = m_strDir + "/drives";
    setenv("QUARNEL_DRIVES", m_strTable.c_str(), 1);
  }
  // The files go before the reload, so the reload finds no table and the drives of this test are
  // forgotten.
  void TearDown() override {
    std::filesystem::remove_all(m_strDir);
    qplat::test::ReloadDriveTable();
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the table is read again.
  void WriteTable(const std::string& strText) {
    std::ofstream(m_strTable, std::ios::binary | std::ios::trunc) << strText;
    qplat::test::ReloadDriveTable();
  }

  std::string m_strDir;
  std::string m_strTable;
};

TEST_F(DriveTableFile, MissingFileNamesNoDrivesWithoutError) {
  qplat::test::ReloadDriveTable();
  EXPECT_EQ(qplat::DriveTablePath(), m_strTable);
  EXPECT_TRUE(qplat::ListDrives().empty());
  EXPECT_EQ(qplat::DriveTableError(), "");
}

// The first row is valid and its directory exists, yet E: must not resolve: one bad row voids the
// whole table.
TEST_F(DriveTableFile, BadTableResolvesNothing) {
  WriteTable("E " + m_strDir + "/e\nF /f 4Q\n");
  EXPECT_EQ(qplat::DriveTableError(), "drive table " + m_strTable + " line 2: bad capacity '4Q'");
  EXPECT_TRUE(qplat::ListDrives().empty());
  EXPECT_EQ(qplat::GetDriveType("E:\\"), qplat::DriveType::kNoRootDir);
}

TEST_F(DriveTableFile, UnreadableTableIsAnError) {
  // A directory under the table's name exists but cannot be read as a file. Unlike permission
  // bits, this also stops a test run as root. The result must be an error, not the silence of a
  // missing table.
  std::filesystem::create_directory(m_strTable);
  qplat::test::ReloadDriveTable();
  EXPECT_NE(qplat::DriveTableError().find("drive table " + m_strTable + ": cannot read it"),
            std::string::npos)
      << qplat::DriveTableError();
  EXPECT_TRUE(qplat::ListDrives().empty());
}

TEST_F(DriveTableFile, ReloadSeesTheNewTable) {
  WriteTable("E " + m_strDir + "/e 1M\n");
  ASSERT_EQ(qplat::ListDrives().size(), 1u);
  EXPECT_EQ(qplat::ListDrives()[0].nCapacityBytes, 1024u * 1024u);
  WriteTable("");
  EXPECT_TRUE(qplat::ListDrives().empty());
}

// F: has a row whose directory does not exist, and G: has no row at all. Both must look the same
// to callers.
TEST_F(DriveTableFile, LetterWithoutRoot) {
  WriteTable("E " + m_strDir + "/e\nF " + m_strDir + "/gone\n");
  EXPECT_EQ(qplat::GetDriveType("E:\\"), qplat::DriveType::kFixed);
  EXPECT_EQ(qplat::GetDriveType("e:\\"), qplat::DriveType::kFixed);
  for (const char* pszRoot : {"F:\\", "G:\\"}) {
    EXPECT_EQ(qplat::GetDriveType(pszRoot), qplat::DriveType::kNoRootDir) << pszRoot;
    uint64_t nFree = 0;
    EXPECT_FALSE(qplat::GetDiskFreeBytes(pszRoot, &nFree));
    const std::string strFile = std::string(pszRoot) + "x";
    // Even with the create flag the missing root is not made. The code is ENOENT, whereas a path
    // that is refused outright gives EACCES.
    EXPECT_EQ(qplat::FileOpen(strFile.c_str(), qplat::kOpenReadWrite | qplat::kOpenCreate), -1);
    EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(qplat::MakeDirectory((std::string(pszRoot) + "d").c_str()));
  }
}

// GoogleTest builds the fixture anew for each test, so every test here gets its own drive E:
// without a capacity, with HostDir(0) as the host folder behind it.
class PathResolution : public ::testing::Test {
 protected:
  quarnel::testing::TestDrives m_oDrives{1, 0};
};

// Either separator and either case of the letter is accepted; repeated separators, "." parts and a
// trailing separator vanish. The mapping does not need the target to exist, as no step here
// creates DVRRec.
TEST_F(PathResolution, MapsLettersAndSeparators) {
  const std::string strDir = m_oDrives.HostDir(0);
  const std::pair<const char*, std::string> kCases[] = {
      {"E:\\", strDir},
      {"e:\\", strDir},
      {"E:", strDir},
      {"E:\\DVRRec\\track00001", strDir + "/DVRRec/track00001"},
      {"E:\\DVRRec\\\\.\\x", strDir + "/DVRRec/x"},
      {"E:/a/b/", strDir + "/a/b"},
  };
  for (const auto& c : kCases) {
    qplat::internal::ResolvedPath oPath;
    ASSERT_TRUE(qplat::internal::ResolvePath(c.first, &oPath)) << c.first;
    EXPECT_EQ(oPath.strHostPath, c.second) << c.first;
  }
}

// Paths under the executable's folder pass without a drive letter and get the same tidying.
// Leaving that folder with ".." is refused, and so is the host path of a mapped drive, which has
// to be named by its letter.
TEST_F(PathResolution, ExecutableDirIsTheOnlyHostPath) {
  const std::string strExeDir = qplat::ExecutableDir();
  qplat::internal::ResolvedPath oPath;
  ASSERT_TRUE(qplat::internal::ResolvePath((strExeDir + "orvquarnel001.log").c_str(), &oPath));
  EXPECT_EQ(oPath.strHostPath, strExeDir + "orvquarnel001.log");
  ASSERT_TRUE(qplat::internal::ResolvePath((strExeDir + "logs//./a").c_str(), &oPath));
  EXPECT_EQ(oPath.strHostPath, strExeDir + "logs/a");
  EXPECT_FALSE(qplat::internal::ResolvePath((strExeDir + "../x").c_str(), &oPath));
  EXPECT_FALSE(qplat::internal::ResolvePath((strExeDir + "a/../../x").c_str(), &oPath));
  EXPECT_FALSE(qplat::internal::ResolvePath((m_oDrives.HostDir(0) + "/x").c_str(), &oPath));
}

TEST_F(PathResolution, RefusesPathsLeavingTheDrive) {
  // The folder exists so that "E:\in\.." would lead back to the drive's root. It is still refused,
  // so ".." is not allowed even where the result would stay inside the drive.
  std::filesystem::create_directory(m_oDrives.HostDir(0) + "/in");
  for (const char* pszPath : {"E:\\..", "E:\\..\\escape", "E:\\in\\..\\..\\x", "E:\\in\\..",
                              "\\DVRRec", "DVRRec\\x", "/etc/passwd", ":\\x", ""}) {
    qplat::internal::ResolvedPath oPath;
    EXPECT_FALSE(qplat::internal::ResolvePath(pszPath, &oPath)) << pszPath;
    // Read straight after ResolvePath, before the calls below can set a code of their own.
    EXPECT_EQ(qplat::LastErrorCode(), static_cast<uint32_t>(EACCES)) << pszPath;
    EXPECT_EQ(qplat::FileOpen(pszPath, qplat::kOpenReadWrite | qplat::kOpenCreate), -1);
    EXPECT_FALSE(qplat::MakeDirectory(pszPath)) << pszPath;
  }
  // The paths "E:\..\escape" and "E:\in\..\..\x" would land in this parent folder if the refusal
  // were only reported and the file made all the same.
  const std::string strParent = std::filesystem::path(m_oDrives.HostDir(0)).parent_path();
  EXPECT_FALSE(std::filesystem::exists(strParent + "/escape"));
  EXPECT_FALSE(std::filesystem::exists(strParent + "/x"));
}

// Needs a network filesystem that is already mounted; none can be made here
// without network and root.
TEST(DriveTypeRemote, NetworkMountIsRemote) {
  std::ifstream oMounts("/proc/mounts");
  std::string strDevice, strMountPoint, strType, strRest;
  std::string strRemote;
  // Three words are read from each line, and getline takes the remaining options, so the next
  // round starts at a new line.
  while (oMounts >> strDevice >> strMountPoint >> strType && std::getline(oMounts, strRest)) {
    if (strType == "nfs" || strType == "nfs4" || strType == "cifs" || strType == "smb3") {
      strRemote = strMountPoint;
      break;
    }
  }
  if (strRemote.empty()) GTEST_SKIP() << "no NFS or SMB mount on this machine to map a drive to";
  const std::string strTable =
      std::filesystem::temp_directory_path().string() + "/quarnel-remote-drives";
  std::ofstream(strTable, std::ios::binary | std::ios::trunc) << "E " << strRemote << "\n";
  setenv("QUARNEL_DRIVES", strTable.c_str(), 1);
  qplat::test::ReloadDriveTable();
  EXPECT_EQ(qplat::GetDriveType("E:\\"), qplat::DriveType::kRemote);
  // The table goes first, so the reload drops the remote drive and later tests do not see it.
  std::filesystem::remove(strTable);
  qplat::test::ReloadDriveTable();
}

}  // namespace
