#include <cstdlib>

#include "tests/support/scoped_environment.h"

namespace quarnel {
namespace testing {

// The runtime passes the change on to the process environment, where
// GetEnvironmentVariableA sees it; an empty value removes the variable.
void PutEnvironmentValue(const char* pszName, const char* pszValue) {
  _putenv_s(pszName, pszValue == nullptr ? "" : pszValue);
}

}  // namespace testing
}  // namespace quarnel
