/*
 * Holds what the commands share: strict argument parsers, conversions between packed local time
 * and epoch milliseconds, progress output, the interrupt flag, and owners for the service and the
 * log observer. The parsers report failure by returning false, and the single-value ones for
 * drives and times leave their output untouched then. The interrupt flag and the collected log
 * messages are process-wide state, the first atomic and the second guarded by a mutex. A Service
 * must be started before its interface is used, and its destructor stops it.
 */
#include "tools/tool_common.h"

#include <csignal>
#include <cstdio>
#include <mutex>

#include "api/CDiskGroup.h"
#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {
namespace tool {

int Fail(int nExit, const std::string& strText) {
  fprintf(stderr, "quarnel: %s\n", strText.c_str());
  return nExit;
}

bool ParseDrive(const std::string& strArg, uint32_t* pDisk) {
  std::string strLetter = strArg;
  if (strLetter.size() >= 2 && strLetter[1] == ':') {
    const std::string strRest = strLetter.substr(2);
    // Only a root slash may follow the colon: "E:/" passes, while "E:\video" is refused rather
    // than cut down to its drive.
    if (!strRest.empty() && strRest != "\\" && strRest != "/") return false;
    strLetter = strLetter.substr(0, 1);
  }
  if (strLetter.size() != 1) return false;
  char c = strLetter[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'C' || c > 'Z') return false;
  *pDisk = DiskOfLetter(c);
  return true;
}

// Repeated letters are kept as they come. On failure the list holds the drives read before the bad
// part.
bool ParseDriveList(const std::string& strArg, std::vector<uint32_t>* pDisks,
                    std::string* pError) {
  pDisks->clear();
  size_t iStart = 0;
  // The comparison includes the end of the text, so "E," yields an empty last part and is refused,
  // as is an empty argument.
  while (iStart <= strArg.size()) {
    const size_t iComma = strArg.find(',', iStart);
    const std::string strPart =
        strArg.substr(iStart, iComma == std::string::npos ? std::string::npos : iComma - iStart);
    uint32_t nDisk = 0;
    if (!ParseDrive(strPart, &nDisk)) {
      *pError = "not a drive letter C to Z: '" + strPart + "'";
      return false;
    }
    pDisks->push_back(nDisk);
    if (iComma == std::string::npos) break;
    iStart = iComma + 1;
  }
  if (pDisks->empty()) {
    *pError = "no drive given";
    return false;
  }
  return true;
}

bool ParseTime(const std::string& strArg, PACKED_TIME* pTime) {
  // Exactly "YYYY-MM-DD HH:MM:SS", or with the ISO 8601 'T' between date and time.
  static const char kPattern[] = "dddd-dd-dd?dd:dd:dd";
  // The array size counts the terminating zero, so exactly 19 characters are wanted. The fixed
  // offsets below depend on this check.
  if (strArg.size() != sizeof kPattern - 1) return false;
  for (size_t i = 0; i < strArg.size(); ++i) {
    const char c = strArg[i];
    const char cWant = kPattern[i];
    if (cWant == 'd' ? (c < '0' || c > '9') : cWant == '?' ? (c != ' ' && c != 'T') : c != cWant) {
      return false;
    }
  }
  // The pattern check has already proved these positions to be digits, so no error is possible
  // here.
  const auto number = [&strArg](size_t iAt, size_t nDigits) {
    unsigned int nValue = 0;
    for (size_t i = iAt; i < iAt + nDigits; ++i) nValue = nValue * 10 + static_cast<unsigned int>(strArg[i] - '0');
    return nValue;
  };
  const unsigned int nYear = number(0, 4), nMonth = number(5, 2), nDay = number(8, 2);
  const unsigned int nHour = number(11, 2), nMinute = number(14, 2), nSecond = number(17, 2);
  // February is allowed 29 days at first; the leap year test below then refuses the 29th in years
  // such as 1900 but not 2000.
  static const unsigned int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (nYear < 1 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > kDays[nMonth - 1] ||
      nHour > 23 || nMinute > 59 || nSecond > 59) {
    return false;
  }
  const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
  if (nMonth == 2 && nDay == 29 && !bLeap) return false;
  pTime->wYear = static_cast<unsigned short>(nYear);
  pTime->byMonth = static_cast<unsigned char>(nMonth);
  pTime->byDay = static_cast<unsigned char>(nDay);
  pTime->byHour = static_cast<unsigned char>(nHour);
  pTime->byMinute = static_cast<unsigned char>(nMinute);
  pTime->bySecond = static_cast<unsigned char>(nSecond);
  pTime->byReserved = 0;
  return true;
}

std::string FormatTime(const PACKED_TIME& t) {
  char szText[32];
  snprintf(szText, sizeof szText, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.byMonth, t.byDay,
           t.byHour, t.byMinute, t.bySecond);
  return szText;
}

int64_t TimeToEpochMs(const PACKED_TIME& t) {
  const int64_t iSeconds =
      qplat::LocalToEpoch(t.wYear, t.byMonth, t.byDay, t.byHour, t.byMinute, t.bySecond);
  // Any negative result becomes -1, so callers need to test for one failure value only.
  return iSeconds < 0 ? -1 : iSeconds * 1000;
}

PACKED_TIME EpochMsToTime(int64_t iMs) {
  PACKED_TIME t = {};
  qplat::LocalTime local;
  // The division drops the milliseconds: 1999 gives second 1.
  if (iMs < 0 || !qplat::EpochToLocalTime(iMs / 1000, &local)) return t;
  t.wYear = local.wYear;
  t.byMonth = local.byMonth;
  t.byDay = local.byDay;
  t.byHour = local.byHour;
  t.byMinute = local.byMinute;
  t.bySecond = local.bySecond;
  return t;
}

PACKED_TIME EarliestTime() {
  PACKED_TIME t = {1, 1, 1, 0, 0, 0, 0};
  return t;
}

PACKED_TIME LatestTime() {
  PACKED_TIME t = {9999, 12, 31, 23, 59, 59, 0};
  return t;
}

namespace {

// Reads digits and at most one suffix letter, where nUnit is the size of one K. "4M" gives 4000000
// with a unit of 1000 and 4194304 with 1024. Signs, spaces and fractions are refused.
bool ParseScaled(const std::string& strArg, uint64_t nUnit, uint64_t* pValue) {
  if (strArg.empty()) return false;
  size_t nDigits = 0;
  uint64_t nValue = 0;
  while (nDigits < strArg.size() && strArg[nDigits] >= '0' && strArg[nDigits] <= '9') {
    nValue = nValue * 10 + static_cast<uint64_t>(strArg[nDigits] - '0');
    // Tested after each digit, so a long row of digits is refused before nValue can wrap around.
    if (nValue > (1ull << 50)) return false;
    ++nDigits;
  }
  if (nDigits == 0) return false;
  const std::string strSuffix = strArg.substr(nDigits);
  uint64_t nScale = 1;
  if (strSuffix == "k" || strSuffix == "K") {
    nScale = nUnit;
  } else if (strSuffix == "m" || strSuffix == "M") {
    nScale = nUnit * nUnit;
  } else if (strSuffix == "g" || strSuffix == "G") {
    nScale = nUnit * nUnit * nUnit;
  } else if (!strSuffix.empty()) {
    return false;
  }
  *pValue = nValue * nScale;
  return true;
}

// Nothing here clears the flag, so once set it stays set for the rest of the process.
std::atomic<bool> g_bInterrupted{false};

// Does no more than store the flag, since little else is allowed in a signal handler.
extern "C" void OnInterrupt(int) { g_bInterrupted = true; }

}  // namespace

bool ParseRate(const std::string& strArg, uint64_t* pBitsPerSecond) {
  // A rate of zero is refused, whereas ParseSize accepts a size of zero.
  return ParseScaled(strArg, 1000, pBitsPerSecond) && *pBitsPerSecond > 0;
}

bool ParseSize(const std::string& strArg, uint64_t* pBytes) {
  return ParseScaled(strArg, 1024, pBytes);
}

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return g_bInterrupted.load(); }

ProgressDisplay::ProgressDisplay(std::string strLabel, bool bOnStderr)
    : m_strLabel(std::move(strLabel)),
      m_pOut(bOnStderr ? stderr : stdout),
      m_bTerminal(!bOnStderr && qplat::StdoutIsTerminal()) {}

void ProgressDisplay::Show(uint32_t nPercent) {
  // Repeated values print nothing; the initial -1 lets a first 0 through.
  if (static_cast<int>(nPercent) == m_nLastShown) return;
  m_nLastShown = static_cast<int>(nPercent);
  if (m_bTerminal) {
    constexpr int kWidth = 40;
    // The percentage must not exceed 100, or the count of dots below would turn negative. At 50
    // percent 20 of the 40 places are filled.
    const int nFilled = static_cast<int>(nPercent) * kWidth / 100;
    std::string strBar(static_cast<size_t>(nFilled), '#');
    strBar.append(static_cast<size_t>(kWidth - nFilled), '.');
    // The carriage return goes back over the previous bar and no newline follows, which is why
    // Finish has to end the line.
    fprintf(m_pOut, "\r%s [%s] %3u%%", m_strLabel.c_str(), strBar.c_str(), nPercent);
  } else {
    fprintf(m_pOut, "%s %u%%\n", m_strLabel.c_str(), nPercent);
  }
  fflush(m_pOut);
}

void ProgressDisplay::Finish() {
  if (m_bTerminal && m_nLastShown >= 0) fprintf(m_pOut, "\n");
  fflush(m_pOut);
}

Service::~Service() { Stop(); }

bool Service::Start(const std::vector<uint32_t>& vDisks, std::string* pError, Access eAccess) {
  if (!fnNewClass(&m_pService) || m_pService == nullptr) {
    *pError = "cannot make the service object";
    return false;
  }
  // The object behind the interface is the library's own disk group.
  static_cast<CDiskGroup*>(m_pService)->SetReadOnly(eAccess == Access::kReadOnly);
  std::vector<unsigned int> vList(vDisks.begin(), vDisks.end());
  // Each drive is tested before the array is loaded, so that the error can name the letter at
  // fault.
  for (uint32_t nDisk : vDisks) {
    if (!CDiskGroup::fnDiskExist(nDisk)) {
      *pError = std::string("drive ") + LetterOfDisk(nDisk) + ": is not a usable drive";
      return false;
    }
  }
  if (!m_pService->LoadDiskArray(vList.data(), static_cast<int>(vList.size()))) {
    *pError = "the disk array was refused";
    return false;
  }
  if (!m_pService->ServiceStart()) {
    *pError = "the service did not start (is every drive formatted? see quarnel check)";
    return false;
  }
  // Set only after the service really started, because Stop calls ServiceStop on the strength of
  // it. After an earlier failure the object remains and Stop or the destructor releases it.
  m_bStarted = true;
  return true;
}

// May be called again, since the pointer is null after the first call. The service is stopped
// before its object is deleted.
void Service::Stop() {
  if (m_pService == nullptr) return;
  if (m_bStarted) m_pService->ServiceStop();
  m_bStarted = false;
  fnDelClass(&m_pService);
  m_pService = nullptr;
}

namespace {
// These outlive any LogReasons object, so messages not yet taken remain after it is gone.
std::mutex g_reasonsMutex;
std::vector<std::string> g_vReasons;
}  // namespace

LogReasons::LogReasons() {
  quarnel::SetLogObserver([](const char* pszMessage) {
    std::lock_guard<std::mutex> lock(g_reasonsMutex);
    // Copies the text into a string, so the message need not outlast the call.
    g_vReasons.emplace_back(pszMessage);
  });
}

LogReasons::~LogReasons() { quarnel::SetLogObserver(nullptr); }

std::vector<std::string> LogReasons::Take() {
  std::lock_guard<std::mutex> lock(g_reasonsMutex);
  std::vector<std::string> vTaken;
  // The swap empties the shared list under the lock, so each message is handed out once.
  vTaken.swap(g_vReasons);
  return vTaken;
}

}  // namespace tool
}  // namespace quarnel
