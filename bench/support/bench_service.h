// The recording service as a host runs it: fnNewClass, LoadDiskArray with
// drive E:, ServiceStart; ServiceStop and fnDelClass at the end.
#pragma once

#include <cstdint>
#include <string>

#include "COrvQuarnel.h"

namespace quarnel {
namespace bench {

// The write queue's size in blocks, read by the engine at ServiceStart.
constexpr const char* kQueueVariable = "QUARNEL_WRITE_QUEUE_BLOCKS";
void SetWriteQueueBlocks(uint32_t nBlocks);
// "QUARNEL_WRITE_QUEUE_BLOCKS=N", or that it is not set.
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
