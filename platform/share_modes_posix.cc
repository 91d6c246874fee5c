/*
 * Keeps two maps under one mutex: open counts per file, and what each descriptor added to them.
 * ShareOpen tests the counts before it raises them, and ShareClose takes back what the
 * descriptor's record says, so a close needs just the number. A file has an entry only while
 * something has it open, which is all ShareIsOpen looks for.
 */
#include "platform/share_modes_posix.h"

#include <map>
#include <mutex>

namespace qplat {
namespace internal {
namespace {

struct FileShares {
  int nOpen = 0;
  int nWriters = 0;
  int nDenyingWriters = 0;
};

struct DescriptorShare {
  FileIdentity oFile;
  bool bWrite;
  bool bDenyWriters;
};

struct Shares {
  std::map<FileIdentity, FileShares> mapFiles;
  std::map<int, DescriptorShare> mapDescriptors;
};

// Files are opened from static initialisation until exit (the log writer),
// so the registry is made at first use and never destroyed.
std::mutex g_muShares;
Shares& Registry() {  // GUARDED_BY(g_muShares)
  static Shares* const pShares = new Shares;
  return *pShares;
}

}  // namespace

bool ShareOpen(int iFile, const FileIdentity& oFile, bool bWrite, bool bDenyWriters) {
  std::lock_guard<std::mutex> lock(g_muShares);
  Shares& o = Registry();
  FileShares& oShares = o.mapFiles[oFile];
  // Only earlier opens count here, so a first open may both write and deny writers; the next
  // writer then finds nDenyingWriters at 1 and is refused.
  if ((bWrite && oShares.nDenyingWriters > 0) || (bDenyWriters && oShares.nWriters > 0)) {
    if (oShares.nOpen == 0) o.mapFiles.erase(oFile);
    return false;
  }
  ++oShares.nOpen;
  if (bWrite) ++oShares.nWriters;
  if (bDenyWriters) ++oShares.nDenyingWriters;
  o.mapDescriptors[iFile] = DescriptorShare{oFile, bWrite, bDenyWriters};
  return true;
}

void ShareClose(int iFile) {
  std::lock_guard<std::mutex> lock(g_muShares);
  Shares& o = Registry();
  auto itDescriptor = o.mapDescriptors.find(iFile);
  if (itDescriptor == o.mapDescriptors.end()) return;
  const DescriptorShare& oShare = itDescriptor->second;
  auto itFile = o.mapFiles.find(oShare.oFile);
  if (itFile != o.mapFiles.end()) {
    if (oShare.bWrite) --itFile->second.nWriters;
    if (oShare.bDenyWriters) --itFile->second.nDenyingWriters;
    if (--itFile->second.nOpen == 0) o.mapFiles.erase(itFile);
  }
  // oShare refers into this entry, so it is erased last.
  o.mapDescriptors.erase(itDescriptor);
}

bool ShareIsOpen(const FileIdentity& oFile) {
  std::lock_guard<std::mutex> lock(g_muShares);
  Shares& o = Registry();
  return o.mapFiles.count(oFile) != 0;
}

}  // namespace internal
}  // namespace qplat
