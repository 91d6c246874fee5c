// What the benchmarks ask of Linux itself, beyond the library: a filesystem
// of their own in a private mount namespace, a cold page cache, and the
// process's own counters. The only bench file that makes system calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {
namespace bench {

bool IsRoot();

// As root, runs this program again under `unshare --mount --propagation
// private` with the same arguments, so that what it mounts is seen by no one
// else and goes when it ends. Returns only when no new namespace is needed
// (not root, or already inside one) or when unshare cannot be run.
void ReenterInPrivateMountNamespace(char** argv);
bool InPrivateMountNamespace();

// A fresh empty directory under the temporary directory; empty on failure.
std::string MakeTempDir(const char* pszPrefix);

// Mounts a new ext4 filesystem of nGB (a sparse image file beside
// strMountDir on a loop device, with direct I/O to the image file when the
// kernel allows it: *pbDirect) on strMountDir. The image is unlinked at
// once: its space comes back when the loop device lets it go, also after a
// crash. Says why on stderr and gives false when it cannot.
bool MountExt4Image(const std::string& strMountDir, uint32_t nGB, bool* pbDirect);
// A tmpfs of nMB, for when no loop device can be had.
bool MountTmpfs(const std::string& strMountDir, uint64_t nMB);
void Unmount(const std::string& strMountDir);

// sync, then drops the page cache. False (cache left warm) when not allowed.
bool DropPageCache();
// Writes back and drops the cached pages of one file, so that they are
// read from the disk again; false when it could not.
bool DropFileCache(const std::string& strPath);
// *pnBytes: bytes read so far from the block device that holds strPath,
// by the device's own counters. False when there are none to read (tmpfs,
// or a filesystem whose device is not a block device of its own).
bool DeviceReadBytes(const std::string& strPath, uint64_t* pnBytes);

// Bytes in the page cache waiting to be written (Dirty + Writeback).
uint64_t DirtyBytes();
// The kernel's dirty limits as they stand now: writers are throttled above
// ThrottleStart and blocked at Limit.
struct DirtyLimits {
  uint64_t nThrottleStart = 0;
  uint64_t nLimit = 0;
};
DirtyLimits GetDirtyLimits();

// From /proc/self/status, in kB.
struct ResidentMemory {
  uint64_t nRssKB = 0;
  uint64_t nPeakKB = 0;  // VmHWM
};
ResidentMemory GetResidentMemory();

// The whole process, exited threads included (getrusage).
struct ProcessTimes {
  double dCpuSeconds = 0;         // user + system
  uint64_t nContextSwitches = 0;  // voluntary + involuntary
};
ProcessTimes GetProcessTimes();

// Context switches of each live thread, by thread name.
struct ThreadSwitches {
  std::string strName;
  uint64_t nSwitches = 0;
};
std::vector<ThreadSwitches> GetThreadSwitches();

// What a child process that does nothing for dSeconds costs.
ProcessTimes IdleChildTimes(double dSeconds);

}  // namespace bench
}  // namespace quarnel
