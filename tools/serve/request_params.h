// A request's query parameters, taken one by one and checked; a parameter
// that no one took, or one given twice, is refused at the end.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "COrvQuarnel.h"

namespace quarnel {
namespace tool {

class RequestParams {
 public:
  explicit RequestParams(const std::multimap<std::string, std::string>& params);

  bool Channel(uint32_t* pID);
  // A local time "YYYY-MM-DDTHH:MM:SS"; *pGiven false when it is absent and
  // may be.
  bool Time(const char* pszName, bool bRequired, PACKED_TIME* pTime, bool* pGiven);
  // True when nothing else was given (the access token aside).
  bool Done();
  // Why the last check failed, for a 400 answer.
  const std::string& Error() const { return m_strError; }

 private:
  // The one value of a parameter; false (and an error) when it is repeated.
  bool Take(const char* pszName, std::string* pValue, bool* pGiven);

  const std::multimap<std::string, std::string>& m_params;
  std::set<std::string> m_taken;
  std::string m_strError;
};

}  // namespace tool
}  // namespace quarnel
