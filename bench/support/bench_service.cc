/*
 * Runs the recording service on drive E: alone and describes the write queue it will ask for.
 * Start creates the object, gives it the disk list and starts it; Stop undoes as much of that as
 * happened, and the destructor calls it, so an early return from a benchmark also ends the
 * service. The queue sizes travel through the environment, so they are set before Start.
 */
#include "bench_service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_drive.h"
#include "write/queue_size.h"

namespace quarnel {
namespace bench {

void SetWriteQueueBlocks(const char* pszVariable, uint32_t nBlocks) {
  setenv(pszVariable, std::to_string(nBlocks).c_str(), 1);
}

namespace {

std::string VariableText(const char* pszVariable) {
  const char* pszValue = std::getenv(pszVariable);
  return std::string(pszVariable) + (pszValue == nullptr ? " not set" : std::string("=") + pszValue);
}

}  // namespace

std::string WriteQueueDescription() {
  const uint32_t nBase = WriteQueueBlocks();
  return std::to_string(nBase) + " blocks of 2 MB, up to " +
         std::to_string(WriteQueueMaxBlocks(nBase)) + " with what it borrows (" +
         VariableText(kQueueBlocksVariable) + ", " + VariableText(kQueueMaxBlocksVariable) + ")";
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
  // Set only once ServiceStart has succeeded. After an earlier failure the object stays for Stop,
  // which then deletes it without calling ServiceStop.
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

// Needs the object, so it is called before Stop, which leaves the pointer null.
uint32_t BenchService::LostCount() const {
  unsigned int nLost = 0;
  m_pService->GetLostDataCount(&nLost);
  return nLost;
}

}  // namespace bench
}  // namespace quarnel
