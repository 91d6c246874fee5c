// The interface class's own members, defined here so that the library
// exports them for hosts that link to the class.
#include "COrvQuarnel.h"

COrvQuarnel::COrvQuarnel() = default;
COrvQuarnel::COrvQuarnel(const COrvQuarnel&) = default;
COrvQuarnel& COrvQuarnel::operator=(const COrvQuarnel&) = default;
