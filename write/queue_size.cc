/*
 * Turns an environment variable into a block count: unset or malformed text gives the default, and
 * a number is clamped between floor and ceiling.
 */
#include "write/queue_size.h"

#include <cstdlib>
#include <string>

#include "log/CLogService.h"
#include "platform/env.h"

namespace quarnel {

namespace {

// The number of blocks pszVariable asks for, within nFloor and nCeiling.
uint32_t BlocksFromVariable(const char* pszVariable, uint32_t nDefault, uint32_t nFloor,
                            uint32_t nCeiling) {
  const std::string strValue = qplat::EnvironmentValue(pszVariable);
  if (strValue.empty()) return nDefault;
  char* pszEnd = nullptr;
  const unsigned long long nAsked = std::strtoull(strValue.c_str(), &pszEnd, 10);
  // Trailing text, as in "64MB", refuses the whole value. A leading minus does too, since strtoull
  // would wrap "-1" to a huge number.
  if (pszEnd == strValue.c_str() || *pszEnd != '\0' || strValue[0] == '-') {
    WriteLog(&g_oLogService, "WriteQueueBlocks----%s=%s is no number, %u blocks", pszVariable,
             strValue.c_str(), nDefault);
    return nDefault;
  }
  // The limits below test the wide value: 4294967297 narrows to 1 here, yet ends as 256.
  uint32_t nBlocks = static_cast<uint32_t>(nAsked);
  if (nAsked < nFloor) nBlocks = nFloor;
  if (nAsked > nCeiling) nBlocks = nCeiling;
  if (nBlocks != nAsked) {
    WriteLog(&g_oLogService, "WriteQueueBlocks----%s=%s out of range, %u blocks", pszVariable,
             strValue.c_str(), nBlocks);
  }
  return nBlocks;
}

}  // namespace

uint32_t WriteQueueBlocks() {
  return BlocksFromVariable(kQueueBlocksVariable, kQueueBlocksDefault, kQueueBlocksFloor,
                            kQueueBlocksCeiling);
}

// With a base of 64, asking for 32 gives 64 and a log line.
uint32_t WriteQueueMaxBlocks(uint32_t nBase) {
  return BlocksFromVariable(kQueueMaxBlocksVariable, kQueueBlocksCeiling, nBase,
                            kQueueBlocksCeiling);
}

}  // namespace quarnel
