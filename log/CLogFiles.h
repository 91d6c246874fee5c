// The pair of log files used in turn: which one to start with, when to move
// to the other, and how a line goes into the current one. Used by one thread
// at a time (the writer, or the destructor once it has taken over).
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

// A file of this size or more is full.
constexpr uint64_t kLogFileFullBytes = 0x1400000;
// The current file's size is looked at when more than this has passed.
constexpr int64_t kLogSizeCheckSeconds = 120;

class CLogFiles {
 public:
  // strDir ends with its separator; the files are strDir + strPrefix +
  // "001.log" and "002.log".
  CLogFiles(const std::string& strDir, const std::string& strPrefix);
  ~CLogFiles() { Close(); }
  CLogFiles(const CLogFiles&) = delete;
  CLogFiles& operator=(const CLogFiles&) = delete;

  // Starts the size-check period and opens the first file that is not full;
  // when both are, the older is emptied and used. False when it cannot be
  // opened.
  bool OpenAtStart();
  // REQUIRES: open. Once a period has passed, moves to the other file
  // (emptied first) when the current one is full. False when the other
  // cannot be opened; nothing is open then.
  bool SwitchWhenFull();
  // REQUIRES: open. Writes pszText with CR LF line ends.
  void WriteLine(const char* pszText);

  bool IsOpen() const { return m_ofLog > 0; }
  void Close();

 private:
  struct FileState {
    bool bExists = false;
    uint64_t nSize = 0;
    int64_t tLastWrite = 0;
    bool IsFull() const { return bExists && nSize >= kLogFileFullBytes; }
  };
  // Both files as the directory listing shows them (missing when it fails).
  void LookUp(FileState aState[2]) const;
  bool OpenForAppend(int iFile);

  std::string m_strDirPattern;
  std::string m_strName[2];
  std::string m_strPath[2];
  int m_iCurrent = 0;  // 0 for 001, 1 for 002
  int m_ofLog = -1;    // open when > 0
  int64_t m_tLastSizeCheck = 0;
};

}  // namespace quarnel
