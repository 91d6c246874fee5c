/*
 * Checks query parameters against what a handler asks for. Each Take records the name, so Done,
 * called last, can refuse the names nobody asked for. A check that fails leaves its message in
 * m_strError for Error(). The parameters are held by reference and must outlive this object.
 */
#include "tools/serve/request_params.h"

#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

// Taken by the access check, allowed on every request.
constexpr char kTokenParam[] = "token";

}  // namespace

RequestParams::RequestParams(const std::multimap<std::string, std::string>& params)
    : m_params(params) {
  m_taken.insert(kTokenParam);
}

// An absent parameter is not an error here; pValue is then left untouched, and the caller decides.
bool RequestParams::Take(const char* pszName, std::string* pValue, bool* pGiven) {
  m_taken.insert(pszName);
  const size_t nCount = m_params.count(pszName);
  *pGiven = nCount > 0;
  if (nCount > 1) {
    m_strError = std::string("parameter '") + pszName + "' is given more than once";
    return false;
  }
  if (nCount == 1) *pValue = m_params.find(pszName)->second;
  return true;
}

bool RequestParams::Channel(uint32_t* pID) {
  std::string strValue;
  bool bGiven = false;
  if (!Take("channel", &strValue, &bGiven)) return false;
  uint64_t nValue = 0;
  // Ten digits at most keep the sum far below 64-bit overflow; 4294967296 passes this and fails
  // the limit below.
  bool bOk = bGiven && !strValue.empty() && strValue.size() <= 10;
  for (char c : strValue) {
    if (c < '0' || c > '9') bOk = false;
    if (bOk) nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!bOk || nValue > 0xFFFFFFFFull) {
    m_strError = "channel must be a channel number, 0 to 4294967295";
    return false;
  }
  *pID = static_cast<uint32_t>(nValue);
  return true;
}

bool RequestParams::Time(const char* pszName, bool bRequired, PACKED_TIME* pTime, bool* pGiven) {
  std::string strValue;
  if (!Take(pszName, &strValue, pGiven)) return false;
  // The caller's default in pTime stays.
  if (!*pGiven && !bRequired) return true;
  if (!*pGiven || !ParseTime(strValue, pTime)) {
    m_strError = std::string(pszName) + " must be a local time YYYY-MM-DDTHH:MM:SS";
    return false;
  }
  return true;
}

bool RequestParams::Done() {
  for (const auto& param : m_params) {
    if (m_taken.count(param.first) == 0) {
      m_strError = "unknown parameter '" + param.first.substr(0, 40) + "'";
      return false;
    }
  }
  // Take never sees the token, so its repeats are counted here.
  if (m_params.count(kTokenParam) > 1) {
    m_strError = "parameter 'token' is given more than once";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace quarnel
