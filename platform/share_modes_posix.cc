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

std::mutex g_muShares;
// GUARDED_BY(g_muShares)
std::map<FileIdentity, FileShares> g_mapFiles;
std::map<int, DescriptorShare> g_mapDescriptors;

}  // namespace

bool ShareOpen(int iFile, const FileIdentity& oFile, bool bWrite, bool bDenyWriters) {
  std::lock_guard<std::mutex> lock(g_muShares);
  FileShares& oShares = g_mapFiles[oFile];
  if ((bWrite && oShares.nDenyingWriters > 0) || (bDenyWriters && oShares.nWriters > 0)) {
    if (oShares.nOpen == 0) g_mapFiles.erase(oFile);
    return false;
  }
  ++oShares.nOpen;
  if (bWrite) ++oShares.nWriters;
  if (bDenyWriters) ++oShares.nDenyingWriters;
  g_mapDescriptors[iFile] = DescriptorShare{oFile, bWrite, bDenyWriters};
  return true;
}

void ShareClose(int iFile) {
  std::lock_guard<std::mutex> lock(g_muShares);
  auto itDescriptor = g_mapDescriptors.find(iFile);
  if (itDescriptor == g_mapDescriptors.end()) return;
  const DescriptorShare& oShare = itDescriptor->second;
  auto itFile = g_mapFiles.find(oShare.oFile);
  if (itFile != g_mapFiles.end()) {
    if (oShare.bWrite) --itFile->second.nWriters;
    if (oShare.bDenyWriters) --itFile->second.nDenyingWriters;
    if (--itFile->second.nOpen == 0) g_mapFiles.erase(itFile);
  }
  g_mapDescriptors.erase(itDescriptor);
}

bool ShareIsOpen(const FileIdentity& oFile) {
  std::lock_guard<std::mutex> lock(g_muShares);
  return g_mapFiles.count(oFile) != 0;
}

}  // namespace internal
}  // namespace qplat
