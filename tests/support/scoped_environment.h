// Sets an environment variable of this process for one scope and restores
// what it was before (both backends' libraries read it through the platform
// layer).
#pragma once

#include <string>

namespace quarnel {
namespace testing {

class ScopedEnvironment {
 public:
  // A null pszValue removes the variable for the scope.
  ScopedEnvironment(const char* pszName, const char* pszValue);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string m_strName;
  std::string m_strOld;
  bool m_bHadValue;
};

// Sets (or, with null, removes) a variable of this process: setenv or
// _putenv_s, by backend.
void PutEnvironmentValue(const char* pszName, const char* pszValue);

}  // namespace testing
}  // namespace quarnel
