#include <string>

#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {

std::string GetLastErrorText() {
  // Read before anything else can overwrite it.
  const uint32_t nCode = qplat::LastErrorCode();
  const std::string strText = qplat::SystemErrorText(nCode);
  if (strText.empty()) return std::string();
  return "errID=" + std::to_string(nCode) + ", errMsg=" + strText;
}

}  // namespace quarnel
