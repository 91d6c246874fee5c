/*
 * Builds snapshots of the recordings and swaps them in under a mutex. Open makes the first one,
 * RefreshIfChanged compares index heads and makes another when they differ, and Current hands out
 * shared ownership, so a reader keeps its snapshot after a swap.
 */
#include "tools/serve/archive.h"

#include <nlohmann/json.hpp>

#include "common/packed_time.h"
#include "tools/json_output.h"
#include "tools/volume_reader.h"

namespace quarnel {
namespace tool {

bool Archive::Open(std::string* pError) {
  // The heads are read before the snapshot is built, so an index written during the build differs
  // at the next refresh.
  m_strHeads = IndexHeads();
  return MakeSnapshot(pError);
}

bool Archive::RefreshIfChanged(bool bAnyway, std::string* pError) {
  const std::string strHeads = IndexHeads();
  if (strHeads == m_strHeads && !bAnyway) return true;
  m_strHeads = strHeads;
  return MakeSnapshot(pError);
}

std::shared_ptr<const ArchiveSnapshot> Archive::Current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pCurrent;
}

bool Archive::MakeSnapshot(std::string* pError) {
  auto pSnapshot = std::make_shared<ArchiveSnapshot>();
  if (!pSnapshot->service.Start(m_vDisks, pError, Service::Access::kReadOnly)) return false;
  if (!BuildCatalog(pSnapshot->service.Get(), m_vDisks, EarliestTime(), LatestTime(),
                    &pSnapshot->catalog, pError)) {
    return false;
  }
  pSnapshot->tMade = LocalTimeNow();
  nlohmann::json document = CatalogJson(pSnapshot->catalog);
  document["made"] = IsoTime(pSnapshot->tMade);
  pSnapshot->strTimelineJson = document.dump();
  // Declared outside the lock's block, so that stopping the old service does not hold up
  // Current().
  std::shared_ptr<const ArchiveSnapshot> pOld;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pOld = std::move(m_pCurrent);
    m_pCurrent = std::move(pSnapshot);
  }
  // The old service stops here, or with the last stream that still reads it.
  return true;
}

std::string Archive::IndexHeads() const {
  std::string strHeads;
  for (uint32_t nDisk : m_vDisks) {
    std::string strHead;
    std::string strError;
    // An unreadable head adds its error text instead, so a disk that stops answering counts as a
    // change too.
    strHeads += ReadIndexHeadBytes(nDisk, &strHead, &strError) ? strHead : strError;
  }
  return strHeads;
}

}  // namespace tool
}  // namespace quarnel
