// The recording service as a host runs it: fnNewClass, LoadDiskArray with
// drive E:, ServiceStart; ServiceStop and fnDelClass at the end.
#pragma once

#include <cstdint>
#include <string>

#include "COrvQuarnel.h"

namespace quarnel {
namespace bench {

// Sets the write queue's size in blocks for the next ServiceStart, through
// the environment as a host would.
void SetWriteQueueBlocks(uint32_t nBlocks);
// The size the next ServiceStart asks for, and where it comes from.
std::string WriteQueueDescription();

class BenchService {
 public:
  BenchService() = default;
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

  // Says why on stderr when it fails.
  bool Start(const char* pszBench);
  // Seconds that ServiceStop took; the object is destroyed too.
  double Stop();

  COrvQuarnel* operator->() const { return m_pService; }
  COrvQuarnel* Get() const { return m_pService; }
  uint32_t LostCount() const;

 private:
  COrvQuarnel* m_pService = nullptr;
  bool m_bStarted = false;
};

}  // namespace bench
}  // namespace quarnel
