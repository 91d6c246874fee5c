#include "write/queue_size.h"

#include <cstdlib>
#include <string>

#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {

uint32_t WriteQueueBlocks() {
  const std::string strValue = qplat::EnvironmentValue(kQueueBlocksVariable);
  if (strValue.empty()) return kQueueBlocksDefault;
  char* pszEnd = nullptr;
  const unsigned long long nAsked = std::strtoull(strValue.c_str(), &pszEnd, 10);
  if (pszEnd == strValue.c_str() || *pszEnd != '\0' || strValue[0] == '-') {
    WriteLog(&g_oLogService, "WriteQueueBlocks----%s=%s is no number, %u blocks",
             kQueueBlocksVariable, strValue.c_str(), kQueueBlocksDefault);
    return kQueueBlocksDefault;
  }
  uint32_t nBlocks = static_cast<uint32_t>(nAsked);
  if (nAsked < kQueueBlocksFloor) nBlocks = kQueueBlocksFloor;
  if (nAsked > kQueueBlocksCeiling) nBlocks = kQueueBlocksCeiling;
  if (nBlocks != nAsked) {
    WriteLog(&g_oLogService, "WriteQueueBlocks----%s=%s out of range, %u blocks",
             kQueueBlocksVariable, strValue.c_str(), nBlocks);
  }
  return nBlocks;
}

}  // namespace quarnel
