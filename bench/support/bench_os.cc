/*
 * Reaches Linux through system calls, two external programs and the text files under /proc and
 * /sys, to give a benchmark a filesystem of its own and the kernel's counters. The mounting part
 * needs an order: ReenterInPrivateMountNamespace replaces the process, so it comes before any work
 * worth keeping; then a directory is made, a filesystem is mounted on it, and Unmount takes it
 * off. The measuring part keeps no state and reads its source afresh on each call. Failures come
 * back as false, zero or an empty result.
 */
#include "bench_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace quarnel {
namespace bench {

namespace {

// The environment survives exec, so the program that unshare starts finds this mark and does not
// start itself again without end.
constexpr const char* kNamespaceMark = "QUARNEL_BENCH_PRIVATE_MOUNTS";
constexpr int kLoopAttempts = 8;  // other programs may take the free device first

std::string TempRoot() {
  const char* pszTmp = std::getenv("TMPDIR");
  return pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp";
}

// Runs a program found on PATH, without a shell; true when it exits with 0.
bool Run(std::vector<std::string> vArgs) {
  // The pointers lead into the strings of vArgs, which stay unchanged until the child has been
  // waited for. The list ends with a null pointer, as exec requires.
  std::vector<char*> vArgv;
  for (std::string& strArg : vArgs) vArgv.push_back(strArg.data());
  vArgv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, vArgv[0], nullptr, nullptr, vArgv.data(), environ) != 0) return false;
  int iStatus = 0;
  return waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

// The value after pszKey (a line start such as "VmRSS:") in a /proc file.
uint64_t ProcField(const char* pszFile, const char* pszKey) {
  std::ifstream in(pszFile);
  std::string strLine;
  const size_t nKey = std::strlen(pszKey);
  while (std::getline(in, strLine)) {
    // The match is at the start of the line, so "voluntary_ctxt_switches:" does not hit the
    // "nonvoluntary_ctxt_switches:" line. strtoull skips the blanks and stops at the unit: "VmRSS:
    // 5120 kB" gives 5120. A missing file or key gives 0, which a caller cannot tell from a real
    // 0.
    if (strLine.compare(0, nKey, pszKey) == 0) {
      return std::strtoull(strLine.c_str() + nKey, nullptr, 10);
    }
  }
  return 0;
}

// Attaches the image to a free loop device and gives that device open, or
// -1. The caller keeps it open until the filesystem is mounted: with
// autoclear the device lets go of the image at its last close.
int AttachLoop(int iImage, bool bDirect, std::string* pstrDevice) {
  const int iControl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (iControl < 0) {
    std::fprintf(stderr, "open /dev/loop-control: %s\n", std::strerror(errno));
    return -1;
  }
  int iAttached = -1;
  for (int i = 0; i < kLoopAttempts && iAttached < 0; ++i) {
    // This names a free device but does not reserve it. When another process attaches to it first,
    // LOOP_CONFIGURE fails with EBUSY and the next round asks for another number.
    const int iNumber = ioctl(iControl, LOOP_CTL_GET_FREE);
    if (iNumber < 0) {
      std::fprintf(stderr, "LOOP_CTL_GET_FREE: %s\n", std::strerror(errno));
      break;
    }
    *pstrDevice = "/dev/loop" + std::to_string(iNumber);
    const int iDevice = open(pstrDevice->c_str(), O_RDWR | O_CLOEXEC);
    if (iDevice < 0) continue;
    loop_config config = {};
    config.fd = static_cast<uint32_t>(iImage);
    // Autoclear: the device also lets the image go when this namespace dies
    // with us and takes the mount along.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (bDirect ? LO_FLAGS_DIRECT_IO : 0);
    if (ioctl(iDevice, LOOP_CONFIGURE, &config) == 0) {
      iAttached = iDevice;
      break;
    }
    // Saved first, because close may overwrite errno.
    const int iError = errno;
    close(iDevice);
    if (iError != EBUSY) {
      std::fprintf(stderr, "LOOP_CONFIGURE %s: %s\n", pstrDevice->c_str(), std::strerror(iError));
      break;
    }
  }
  close(iControl);
  return iAttached;
}

}  // namespace

bool IsRoot() { return geteuid() == 0; }

bool InPrivateMountNamespace() { return std::getenv(kNamespaceMark) != nullptr; }

void ReenterInPrivateMountNamespace(char** argv) {
  if (!IsRoot() || InPrivateMountNamespace()) return;
  char szSelf[4096];
  // readlink does not terminate the name, so one byte is held back for the zero. The link gives
  // the program's full path, whatever argv[0] and the current directory are.
  const ssize_t nSelf = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
  if (nSelf <= 0) return;
  szSelf[nSelf] = '\0';
  std::vector<char*> vArgs = {const_cast<char*>("unshare"), const_cast<char*>("--mount"),
                              const_cast<char*>("--propagation"), const_cast<char*>("private"),
                              const_cast<char*>("--"), szSelf};
  // argv[0] is left out because szSelf stands in its place after the "--".
  for (char** p = argv + 1; *p != nullptr; ++p) vArgs.push_back(*p);
  vArgs.push_back(nullptr);
  // Set before the exec, which hands the environment on as it is at that moment.
  setenv(kNamespaceMark, "1", 1);
  // A successful exec throws away unwritten stdio buffers.
  std::fflush(nullptr);
  execvp("unshare", vArgs.data());
  std::fprintf(stderr, "cannot run unshare (%s): staying in the shared mount namespace\n",
               std::strerror(errno));
  // Reached only when the exec failed. Without this InPrivateMountNamespace would claim a
  // namespace that was never made.
  unsetenv(kNamespaceMark);
}

std::string MakeTempDir(const char* pszPrefix) {
  std::string strTemplate = TempRoot() + "/" + pszPrefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> vName(strTemplate.begin(), strTemplate.end());
  vName.push_back('\0');
  if (mkdtemp(vName.data()) == nullptr) return std::string();
  return std::string(vName.data());
}

bool MountExt4Image(const std::string& strMountDir, uint32_t nGB, bool* pbDirect) {
  // Beside the mount directory, not in it, where the mount would hide it.
  const std::string strImage = strMountDir + ".img";
  const int iImage = open(strImage.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (iImage < 0) {
    std::fprintf(stderr, "create %s: %s\n", strImage.c_str(), std::strerror(errno));
    return false;
  }
  bool bMounted = false;
  // Sets the length only; blocks are allocated as they are written. The cast comes before the
  // shift because 12 GB is 12,884,901,888 bytes, more than 32 bits hold.
  if (ftruncate(iImage, static_cast<off_t>(nGB) << 30) != 0) {
    std::fprintf(stderr, "ftruncate %s: %s\n", strImage.c_str(), std::strerror(errno));
  } else if (!Run({"mkfs.ext4", "-q", "-F", "-E",
                   // lazy initialisation would go on writing while we measure
                   "lazy_itable_init=0,lazy_journal_init=0", strImage})) {
    std::fprintf(stderr, "mkfs.ext4 %s failed\n", strImage.c_str());
  } else {
    // Direct I/O first, so that the image file's own page cache stays out.
    for (const bool bDirect : {true, false}) {
      std::string strDevice;
      const int iDevice = AttachLoop(iImage, bDirect, &strDevice);
      if (iDevice < 0) continue;
      bMounted = mount(strDevice.c_str(), strMountDir.c_str(), "ext4", 0, nullptr) == 0;
      if (!bMounted) {
        std::fprintf(stderr, "mount %s on %s%s: %s\n", strDevice.c_str(), strMountDir.c_str(),
                     bDirect ? " (direct I/O)" : "", std::strerror(errno));
      }
      // After a successful mount the filesystem holds the device. After a failed one this is the
      // last close, so autoclear frees the image for the second try.
      close(iDevice);
      if (bMounted) {
        *pbDirect = bDirect;
        break;
      }
    }
  }
  close(iImage);
  // Done on success and failure alike. A mounted image lives on without its name, since the loop
  // device still holds the file.
  unlink(strImage.c_str());
  return bMounted;
}

bool MountTmpfs(const std::string& strMountDir, uint64_t nMB) {
  const std::string strOptions = "size=" + std::to_string(nMB) + "m";
  if (mount("tmpfs", strMountDir.c_str(), "tmpfs", 0, strOptions.c_str()) == 0) return true;
  std::fprintf(stderr, "mount tmpfs on %s: %s\n", strMountDir.c_str(), std::strerror(errno));
  return false;
}

void Unmount(const std::string& strMountDir) {
  // A busy filesystem refuses the plain unmount. MNT_DETACH takes it out of the directory tree at
  // once and finishes when its last user is gone.
  if (umount2(strMountDir.c_str(), 0) != 0) umount2(strMountDir.c_str(), MNT_DETACH);
}

bool DropPageCache() {
  // The kernel drops clean pages only, so dirty ones are written back first.
  sync();
  const int iFile = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (iFile < 0) return false;
  // The value 3 frees the page cache and also the cached directory entries and inodes.
  const bool bDropped = write(iFile, "3", 1) == 1;
  close(iFile);
  return bDropped;
}

bool DropFileCache(const std::string& strPath) {
  const int iFile = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (iFile < 0) return false;
  // Dirty pages cannot be dropped: written back first.
  const bool bDropped =
      fdatasync(iFile) == 0 && posix_fadvise(iFile, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(iFile);
  return bDropped;
}

bool DeviceReadBytes(const std::string& strPath, uint64_t* pnBytes) {
  struct stat st = {};
  if (stat(strPath.c_str(), &st) != 0) return false;
  // The device number names the entry: 7:3 leads to /sys/dev/block/7:3/stat. A tmpfs has a number
  // without an entry here, so the read below fails.
  std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                   std::to_string(minor(st.st_dev)) + "/stat");
  // reads completed, reads merged, sectors read (of 512 bytes), ...
  uint64_t nReads = 0, nMerged = 0, nSectors = 0;
  if (!(in >> nReads >> nMerged >> nSectors)) return false;
  *pnBytes = nSectors * 512;
  return true;
}

uint64_t DirtyBytes() {
  // Both fields are in kB, and the shift by 10 makes bytes: 8 kB dirty and 4 kB under writeback
  // give 12288.
  return (ProcField("/proc/meminfo", "Dirty:") + ProcField("/proc/meminfo", "Writeback:")) << 10;
}

DirtyLimits GetDirtyLimits() {
  const uint64_t nPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  DirtyLimits limits;
  // These lines have no colon, so the blank in the key ends the name. The values count pages,
  // hence the multiplication.
  limits.nLimit = ProcField("/proc/vmstat", "nr_dirty_threshold ") * nPage;
  const uint64_t nBackground = ProcField("/proc/vmstat", "nr_dirty_background_threshold ") * nPage;
  // The kernel begins to slow writers midway between its two thresholds: with 100 and 200 pages,
  // at 150.
  limits.nThrottleStart = (limits.nLimit + nBackground) / 2;
  return limits;
}

ResidentMemory GetResidentMemory() {
  ResidentMemory memory;
  memory.nRssKB = ProcField("/proc/self/status", "VmRSS:");
  memory.nPeakKB = ProcField("/proc/self/status", "VmHWM:");
  return memory;
}

namespace {

ProcessTimes TimesOf(const rusage& usage) {
  ProcessTimes times;
  times.dCpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                      usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  times.nContextSwitches = static_cast<uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
  return times;
}

}  // namespace

ProcessTimes GetProcessTimes() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return TimesOf(usage);
}

std::vector<ThreadSwitches> GetThreadSwitches() {
  std::vector<ThreadSwitches> vThreads;
  DIR* pDir = opendir("/proc/self/task");
  if (pDir == nullptr) return vThreads;
  while (const dirent* pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] == '.') continue;
    const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
    ThreadSwitches thread;
    std::ifstream comm(strTask + "/comm");
    std::getline(comm, thread.strName);
    // The thread id keeps threads of the same name apart.
    thread.strName += std::string(" (") + pEntry->d_name + ")";
    const std::string strStatus = strTask + "/status";
    // A thread that ends during the walk has no status file left and adds 0.
    thread.nSwitches = ProcField(strStatus.c_str(), "voluntary_ctxt_switches:") +
                       ProcField(strStatus.c_str(), "nonvoluntary_ctxt_switches:");
    vThreads.push_back(thread);
  }
  closedir(pDir);
  return vThreads;
}

ProcessTimes IdleChildTimes(double dSeconds) {
  // Leaves no pending output in the child's copy of the stdio buffers.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Splits the time into whole seconds and nanoseconds: 1.5 becomes 1 s and 500,000,000 ns.
    timespec pause = {static_cast<time_t>(dSeconds),
                      static_cast<long>((dSeconds - static_cast<time_t>(dSeconds)) * 1e9)};
    // A signal cuts the sleep short, and nanosleep then stores the remaining time in pause, so the
    // loop sleeps only the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    // Skips the exit handlers and static destructors, which belong to the parent.
    _exit(0);
  }
  rusage usage = {};
  int iStatus = 0;
  // wait4 reports the usage of this one child, unmixed with that of other children such as
  // mkfs.ext4.
  if (pid < 0 || wait4(pid, &iStatus, 0, &usage) != pid) return ProcessTimes();
  return TimesOf(usage);
}

}  // namespace bench
}  // namespace quarnel
