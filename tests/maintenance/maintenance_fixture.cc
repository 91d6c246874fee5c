/*
 * Gives the maintenance tests direct access to a volume's files and a way to stop a job thread at
 * a known point. LogGate registers itself as the log observer, records the lines and blocks the
 * first thread whose line contains its text; the test inspects the half-done state, then calls
 * Open(). StartFormatHeldAtTrack provokes such a line by making one track fail. A gate has to be
 * made before the job starts and opened before JoinJobs(), which would otherwise wait for a thread
 * that cannot go on.
 */
#include "maintenance_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "log/CLogService.h"
#include "maintenance/maintenance.h"
#include "platform/env.h"

namespace quarnel {
namespace testing {

// Disk 0 is C:, 2 is E: and 23 is Z:; higher numbers give no letter.
std::string VolumeDir(uint32_t nDisk) {
  return std::string(1, static_cast<char>('C' + nDisk)) + ":\\DVRRec";
}

std::string VolumeFile(uint32_t nDisk, const char* pszName) {
  return VolumeDir(nDisk) + "\\" + pszName;
}

void WriteWholeFile(const std::string& strPath, const std::vector<uint8_t>& vBytes) {
  int iFile = qplat::FileOpen(strPath.c_str(),
                              qplat::kOpenWrite | qplat::kOpenCreate | qplat::kOpenTruncate);
  if (iFile <= 0) return;
  if (!vBytes.empty()) {
    qplat::FileWrite(iFile, vBytes.data(), static_cast<uint32_t>(vBytes.size()));
  }
  qplat::FileClose(iFile);
}

std::vector<std::string> PlainFiles(uint32_t nDisk) {
  std::vector<qplat::DirEntry> vEntries;
  qplat::ListDirectory(VolumeFile(nDisk, "*.*").c_str(), &vEntries);
  std::vector<std::string> vNames;
  for (const qplat::DirEntry& entry : vEntries) {
    if (!entry.bDirectory && entry.strName != "." && entry.strName != "..") {
      vNames.push_back(entry.strName);
    }
  }
  return vNames;
}

void JoinJobs() { ReleaseMaintenanceJobs(); }

// A file shorter than the header leaves the remaining fields zero.
INDEX_HEAD HeadOf(const std::vector<uint8_t>& vIndex) {
  INDEX_HEAD head;
  memset(&head, 0, sizeof(head));
  memcpy(&head, vIndex.data(), vIndex.size() < sizeof(head) ? vIndex.size() : sizeof(head));
  return head;
}

namespace {

std::string TrackName(int nTrack) {
  char szName[16];
  snprintf(szName, sizeof(szName), "track%05d", nTrack);
  return szName;
}

}  // namespace

std::string FailedTrackLine(uint32_t nDisk, int nTrack) {
  return "CreateFile(" + VolumeFile(nDisk, TrackName(nTrack).c_str()) + ")";
}

// False when the start is refused or no thread is held within the 30 seconds of WaitUntilHeld().
bool StartFormatHeldAtTrack(uint32_t nDisk, int nTrack, LogGate* pGate) {
  qplat::test::InjectFault(qplat::test::Call::kCreateSized, TrackName(nTrack), 1);
  return StartFormat(nDisk) == 1 && pGate->WaitUntilHeld();
}

LogGate::LogGate(std::string strHoldAt) : m_strHoldAt(std::move(strHoldAt)) {
  SetLogObserver([this](const char* pszLine) { OnLine(pszLine); });
}

LogGate::~LogGate() {
  // Comes first, since JoinJobs() would wait forever for a thread that is still held.
  Open();
  // No job thread may still be inside the tap once this object is gone.
  JoinJobs();
  SetLogObserver(nullptr);
}

void LogGate::OnLine(const char* pszLine) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_vLines.emplace_back(pszLine);
  // m_bHeld stays set, so one thread at most is held and later matches pass. The line is stored
  // before the wait, and the wait releases the mutex, so other threads can log and the test can
  // read meanwhile.
  if (m_bHeld || m_strHoldAt.empty() || strstr(pszLine, m_strHoldAt.c_str()) == nullptr) return;
  m_bHeld = true;
  m_cv.notify_all();
  m_cv.wait(lock, [this] { return m_bOpen; });
}

bool LogGate::WaitUntilHeld() {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bHeld; });
}

void LogGate::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bOpen = true;
  // Wakes all, because the test and the held thread wait on the same condition variable.
  m_cv.notify_all();
}

std::vector<std::string> LogGate::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vLines;
}

bool LogGate::Contains(const std::string& strPart) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::string& strLine : m_vLines) {
    if (strLine.find(strPart) != std::string::npos) return true;
  }
  return false;
}

void LogGate::Mark(const std::string& strMarker) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vLines.push_back(strMarker);
}

}  // namespace testing
}  // namespace quarnel
