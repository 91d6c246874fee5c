// The POSIX drive table: parsed once at first use, replaced whole on reload.
#include "platform/drive_table.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qplat {
namespace {

struct DriveTable {
  bool bLoaded = false;
  std::string strPath;
  std::string strError;
  std::vector<DriveInfo> vDrives;  // sorted by letter
};

// The log writer starts during static initialisation and runs through exit,
// so the table is made at first use and never destroyed.
std::mutex g_muTable;
DriveTable& Table() {  // GUARDED_BY(g_muTable)
  static DriveTable* const pTable = new DriveTable;
  return *pTable;
}

std::string TablePathFromEnvironment() {
  const char* pszPath = std::getenv("QUARNEL_DRIVES");
  return (pszPath != nullptr && *pszPath != '\0') ? pszPath : internal::kDefaultDriveTable;
}

// "4G" -> 4 GiB. False on anything but digits and one known suffix, or when
// the value does not fit 64 bits.
bool ParseCapacity(const std::string& strText, uint64_t* pnBytes) {
  size_t i = 0;
  uint64_t nValue = 0;
  while (i < strText.size() && std::isdigit(static_cast<unsigned char>(strText[i]))) {
    const uint64_t nDigit = static_cast<uint64_t>(strText[i] - '0');
    if (nValue > (UINT64_MAX - nDigit) / 10) return false;
    nValue = nValue * 10 + nDigit;
    ++i;
  }
  if (i == 0) return false;
  int nShift = 0;
  if (i < strText.size()) {
    switch (std::toupper(static_cast<unsigned char>(strText[i]))) {
      case 'K': nShift = 10; break;
      case 'M': nShift = 20; break;
      case 'G': nShift = 30; break;
      case 'T': nShift = 40; break;
      default: return false;
    }
    if (++i != strText.size()) return false;
  }
  if (nShift > 0 && nValue > (UINT64_MAX >> nShift)) return false;
  *pnBytes = nValue << nShift;
  return true;
}

// Parses one line's fields into *pDrive; false with the fault's text.
bool ParseLine(const std::vector<std::string>& vFields, DriveInfo* pDrive,
               std::string* pstrFault) {
  const std::string& strLetter = vFields[0];
  if (strLetter.size() != 1 || !std::isalpha(static_cast<unsigned char>(strLetter[0]))) {
    *pstrFault = "bad drive letter '" + strLetter + "'";
    return false;
  }
  pDrive->cLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(strLetter[0])));
  if (vFields.size() < 2) {
    *pstrFault = "drive " + std::string(1, pDrive->cLetter) + " has no directory";
    return false;
  }
  if (vFields.size() > 3) {
    *pstrFault = "unexpected '" + vFields[3] + "' after the capacity";
    return false;
  }
  pDrive->strDirectory = vFields[1];
  if (pDrive->strDirectory[0] != '/') {
    *pstrFault = "directory '" + pDrive->strDirectory + "' is not absolute";
    return false;
  }
  // "/mnt/x/" and "/mnt/x" are the same drive; keep "/" as it is.
  while (pDrive->strDirectory.size() > 1 && pDrive->strDirectory.back() == '/') {
    pDrive->strDirectory.pop_back();
  }
  pDrive->nCapacityBytes = 0;
  // 0 would silently mean "no capacity": the capacity is left out for that.
  if (vFields.size() == 3 &&
      (!ParseCapacity(vFields[2], &pDrive->nCapacityBytes) || pDrive->nCapacityBytes == 0)) {
    *pstrFault = "bad capacity '" + vFields[2] + "'";
    return false;
  }
  return true;
}

void LoadLocked(DriveTable* pTable) {
  pTable->bLoaded = true;
  pTable->strPath = TablePathFromEnvironment();
  pTable->strError.clear();
  pTable->vDrives.clear();
  struct stat st;
  int nErrno = 0;
  if (stat(pTable->strPath.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    nErrno = errno;
  } else if (S_ISDIR(st.st_mode)) {
    nErrno = EISDIR;
  }
  std::ifstream oIn;
  std::ostringstream oText;
  if (nErrno == 0) {
    oIn.open(pTable->strPath, std::ios::binary);
    if (!oIn) nErrno = errno != 0 ? errno : EACCES;
  }
  if (nErrno == 0 && st.st_size > 0 && !(oText << oIn.rdbuf())) nErrno = EIO;
  if (nErrno != 0) {
    pTable->strError =
        "drive table " + pTable->strPath + ": cannot read it: " + SystemErrorText(static_cast<uint32_t>(nErrno));
    return;
  }
  internal::ParseDriveTable(oText.str(), pTable->strPath, &pTable->vDrives, &pTable->strError);
}

// REQUIRES: g_muTable held.
const DriveTable& TableLocked() {
  DriveTable& oTable = Table();
  if (!oTable.bLoaded) LoadLocked(&oTable);
  return oTable;
}

}  // namespace

namespace internal {

bool ParseDriveTable(const std::string& strText, const std::string& strFile,
                     std::vector<DriveInfo>* pDrives, std::string* pstrError) {
  pDrives->clear();
  pstrError->clear();
  std::istringstream oLines(strText);
  std::string strLine;
  for (int nLine = 1; std::getline(oLines, strLine); ++nLine) {
    strLine = strLine.substr(0, strLine.find('#'));
    std::istringstream oFields(strLine);
    std::vector<std::string> vFields;
    for (std::string strField; oFields >> strField;) vFields.push_back(strField);
    if (vFields.empty()) continue;
    DriveInfo oDrive;
    std::string strFault;
    bool bOk = ParseLine(vFields, &oDrive, &strFault);
    if (bOk) {
      for (const DriveInfo& oOther : *pDrives) {
        if (oOther.cLetter == oDrive.cLetter) {
          strFault = "drive " + std::string(1, oDrive.cLetter) + " is named twice";
          bOk = false;
        }
      }
    }
    if (!bOk) {
      pDrives->clear();
      *pstrError = "drive table " + strFile + " line " + std::to_string(nLine) + ": " + strFault;
      return false;
    }
    pDrives->push_back(oDrive);
  }
  std::sort(pDrives->begin(), pDrives->end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.cLetter < b.cLetter; });
  return true;
}

namespace {

// The path's components from pszRest on, each behind a '/', with empty
// ones and "." dropped. False on a ".." component.
bool NormalizedRest(const char* pszRest, std::string* pstrRest) {
  pstrRest->clear();
  for (const char* p = pszRest; *p != '\0';) {
    while (*p == '\\' || *p == '/') ++p;
    const char* pEnd = p;
    while (*pEnd != '\0' && *pEnd != '\\' && *pEnd != '/') ++pEnd;
    const std::string strPart(p, pEnd);
    p = pEnd;
    if (strPart.empty() || strPart == ".") continue;
    if (strPart == "..") return false;
    *pstrRest += '/';
    *pstrRest += strPart;
  }
  return true;
}

// Whether a folder of strRest (every part but the last) is a symbolic link
// on the way down from strBase: such a path is refused, so that nothing on
// a volume leads a call off its drive.
bool LinkedFolderOnTheWay(const std::string& strBase, const std::string& strRest) {
  for (size_t iSlash = strRest.find('/', 1); iSlash != std::string::npos;
       iSlash = strRest.find('/', iSlash + 1)) {
    struct stat st;
    const std::string strFolder = strBase + strRest.substr(0, iSlash);
    if (lstat(strFolder.c_str(), &st) != 0) return false;  // the call itself fails
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// The executable's own folder, where the log files lie, is the one place
// named by a host path (as ExecutableDir spells it) rather than a letter.
bool InExecutableDir(const char* pszPath, ResolvedPath* pResolved) {
  // Never destroyed: the log writer still opens files while the process's
  // static objects are being destroyed.
  static const std::string& strDir = *new std::string(ExecutableDir());
  if (strDir.empty() || std::strncmp(pszPath, strDir.c_str(), strDir.size()) != 0) return false;
  std::string strRest;
  if (!NormalizedRest(pszPath + strDir.size(), &strRest)) return false;
  pResolved->strDriveDir = strDir.substr(0, strDir.size() - 1);
  pResolved->strHostPath = pResolved->strDriveDir + strRest;
  pResolved->nCapacityBytes = 0;
  return true;
}

}  // namespace

bool ResolvePath(const char* pszPath, ResolvedPath* pResolved) {
  if (pszPath != nullptr && pszPath[0] == '/' && InExecutableDir(pszPath, pResolved)) {
    const std::string strRest = pResolved->strHostPath.substr(pResolved->strDriveDir.size());
    if (!LinkedFolderOnTheWay(pResolved->strDriveDir, strRest)) return true;
    errno = EACCES;
    return false;
  }
  std::string strRest;
  if (pszPath == nullptr || !std::isalpha(static_cast<unsigned char>(pszPath[0])) ||
      pszPath[1] != ':' || !NormalizedRest(pszPath + 2, &strRest)) {
    errno = EACCES;
    return false;
  }
  const char cLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(pszPath[0])));
  {
    std::lock_guard<std::mutex> lock(g_muTable);
    const DriveTable& oTable = TableLocked();
    auto it = std::find_if(oTable.vDrives.begin(), oTable.vDrives.end(),
                           [cLetter](const DriveInfo& o) { return o.cLetter == cLetter; });
    if (it == oTable.vDrives.end()) {
      errno = ENOENT;
      return false;
    }
    pResolved->strDriveDir = it->strDirectory;
    pResolved->nCapacityBytes = it->nCapacityBytes;
  }
  struct stat st;
  if (stat(pResolved->strDriveDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = ENOENT;
    return false;
  }
  const std::string strBase = pResolved->strDriveDir == "/" ? std::string() : pResolved->strDriveDir;
  pResolved->strHostPath = strRest.empty() ? pResolved->strDriveDir : strBase + strRest;
  if (LinkedFolderOnTheWay(strBase, strRest)) {
    errno = EACCES;
    return false;
  }
  return true;
}

}  // namespace internal

std::vector<DriveInfo> ListDrives() {
  std::lock_guard<std::mutex> lock(g_muTable);
  return TableLocked().vDrives;
}

std::string DriveTablePath() {
  std::lock_guard<std::mutex> lock(g_muTable);
  return TableLocked().strPath;
}

std::string DriveTableError() {
  std::lock_guard<std::mutex> lock(g_muTable);
  return TableLocked().strError;
}

namespace test {

void ReloadDriveTable() {
  std::lock_guard<std::mutex> lock(g_muTable);
  LoadLocked(&Table());
}

}  // namespace test
}  // namespace qplat
