/*
 * Saves a variable's old value, sets the new one and puts the old one back on destruction.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace quarnel {
namespace testing {

ScopedEnvironment::ScopedEnvironment(const char* pszName, const char* pszValue)
    : m_strName(pszName) {
  const char* pszOld = std::getenv(pszName);
  m_bHadValue = pszOld != nullptr;
  // Copied, because changing the environment can invalidate getenv's pointer.
  if (m_bHadValue) m_strOld = pszOld;
  PutEnvironmentValue(pszName, pszValue);
}

ScopedEnvironment::~ScopedEnvironment() {
  PutEnvironmentValue(m_strName.c_str(), m_bHadValue ? m_strOld.c_str() : nullptr);
}

}  // namespace testing
}  // namespace quarnel
