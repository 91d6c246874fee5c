#include "log/CLogFiles.h"

#include <vector>

#include "log/CDataBufManage.h"
#include "platform/env.h"

namespace quarnel {
namespace {

// The host's file system may not care about case; a file named in other
// letters is still ours.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

}  // namespace

CLogFiles::CLogFiles(const std::string& strDir, const std::string& strPrefix)
    : m_strDirPattern(strDir + "*") {
  const char* const apszSuffix[2] = {"001.log", "002.log"};
  for (int i = 0; i < 2; ++i) {
    m_strName[i] = strPrefix + apszSuffix[i];
    m_strPath[i] = strDir + m_strName[i];
  }
}

void CLogFiles::LookUp(FileState aState[2]) const {
  aState[0] = aState[1] = FileState();
  std::vector<qplat::DirEntry> vEntries;
  if (!qplat::ListDirectory(m_strDirPattern.c_str(), &vEntries)) return;
  for (const qplat::DirEntry& oEntry : vEntries) {
    for (int i = 0; i < 2; ++i) {
      if (oEntry.bDirectory || !SameNameIgnoringCase(oEntry.strName, m_strName[i])) continue;
      aState[i].bExists = true;
      aState[i].nSize = oEntry.nSize;
      aState[i].tLastWrite = oEntry.tLastWrite;
    }
  }
}

bool CLogFiles::OpenAtStart() {
  m_tLastSizeCheck = qplat::WallSeconds();
  FileState aState[2];
  LookUp(aState);
  if (!aState[0].IsFull()) {
    m_iCurrent = 0;
  } else if (!aState[1].IsFull()) {
    m_iCurrent = 1;
  } else {
    // Equal times give 002.
    m_iCurrent = aState[0].tLastWrite < aState[1].tLastWrite ? 0 : 1;
    qplat::RemoveFile(m_strPath[m_iCurrent].c_str());
  }
  return OpenForAppend(m_iCurrent);
}

bool CLogFiles::SwitchWhenFull() {
  const int64_t tNow = qplat::WallSeconds();
  // A clock set back would otherwise hold off every check until it has
  // caught up again.
  if (tNow < m_tLastSizeCheck) m_tLastSizeCheck = tNow;
  if (tNow - m_tLastSizeCheck <= kLogSizeCheckSeconds) return true;
  m_tLastSizeCheck = tNow;
  FileState aState[2];
  LookUp(aState);
  if (!aState[m_iCurrent].IsFull()) return true;
  m_iCurrent = 1 - m_iCurrent;
  // When the old file cannot be removed it is appended to.
  qplat::RemoveFile(m_strPath[m_iCurrent].c_str());
  Close();
  return OpenForAppend(m_iCurrent);
}

bool CLogFiles::OpenForAppend(int iFile) {
  int ofLog = qplat::FileOpen(m_strPath[iFile].c_str(), qplat::kOpenWrite | qplat::kOpenCreate);
  if (ofLog <= 0) return false;
  m_ofLog = ofLog;
  return true;
}

void CLogFiles::WriteLine(const char* pszText) {
  // Every line feed becomes CR LF, also those inside a message, so that the
  // file has one kind of line end throughout.
  char achLine[2 * kLogBufferBytes + 2];
  uint32_t nLine = 0;
  char chPrevious = 0;
  for (const char* p = pszText; *p != 0 && nLine + 2 <= 2 * kLogBufferBytes; ++p) {
    if (*p == '\n' && chPrevious != '\r') achLine[nLine++] = '\r';
    achLine[nLine++] = *p;
    chPrevious = *p;
  }
  achLine[nLine++] = '\r';
  achLine[nLine++] = '\n';
  // Every line goes to the end, as in append mode, also when someone else
  // has changed the file meanwhile. Errors are not reported: there is
  // nowhere left to report them.
  qplat::FileSeek(m_ofLog, 0, qplat::kSeekEnd);
  for (uint32_t nDone = 0; nDone < nLine;) {
    int32_t nWritten = qplat::FileWrite(m_ofLog, achLine + nDone, nLine - nDone);
    if (nWritten <= 0) break;
    nDone += static_cast<uint32_t>(nWritten);
  }
}

void CLogFiles::Close() {
  if (m_ofLog > 0) qplat::FileClose(m_ofLog);
  m_ofLog = -1;
}

}  // namespace quarnel
