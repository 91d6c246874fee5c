/*
 * Turns the --listen text into a numeric host and a port, by string checks alone and with no name
 * lookup. ParseListenAddress splits host from port and has IsIpv4 or IsIpv6 check the host;
 * IsLoopback uses the same IPv4 check to get at the first number.
 */
#include "tools/serve/listen_address.h"

namespace quarnel {
namespace tool {

namespace {

bool IsIpv4(const std::string& strHost, int* pFirst) {
  int nParts = 0;
  size_t i = 0;
  // The bound includes the end, so a trailing dot gets one more turn, finds no digit and fails:
  // "10.0.0." is refused.
  while (i <= strHost.size()) {
    size_t nDigits = 0;
    int nValue = 0;
    while (i < strHost.size() && strHost[i] >= '0' && strHost[i] <= '9' && nDigits < 3) {
      nValue = nValue * 10 + (strHost[i] - '0');
      ++i;
      ++nDigits;
    }
    if (nDigits == 0 || nValue > 255) return false;
    if (nParts == 0) *pFirst = nValue;
    ++nParts;
    if (i == strHost.size()) break;
    if (strHost[i] != '.') return false;
    ++i;
  }
  return nParts == 4;
}

// Checks the characters only: hex digits, dots and at least one colon.
bool IsIpv6(const std::string& strHost) {
  if (strHost.empty() || strHost.find(':') == std::string::npos) return false;
  for (char c : strHost) {
    const bool bHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!bHex && c != ':' && c != '.') return false;
  }
  return true;
}

}  // namespace

// The error is set first, so each early return already has its reason; pAddress is written only on
// success.
bool ParseListenAddress(const std::string& strText, ListenAddress* pAddress, std::string* pError) {
  *pError = "bad --listen '" + strText + "' (use HOST:PORT, [IPv6]:PORT or :PORT)";
  std::string strHost;
  std::string strPort;
  if (!strText.empty() && strText[0] == '[') {
    const size_t iClose = strText.find(']');
    if (iClose == std::string::npos || iClose + 1 >= strText.size() || strText[iClose + 1] != ':') return false;
    // For [::1]:8080 the bracket closes at index 4, giving ::1 and 8080.
    strHost = strText.substr(1, iClose - 1);
    strPort = strText.substr(iClose + 2);
    if (!IsIpv6(strHost)) return false;
  } else {
    const size_t iColon = strText.rfind(':');
    if (iColon == std::string::npos) return false;
    strHost = strText.substr(0, iColon);
    strPort = strText.substr(iColon + 1);
    int nFirst = 0;
    if (strHost.empty()) strHost = "0.0.0.0";
    if (strHost != "localhost" && !IsIpv4(strHost, &nFirst)) return false;
  }
  // Five digits at most, so the sum below stays within an int.
  if (strPort.empty() || strPort.size() > 5) return false;
  int nPort = 0;
  for (char c : strPort) {
    if (c < '0' || c > '9') return false;
    nPort = nPort * 10 + (c - '0');
  }
  if (nPort < 1 || nPort > 65535) return false;
  pAddress->strHost = strHost == "localhost" ? "127.0.0.1" : strHost;
  pAddress->nPort = nPort;
  pError->clear();
  return true;
}

bool IsLoopback(const std::string& strHost) {
  int nFirst = 0;
  if (IsIpv4(strHost, &nFirst)) return nFirst == 127;
  return strHost == "::1" || strHost == "localhost";
}

}  // namespace tool
}  // namespace quarnel
