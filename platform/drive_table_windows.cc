// The drive table on Windows: the system's own letters, no table file.
#include "platform/env.h"

namespace qplat {

std::vector<DriveInfo> ListDrives() {
  std::vector<DriveInfo> vDrives;
  for (char cLetter = 'C'; cLetter <= 'Z'; ++cLetter) {
    const std::string strRoot = std::string(1, cLetter) + ":\\";
    const DriveType eType = GetDriveType(strRoot.c_str());
    if (eType == DriveType::kNoRootDir || eType == DriveType::kUnknown) continue;
    DriveInfo oDrive;
    oDrive.cLetter = cLetter;
    oDrive.strDirectory = strRoot;
    vDrives.push_back(oDrive);
  }
  return vDrives;
}

std::string DriveTablePath() { return std::string(); }
std::string DriveTableError() { return std::string(); }

namespace test {
void ReloadDriveTable() {}
}  // namespace test
}  // namespace qplat
