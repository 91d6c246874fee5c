// Windows share modes among this process's own descriptors: a descriptor
// opened to share reading only keeps writers out, and cannot be had while
// the file is open for writing. Files are known by device and inode, so
// two spellings of one path are one file.
#pragma once

#include <cstdint>

namespace qplat {
namespace internal {

struct FileIdentity {
  uint64_t nDevice = 0;
  uint64_t nInode = 0;
  bool operator<(const FileIdentity& o) const {
    return nDevice != o.nDevice ? nDevice < o.nDevice : nInode < o.nInode;
  }
};

// Records descriptor iFile on oFile. False, and nothing recorded, when the
// open conflicts with the descriptors already open on the file.
bool ShareOpen(int iFile, const FileIdentity& oFile, bool bWrite, bool bDenyWriters);
// Forgets iFile (nothing when it was never recorded).
void ShareClose(int iFile);
// Whether any descriptor of this process has the file open.
bool ShareIsOpen(const FileIdentity& oFile);

}  // namespace internal
}  // namespace qplat
