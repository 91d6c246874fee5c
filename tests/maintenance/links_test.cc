// Volumes whose files are links or FIFOs, as a hostile or broken disk may
// hold them: every maintenance call refuses them at once, and none reads,
// writes or deletes anything outside the drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/CDiskGroup.h"
#include "log_capture.h"
#include "maintenance/maintenance.h"
#include "maintenance_fixture.h"
#include "platform/env.h"
#include "test_drives.h"

namespace quarnel {
namespace testing {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& strHostPath) {
  std::ifstream in(strHostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutContents(const std::string& strHostPath, const std::string& strText) {
  std::ofstream(strHostPath, std::ios::binary) << strText;
}

class LinkedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDrives::CapacitySupported()) GTEST_SKIP() << "no drives with a set capacity";
    ASSERT_TRUE(FormatAndWait(Disk()));
    fs::create_directories(m_strOutside);
    PutContents(m_strOutside + "/victim", std::string(28712, 'v'));
  }
  void TearDown() override {
    JoinJobs();
    fs::remove_all(m_strOutside);
  }

  uint32_t Disk() const { return m_drives.DiskNumber(0); }
  std::string Host(const std::string& strName) const {
    return m_drives.HostDir(0) + "/DVRRec/" + strName;
  }
  void Replace(const std::string& strName, const std::string& strTarget) {
    fs::remove(Host(strName));
    fs::create_symlink(strTarget, Host(strName));
  }
  uint32_t RecoverToEnd() {
    EXPECT_EQ(1, StartDataRecover(Disk()));
    JoinJobs();
    uint32_t uProgress = 0;
    EXPECT_EQ(1, GetDataCheckProgress(Disk(), &uProgress));
    return uProgress;
  }

  TestDrives m_drives{1, 2049};
  const std::string m_strOutside = m_drives.HostDir(0) + "-outside";
};

// Every call that looks at the index gives up on a FIFO at once; none waits
// for a writer that never comes.
TEST_F(LinkedVolume, FifoIndexIsRefusedWithoutWaiting) {
  fs::remove(Host("trackindex"));
  ASSERT_EQ(mkfifo(Host("trackindex").c_str(), 0666), 0);
  LogCapture log;
  EXPECT_EQ(0, CheckDiskState(Disk()));
  EXPECT_TRUE(log.Contains("CheckDiskState--_open(E:\\DVRRec\\trackindex) ---Failed:"));
  EXPECT_EQ(0, CheckData(Disk()));
  uint32_t nMB = 7;
  EXPECT_EQ(0, GetFormatDiskSpace(Disk(), &nMB));
  EXPECT_EQ(0u, nMB);
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains("RecoverData-----CreateFile(E:\\DVRRec\\trackindex) fail"));

  CDiskGroup group;
  unsigned int aDisk[1] = {Disk()};
  ASSERT_EQ(1, group.LoadDiskArray(aDisk, 1));
  EXPECT_EQ(0, group.ServiceStart());
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----fnDiskDataVerify fail"));
}

// The index a link to a file elsewhere: the checks fail and recovery writes
// nothing there (it used to mark bytes 24 to 27 of the target "closed").
TEST_F(LinkedVolume, LinkedIndexIsNeitherReadNorWritten) {
  Replace("trackindex", m_strOutside + "/victim");
  const std::string strBefore = Contents(m_strOutside + "/victim");
  LogCapture log;
  EXPECT_EQ(0, CheckDiskState(Disk()));
  EXPECT_EQ(0, CheckData(Disk()));
  EXPECT_EQ(100u, RecoverToEnd());
  EXPECT_TRUE(log.Contains("RecoverData-----CreateFile(E:\\DVRRec\\trackindex) fail"));
  EXPECT_EQ(strBefore, Contents(m_strOutside + "/victim"));
}

TEST_F(LinkedVolume, LinkedTrackFailsTheStateCheck) {
  Replace("track00003", m_strOutside + "/victim");
  LogCapture log;
  EXPECT_EQ(0, CheckDiskState(Disk()));
  EXPECT_TRUE(log.Contains("---track00003 is missing or no plain file ---Failed"));
}

// DVRRec itself a link to a folder elsewhere: formatting deletes nothing
// there and makes a directory of the drive's own.
TEST_F(LinkedVolume, FormatReplacesALinkedDirectoryAndSparesItsTarget) {
  fs::remove_all(m_drives.HostDir(0) + "/DVRRec");
  fs::create_directory_symlink(m_strOutside, m_drives.HostDir(0) + "/DVRRec");
  EXPECT_EQ(0, CheckDiskState(Disk()));
  ASSERT_TRUE(FormatAndWait(Disk()));
  EXPECT_FALSE(fs::is_symlink(m_drives.HostDir(0) + "/DVRRec"));
  EXPECT_EQ(std::string(28712, 'v'), Contents(m_strOutside + "/victim"));
  EXPECT_FALSE(fs::exists(m_strOutside + "/trackindex"));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
