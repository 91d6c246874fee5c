// The recording service as a host runs it: fnNewClass, LoadDiskArray with
// drive E:, ServiceStart; ServiceStop and fnDelClass at the end.
#pragma once

#include <cstdint>
#include <string>

#include "COrvQuarnel.h"
#include "write/queue_size.h"

namespace quarnel {
namespace bench {

// Sets one of the write queue's sizes in blocks (kQueueBlocksVariable,
// kQueueMaxBlocksVariable) for the next ServiceStart, through the
// environment as a host would.
void SetWriteQueueBlocks(const char* pszVariable, uint32_t nBlocks);
// The sizes the next ServiceStart asks for, and where they come from.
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
