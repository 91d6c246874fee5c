// TestDrives on POSIX: one folder per drive under a fresh temporary root,
// and a drive table naming them, installed for this process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {
namespace {

std::string MakeTempRoot() {
  const char* pszTmp = std::getenv("TMPDIR");
  std::string strTemplate = (pszTmp != nullptr && *pszTmp != '\0') ? pszTmp : "/tmp";
  strTemplate += "/quarnel-drives-XXXXXX";
  std::vector<char> vName(strTemplate.begin(), strTemplate.end());
  vName.push_back('\0');
  if (mkdtemp(vName.data()) == nullptr) {
    throw std::runtime_error("TestDrives: cannot make a folder like " + strTemplate);
  }
  return vName.data();
}

}  // namespace

TestDrives::TestDrives(const std::vector<DriveSpec>& vSpecs) : m_strRoot(MakeTempRoot()) {
  qplat::test::KeepFilePaths();
  if (vSpecs.size() > 'Z' - 'E' + 1) throw std::runtime_error("TestDrives: too many drives");
  const std::string strTable = m_strRoot + "/drives";
  std::ofstream oTable(strTable, std::ios::binary | std::ios::trunc);
  for (size_t i = 0; i < vSpecs.size(); ++i) {
    const char cLetter = static_cast<char>('E' + i);
    const std::string strDir = m_strRoot + "/" + cLetter;
    std::filesystem::create_directory(strDir);
    m_vLetters.push_back(cLetter);
    m_vDirs.push_back(strDir);
    oTable << cLetter << ' ' << strDir;
    if (vSpecs[i].nCapacityMB != 0) oTable << ' ' << vSpecs[i].nCapacityMB << 'M';
    oTable << '\n';
  }
  oTable.close();
  if (!oTable) throw std::runtime_error("TestDrives: cannot write " + strTable);
  setenv("QUARNEL_DRIVES", strTable.c_str(), 1);
  qplat::test::ReloadDriveTable();
}

TestDrives::~TestDrives() {
  std::error_code ec;
  std::filesystem::remove_all(m_strRoot, ec);
  // The table file is gone with the root: no drives from now on.
  qplat::test::ReloadDriveTable();
}

bool TestDrives::CapacitySupported() { return true; }

}  // namespace testing
}  // namespace quarnel
