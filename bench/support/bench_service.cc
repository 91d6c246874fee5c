#include "bench_service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_drive.h"
#include "write/queue_size.h"

namespace quarnel {
namespace bench {

void SetWriteQueueBlocks(uint32_t nBlocks) {
  setenv(kQueueBlocksVariable, std::to_string(nBlocks).c_str(), 1);
}

std::string WriteQueueDescription() {
  const char* pszBlocks = std::getenv(kQueueBlocksVariable);
  return std::to_string(WriteQueueBlocks()) + " blocks of 2 MB (" + kQueueBlocksVariable +
         (pszBlocks == nullptr ? " not set)" : std::string("=") + pszBlocks + ")");
}

BenchService::~BenchService() { Stop(); }

bool BenchService::Start(const char* pszBench) {
  unsigned int aDisks[] = {kBenchDisk};
  if (fnNewClass(&m_pService) != 1 || m_pService == nullptr) {
    std::fprintf(stderr, "%s: fnNewClass failed\n", pszBench);
    return false;
  }
  if (m_pService->LoadDiskArray(aDisks, 1) != 1 || m_pService->ServiceStart() != 1) {
    std::fprintf(stderr, "%s: the service did not start on E:\n", pszBench);
    return false;
  }
  m_bStarted = true;
  return true;
}

double BenchService::Stop() {
  double dSeconds = 0;
  if (m_bStarted) {
    const auto tStart = std::chrono::steady_clock::now();
    m_pService->ServiceStop();
    dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    m_bStarted = false;
  }
  if (m_pService != nullptr) fnDelClass(&m_pService);
  m_pService = nullptr;
  return dSeconds;
}

uint32_t BenchService::LostCount() const {
  unsigned int nLost = 0;
  m_pService->GetLostDataCount(&nLost);
  return nLost;
}

}  // namespace bench
}  // namespace quarnel
