// Shared pieces of the quarnel commands: drive arguments, times, progress,
// Ctrl-C, and the service object a recording or playback runs on.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "COrvQuarnel.h"
#include "common/geometry.h"

namespace quarnel {
namespace tool {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the operation ran and failed
constexpr int kExitUsage = 2;    // bad arguments, unknown disk, missing file

// Prints "quarnel: <text>" on stderr and returns nExit.
int Fail(int nExit, const std::string& strText);

// "E", "e", "E:" or "E:\" -> disk number 2. False for anything else.
bool ParseDrive(const std::string& strArg, uint32_t* pDisk);
// "E,F,G" -> disk numbers; the error names the bad part.
bool ParseDriveList(const std::string& strArg, std::vector<uint32_t>* pDisks,
                    std::string* pError);

// "YYYY-MM-DD HH:MM:SS" (or with a T for the space), local time.
bool ParseTime(const std::string& strArg, PACKED_TIME* pTime);
std::string FormatTime(const PACKED_TIME& t);
// Milliseconds since 1970 of a local time, -1 when the calendar does not
// take it; and back, the all-zero time for one that cannot be shown.
int64_t TimeToEpochMs(const PACKED_TIME& t);
PACKED_TIME EpochMsToTime(int64_t iMs);
// The widest range a query can name.
PACKED_TIME EarliestTime();
PACKED_TIME LatestTime();

// "4M", "512k", "2000000" bits or bytes with K/M/G suffixes (powers of 1000
// for rates, 1024 for sizes).
bool ParseRate(const std::string& strArg, uint64_t* pBitsPerSecond);
bool ParseSize(const std::string& strArg, uint64_t* pBytes);

// Ctrl-C sets the flag instead of killing the process, so that a command can
// cancel its job or stop the service cleanly.
void InstallInterruptHandler();
bool Interrupted();

// Shows a percentage: a bar that redraws itself on a terminal, a line per
// change otherwise; on stderr when standard output carries a document.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::string strLabel, bool bOnStderr = false);
  void Show(uint32_t nPercent);
  void Finish();

 private:
  std::string m_strLabel;
  std::FILE* m_pOut;
  bool m_bTerminal;
  int m_nLastShown = -1;
};

// A started service on a disk array, stopped when it goes.
class Service {
 public:
  enum class Access {
    kRecord,    // the service as a host runs it
    kReadOnly,  // plays back only and writes nothing to the volumes, so that
                // it may run while another process records on them
  };

  Service() = default;
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads the array and starts; the error tells what failed.
  bool Start(const std::vector<uint32_t>& vDisks, std::string* pError,
             Access eAccess = Access::kRecord);
  void Stop();
  COrvQuarnel* operator->() const { return m_pService; }
  COrvQuarnel* Get() const { return m_pService; }

 private:
  COrvQuarnel* m_pService = nullptr;
  bool m_bStarted = false;
};

// Collects the library's log messages while it lives, so that a command can
// tell the operator why something failed.
class LogReasons {
 public:
  LogReasons();
  ~LogReasons();
  LogReasons(const LogReasons&) = delete;
  LogReasons& operator=(const LogReasons&) = delete;
  std::vector<std::string> Take();
};

}  // namespace tool
}  // namespace quarnel
