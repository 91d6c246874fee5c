/*
 * Removes the variable for a null value and otherwise sets it, replacing any existing value.
 */
#include <cstdlib>

#include "tests/support/scoped_environment.h"

namespace quarnel {
namespace testing {

void PutEnvironmentValue(const char* pszName, const char* pszValue) {
  if (pszValue == nullptr) {
    unsetenv(pszName);
  } else {
    setenv(pszName, pszValue, 1);
  }
}

}  // namespace testing
}  // namespace quarnel
