// The host's settings of the write queue: its base and the most it may hold
// with what it borrows, each within its limits, every refusal logged.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scoped_environment.h"
#include "write/queue_size.h"

namespace quarnel {
namespace testing {
namespace {

struct SizeCase {
  const char* pszValue;  // null: not set
  uint32_t nBlocks;
  bool bLogged;
};

TEST(QueueSize, BaseSetting) {
  const SizeCase kCases[] = {
      {nullptr, kQueueBlocksDefault, false}, {"64", 64, false},
      {"4", 4, false},                       {"1", kQueueBlocksFloor, true},
      {"1000", kQueueBlocksCeiling, true},   {"32 blocks", kQueueBlocksDefault, true},
      {"-8", kQueueBlocksDefault, true},
  };
  LogCapture log;
  for (const SizeCase& oCase : kCases) {
    ScopedEnvironment oValue(kQueueBlocksVariable, oCase.pszValue);
    log.Clear();
    const char* pszShown = oCase.pszValue != nullptr ? oCase.pszValue : "unset";
    EXPECT_EQ(oCase.nBlocks, WriteQueueBlocks()) << pszShown;
    EXPECT_EQ(oCase.bLogged, log.Contains("QUARNEL_WRITE_QUEUE_BLOCKS=")) << pszShown;
  }
}

// Never below the base, so that a host that sets only the base borrows up to
// the ceiling, and one that sets the most to the base borrows nothing.
TEST(QueueSize, MostWithBorrowedSetting) {
  const uint32_t nBase = 48;
  const SizeCase kCases[] = {
      {nullptr, kQueueBlocksCeiling, false}, {"48", nBase, false},
      {"100", 100, false},                   {"8", nBase, true},
      {"257", kQueueBlocksCeiling, true},    {"many", kQueueBlocksCeiling, true},
  };
  LogCapture log;
  for (const SizeCase& oCase : kCases) {
    ScopedEnvironment oValue(kQueueMaxBlocksVariable, oCase.pszValue);
    log.Clear();
    const char* pszShown = oCase.pszValue != nullptr ? oCase.pszValue : "unset";
    EXPECT_EQ(oCase.nBlocks, WriteQueueMaxBlocks(nBase)) << pszShown;
    EXPECT_EQ(oCase.bLogged, log.Contains("QUARNEL_WRITE_QUEUE_MAX_BLOCKS=")) << pszShown;
  }
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
