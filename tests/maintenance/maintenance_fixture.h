// Shared pieces of the maintenance tests: reading and rewriting volume
// files through the platform layer, and a log tap that can hold a job
// thread at a chosen log line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "store/volume_layout.h"

namespace quarnel {
namespace testing {

// "E:\DVRRec" of a disk number.
std::string VolumeDir(uint32_t nDisk);
// "E:\DVRRec\<name>" of a disk number.
std::string VolumeFile(uint32_t nDisk, const char* pszName);

// Replaces the file's contents (created when missing).
void WriteWholeFile(const std::string& strPath, const std::vector<uint8_t>& vBytes);

// The plain files in E:\DVRRec, by name.
std::vector<std::string> PlainFiles(uint32_t nDisk);

// Waits until no format or recovery job runs (the tables stay as they are
// apart from the released handles).
void JoinJobs();

// The header of a trackindex held in memory.
INDEX_HEAD HeadOf(const std::vector<uint8_t>& vIndex);

// Records the log lines of this process and holds the first thread that
// logs a line containing strHoldAt until Open(). Lines logged while the
// gate exists are recorded in order.
class LogGate {
 public:
  explicit LogGate(std::string strHoldAt);
  ~LogGate();
  LogGate(const LogGate&) = delete;
  LogGate& operator=(const LogGate&) = delete;

  // True once a thread is held (waits up to a generous limit).
  bool WaitUntilHeld();
  void Open();

  std::vector<std::string> Lines() const;
  bool Contains(const std::string& strPart) const;
  // Appends a marker line of the test's own, to check the order of events.
  void Mark(const std::string& strMarker);

 private:
  void OnLine(const char* pszLine);

  const std::string m_strHoldAt;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_vLines;  // guarded by m_mutex
  bool m_bHeld = false;               // guarded by m_mutex
  bool m_bOpen = false;               // guarded by m_mutex
};

// The text of the log line a format job writes when track nTrack of nDisk
// cannot be made; a LogGate on it holds the job in the middle of its tracks.
std::string FailedTrackLine(uint32_t nDisk, int nTrack);

// Makes track nTrack fail, starts a format of nDisk and waits until the
// job is held by a LogGate made on FailedTrackLine(nDisk, nTrack).
bool StartFormatHeldAtTrack(uint32_t nDisk, int nTrack, LogGate* pGate);

}  // namespace testing
}  // namespace quarnel
