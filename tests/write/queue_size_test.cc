// The host's settings of the write queue: its base and the most it may hold
// with what it borrows, each within its limits, every refusal logged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// Each case's value of pszVariable gives fnBlocks() its blocks, logged or not.
void ExpectSettings(const char* pszVariable, const std::vector<SizeCase>& vCases,
                    const std::function<uint32_t()>& fnBlocks) {
  const std::string strLogged = std::string(pszVariable) + "=";
  LogCapture log;
  for (const SizeCase& oCase : vCases) {
    ScopedEnvironment oValue(pszVariable, oCase.pszValue);
    log.Clear();
    const char* pszShown = oCase.pszValue != nullptr ? oCase.pszValue : "unset";
    EXPECT_EQ(oCase.nBlocks, fnBlocks()) << pszShown;
    EXPECT_EQ(oCase.bLogged, log.Contains(strLogged)) << pszShown;
  }
}

TEST(QueueSize, BaseSetting) {
  ExpectSettings(kQueueBlocksVariable,
                 {{nullptr, kQueueBlocksDefault, false},
                  {"64", 64, false},
                  {"4", 4, false},
                  {"1", kQueueBlocksFloor, true},
                  {"1000", kQueueBlocksCeiling, true},
                  {"32 blocks", kQueueBlocksDefault, true},
                  {"-8", kQueueBlocksDefault, true}},
                 [] { return WriteQueueBlocks(); });
}

// Never below the base, so that a host that sets only the base borrows up to
// the ceiling, and one that sets the most to the base borrows nothing.
TEST(QueueSize, MostWithBorrowedSetting) {
  constexpr uint32_t kBase = 48;
  ExpectSettings(kQueueMaxBlocksVariable,
                 {{nullptr, kQueueBlocksCeiling, false},
                  {"48", kBase, false},
                  {"100", 100, false},
                  {"8", kBase, true},
                  {"257", kQueueBlocksCeiling, true},
                  {"many", kQueueBlocksCeiling, true}},
                 [] { return WriteQueueMaxBlocks(kBase); });
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
