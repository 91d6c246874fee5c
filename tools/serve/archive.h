// The recordings as the web view shows them: a read-only service on the
// disk array with the catalog it gave, made afresh whenever another process
// has written a disk's index back. Streams keep the snapshot they began on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/catalog.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

struct ArchiveSnapshot {
  Service service;           // read-only: no write engine, the indexes untouched
  Catalog catalog;           // over the widest range
  std::string strTimelineJson;
  PACKED_TIME tMade = {};
};

class Archive {
 public:
  explicit Archive(std::vector<uint32_t> vDisks) : m_vDisks(std::move(vDisks)) {}

  // The first snapshot; false with a reason when the array cannot be read.
  bool Open(std::string* pError);
  // A new snapshot when an index head on the disks changed since the last
  // one, or bAnyway. False (the old snapshot kept) when one was due and
  // failed.
  bool RefreshIfChanged(bool bAnyway, std::string* pError);
  std::shared_ptr<const ArchiveSnapshot> Current() const;

 private:
  bool MakeSnapshot(std::string* pError);
  std::string IndexHeads() const;

  const std::vector<uint32_t> m_vDisks;
  std::string m_strHeads;  // refresh thread only
  mutable std::mutex m_mutex;
  std::shared_ptr<const ArchiveSnapshot> m_pCurrent;  // guarded by m_mutex
};

}  // namespace tool
}  // namespace quarnel
